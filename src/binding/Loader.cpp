// Finding and loading the device library, and filling the entry-point table.
#include <string>
#include <utility>

#include "binding/BindingState.h"
#include "platform/LocalFiles.h"
#include "platform/Platform.h"
#include "session/SessionState.h"
#include "support/Reasons.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {

namespace {
const char* const kRegistryKey = "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared";
const char* const kRegistryValue = "iTunesMobileDeviceDLL";
const char* const kDefaultRelativePath = "\\Common Files\\Apple\\Mobile Device Support\\bin\\iTunesMobileDevice.dll";

std::string DefaultLibraryPath() {
    std::string path = platform::ProgramFilesFolder() + kDefaultRelativePath;
    for (char& c : path) {
        if (c == '\\') c = platform::LocalSeparator();
    }
    return path;
}
}  // namespace

BindingState& Binding() {
    static BindingState* const state = new BindingState();
    return *state;
}

bool CVelkaro::LoadLibraries() {
    // A library loaded anew starts without a device.
    Session()._connectedDevice.store(nullptr, std::memory_order_release);
    _dllPath = DefaultLibraryPath();
    reasons::OperationScope scope(_failures, "LoadLibraries", _dllPath);
    if (!platform::FileExists(_dllPath)) {
        platform::RegistryLookup registered = platform::MachineRegistryText(kRegistryKey, kRegistryValue);
        switch (registered.kind) {
            case platform::RegistryLookup::Kind::Absent:
                reasons::Note(FailureReason::LibraryNotLoaded, _dllPath, true);
                reasons::Current().systemMessage =
                    std::string("no file at the default path, and no registry value ") + kRegistryValue;
                scope.Commit();
                return false;
            case platform::RegistryLookup::Kind::NotText:
                throw InvalidConversion(std::string("registry value \"") + kRegistryValue + "\" is not text");
            case platform::RegistryLookup::Kind::Text:
                break;
        }
        _dllPath = std::move(registered.text);
    }
    return scope.Done(LoadFrom(_dllPath));
}

bool CVelkaro::LoadLibraries(const std::string& libraryPath) {
    Session()._connectedDevice.store(nullptr, std::memory_order_release);
    _dllPath = libraryPath;
    reasons::OperationScope scope(_failures, "LoadLibraries", _dllPath);
    return scope.Done(LoadFrom(_dllPath));
}

bool CVelkaro::LoadFrom(const std::string& path) {
    {
        std::lock_guard lock(Session().connectFailureMutex);
        Session().lastConnectFailure.reset();
    }
    if (path.empty() || !platform::FileExists(path)) {
        reasons::Note(FailureReason::LibraryNotLoaded, path, true);
        reasons::Current().systemMessage = "no such file";
        return false;
    }
    void* library = platform::LoadLibraryAt(path);
    if (!library) {
        std::string why = platform::LoadErrorText();
        reasons::Note(FailureReason::LibraryNotLoaded, path, true);
        reasons::Current().systemMessage = std::move(why);
        return false;
    }
    Binding()._iTunesMobileDevice = library;
    return _populateFunctionPointers();
}

bool CVelkaro::_populateFunctionPointers() {
    BindingState& b = Binding();
#define VELKARO_ENTRY(result, name, params) \
    b.table.lpf##name = reinterpret_cast<name##Fn>(platform::FindSymbol(b._iTunesMobileDevice, #name));
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
    TraceEntryPoints(b);
    return true;
}

}  // namespace Velkaro

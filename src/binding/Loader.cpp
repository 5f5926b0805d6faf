// Finding and loading the device library, and filling the entry-point table.
#include <string>
#include <utility>

#include "binding/BindingState.h"
#include "platform/LocalFiles.h"
#include "platform/Platform.h"
#include "session/SessionState.h"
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
    if (!platform::FileExists(_dllPath)) {
        platform::RegistryLookup registered = platform::MachineRegistryText(kRegistryKey, kRegistryValue);
        switch (registered.kind) {
            case platform::RegistryLookup::Kind::Absent:
                return false;
            case platform::RegistryLookup::Kind::NotText:
                throw InvalidConversion(std::string("registry value \"") + kRegistryValue + "\" is not text");
            case platform::RegistryLookup::Kind::Text:
                break;
        }
        _dllPath = std::move(registered.text);
    }
    return LoadFrom(_dllPath);
}

bool CVelkaro::LoadLibraries(const std::string& libraryPath) {
    Session()._connectedDevice.store(nullptr, std::memory_order_release);
    _dllPath = libraryPath;
    return LoadFrom(_dllPath);
}

bool CVelkaro::LoadFrom(const std::string& path) {
    if (path.empty() || !platform::FileExists(path)) return false;
    void* library = platform::LoadLibraryAt(path);
    if (!library) return false;
    Binding()._iTunesMobileDevice = library;
    return _populateFunctionPointers();
}

bool CVelkaro::_populateFunctionPointers() {
    BindingState& b = Binding();
#define VELKARO_ENTRY(result, name, params) \
    b.table.lpf##name = reinterpret_cast<name##Fn>(platform::FindSymbol(b._iTunesMobileDevice, #name));
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
    return true;
}

}  // namespace Velkaro

// Finding and loading the device library, and filling the entry-point table.
// Every step records what it saw in a report: LoadLibraries keeps its verdict,
// DiagnoseLoadLibraries hands the whole of it to the host.
#include <cstddef>
#include <iterator>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/BindingState.h"
#include "binding/Discovery.h"
#include "binding/ExecutableHeader.h"
#include "platform/LocalFiles.h"
#include "platform/Platform.h"
#include "session/DeviceLink.h"
#include "session/SessionState.h"
#include "support/Reasons.h"
#include "text/Case.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {

namespace {
const char* const kDefaultRelativePath = "\\Common Files\\Apple\\Mobile Device Support\\bin\\iTunesMobileDevice.dll";
const char* const kDefaultSupportFolder = "\\Common Files\\Apple\\Apple Application Support";

// Program Files + a relative path written with "\\", in local separators; ""
// without a Program Files folder, which would leave a path from the root.
std::string UnderProgramFiles(const std::string& programFiles, const char* relative) {
    if (programFiles.empty()) return "";
    std::string path = programFiles + relative;
    for (char& c : path) {
        if (c == '\\') c = platform::LocalSeparator();
    }
    return path;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

SPathProbe Probe(std::string path) {
    const bool exists = platform::FileExists(path);
    return {std::move(path), exists};
}

// The same file one folder up when its folder is "bin": where later
// installers put the library. "" otherwise.
std::string WithoutBinFolder(const std::string& path) {
    const std::size_t nameStart = path.find_last_of("\\/");
    if (nameStart == std::string::npos || nameStart == 0) return "";
    const std::size_t folderStart = path.find_last_of("\\/", nameStart - 1);
    if (folderStart == std::string::npos) return "";
    const std::string_view folder(path.data() + folderStart + 1, nameStart - folderStart - 1);
    if (text::ToLowerAscii(folder) != "bin") return "";
    return path.substr(0, folderStart) + path.substr(nameStart);
}

std::string InFolder(const std::string& folder, const char* name) {
    if (folder.empty()) return "";
    return IsSeparator(folder.back()) ? folder + name : folder + platform::LocalSeparator() + name;
}

void FindSupportFolder(SDiscoveryReport& report) {
    platform::RegistryLookup installDir =
        platform::MachineRegistryText(discovery::kSupportKey, discovery::kSupportValue);
    if (installDir.kind == platform::RegistryLookup::Kind::Text && !installDir.text.empty()) {
        report.SupportFolder = std::move(installDir.text);
        report.SupportFolderSource = std::string("registry value ") + discovery::kSupportValue;
    } else {
        report.SupportFolder = UnderProgramFiles(report.ProgramFilesFolder, kDefaultSupportFolder);
        report.SupportFolderSource =
            installDir.kind == platform::RegistryLookup::Kind::NotText
                ? std::string("default; registry value ") + discovery::kSupportValue + " is not text"
                : "default";
    }
    report.CoreFoundationFound = platform::FileExists(InFolder(report.SupportFolder, discovery::kCoreFoundationFile));
}

// The file's first bytes; "" when it cannot be read.
std::string FileHead(const std::string& path) {
    platform::LocalFile file = platform::LocalFile::OpenRead(path);
    if (!file) return "";
    std::string head(kExecutableHeadBytes, '\0');
    std::size_t filled = 0;
    while (filled < head.size()) {
        std::optional<std::size_t> got = file.Read(head.data() + filled, head.size() - filled);
        if (!got || *got == 0) break;
        filled += *got;
    }
    head.resize(filled);
    return head;
}

void CompareMachines(const std::string& path, SDiscoveryReport& report) {
    const ExecutableMachine library = ReadExecutableMachine(FileHead(path));
    const ExecutableMachine process = ReadExecutableMachine(platform::ProcessImageHead(kExecutableHeadBytes));
    report.LibraryMachine = library.Describe();
    report.ProcessMachine = process.Describe();
    report.MachineMatches = library.format != ExecutableMachine::Format::Unknown && library == process;
}

void CountEntryPoints(SDiscoveryReport& report) {
    report.EntryPointsFound = 0;
    report.MissingEntryPoints.clear();
    for (std::size_t i = 0; i < std::size(kEntryPointNames); ++i) {
        if (Api().Resolves(EntrySet{static_cast<Entry>(i)})) {
            ++report.EntryPointsFound;
        } else {
            report.MissingEntryPoints.emplace_back(kEntryPointNames[i]);
        }
    }
}

// A library loaded anew starts without a device.
void ForgetDevice() { Session()._connectedDevice.store(nullptr, std::memory_order_release); }

// A load rewrites the process-wide table, which a device session's
// connection and every running operation depend on: the connection belongs
// to the library that made it. A load therefore holds the connection lock
// exclusively, and is refused on the thread of a running operation, while
// another thread holds the lock, and while a session is open (a close-down
// has steps left).
class LibraryChange {
public:
    LibraryChange() : lock_(Session().connectionLock, std::defer_lock) {
        if (ConnectionLease::HeldByThisThread() || !lock_.try_lock()) return;
        switch (Session().closeDownStep) {
            case CloseDownStep::CloseConnection:
            case CloseDownStep::StopSession:
            case CloseDownStep::Disconnect:
                lock_.unlock();
                break;
            case CloseDownStep::NoService:
            case CloseDownStep::Done:
                break;
        }
    }
    // Why no library may be loaded now; nullptr when one may.
    const char* Refusal() const {
        return lock_.owns_lock() ? nullptr : "a device session is open or an operation runs: close it down first";
    }

private:
    std::unique_lock<std::shared_mutex> lock_;
};

}  // namespace

BindingState& Binding() {
    static BindingState* const state = new BindingState();
    return *state;
}

CFStringRef ServiceName() {
    void* make = platform::FindLoadedSymbol("CoreFoundation", "__CFStringMakeConstantString");
    if (!make) make = platform::FindSymbol(Binding()._iTunesMobileDevice, "__CFStringMakeConstantString");
    return make ? reinterpret_cast<CFStringMakeConstantStringFn>(make)(discovery::kServiceName) : nullptr;
}

void CVelkaro::Discover(SDiscoveryReport& report) {
    report.ProgramFilesFolder = platform::ProgramFilesFolder();
    report.ProgramFilesSource = platform::ProgramFilesSource();
    report.RegistrySource = platform::RegistrySource();
    report.DefaultPath = Probe(UnderProgramFiles(report.ProgramFilesFolder, kDefaultRelativePath));
    if (report.DefaultPath.Exists) {
        report.ChosenPath = report.DefaultPath.Path;
        return;
    }
    platform::RegistryLookup registered =
        platform::MachineRegistryText(discovery::kLibraryKey, discovery::kLibraryValue);
    switch (registered.kind) {
        case platform::RegistryLookup::Kind::Absent:
            report.Registry = SDiscoveryReport::RegistryState::Absent;
            break;
        case platform::RegistryLookup::Kind::NotText:
            report.Registry = SDiscoveryReport::RegistryState::NotText;
            return;
        case platform::RegistryLookup::Kind::Text:
            report.Registry = SDiscoveryReport::RegistryState::Text;
            report.RegistryPath = Probe(std::move(registered.text));
            if (report.RegistryPath.Exists) {
                report.ChosenPath = report.RegistryPath.Path;
                return;
            }
            break;
    }
    for (const std::string* tried : {&report.DefaultPath.Path, &report.RegistryPath.Path}) {
        std::string later = WithoutBinFolder(*tried);
        if (later.empty()) continue;
        if (!report.LaterInstallerPaths.empty() && report.LaterInstallerPaths.back().Path == later) continue;
        report.LaterInstallerPaths.push_back(Probe(std::move(later)));
        if (report.LaterInstallerPaths.back().Exists) {
            report.ChosenPath = report.LaterInstallerPaths.back().Path;
            return;
        }
    }
}

// Each form leaves the library, its path and the device as they were when it
// fails: a host whose reload fails keeps the library it had.
namespace {

// False, with the reason, when a load may not run now.
bool Refused(const char* refusal) {
    if (!refusal) return false;
    reasons::Note(FailureReason::Unspecified);
    reasons::Current().systemMessage = refusal;
    return true;
}

}  // namespace

bool CVelkaro::LoadLibraries() {
    reasons::OperationScope scope(_failures, "LoadLibraries", "");
    LibraryChange change;
    if (Refused(change.Refusal())) return scope.Done(false);
    SDiscoveryReport report;
    Discover(report);
    if (report.Registry == SDiscoveryReport::RegistryState::NotText) {
        throw InvalidConversion(std::string("registry value \"") + discovery::kLibraryValue + "\" is not text");
    }
    const bool found = !report.ChosenPath.empty();
    const bool loaded = LoadFrom(report.ChosenPath, report);
    if (!loaded && !found) {
        reasons::Note(FailureReason::LibraryNotLoaded, "", true);
        reasons::Current().systemMessage = "not at the default path, nor where the registry says";
    }
    return scope.Done(loaded);
}

bool CVelkaro::LoadLibraries(const std::string& libraryPath) {
    reasons::OperationScope scope(_failures, "LoadLibraries", libraryPath);
    LibraryChange change;
    if (Refused(change.Refusal())) return scope.Done(false);
    SDiscoveryReport report;
    report.Searched = false;
    return scope.Done(LoadFrom(libraryPath, report));
}

SDiscoveryReport CVelkaro::DiagnoseLoadLibraries() {
    LibraryChange change;
    SDiscoveryReport report;
    Discover(report);
    if (const char* refusal = change.Refusal()) report.NotTried = refusal;
    if (LoadFrom(report.ChosenPath, report)) report.ServiceNameMade = ServiceName() != nullptr;
    return report;
}

SDiscoveryReport CVelkaro::DiagnoseLoadLibraries(const std::string& libraryPath) {
    LibraryChange change;
    SDiscoveryReport report;
    report.Searched = false;
    if (const char* refusal = change.Refusal()) report.NotTried = refusal;
    if (LoadFrom(libraryPath, report)) report.ServiceNameMade = ServiceName() != nullptr;
    return report;
}

// Loads `path` unless the report already says why not. Runs under a
// LibraryChange that holds the lock whenever a load is tried.
bool CVelkaro::LoadFrom(const std::string& path, SDiscoveryReport& report) {
    if (!report.Searched) {
        report.ProgramFilesFolder = platform::ProgramFilesFolder();
        report.ProgramFilesSource = platform::ProgramFilesSource();
        report.RegistrySource = platform::RegistrySource();
    }
    FindSupportFolder(report);
    if (path.empty() || !platform::FileExists(path)) {
        reasons::Note(FailureReason::LibraryNotLoaded, path, true);
        reasons::Current().systemMessage = "no such file";
        return false;
    }
    report.ChosenPath = path;
    if (!report.NotTried.empty()) return false;
    // A pipe would keep both the header read and the loader waiting for a writer.
    if (!platform::IsRegularFile(path)) {
        report.NotTried = "not a regular file";
        reasons::Note(FailureReason::LibraryNotLoaded, path, true);
        reasons::Current().systemMessage = report.NotTried;
        return false;
    }
    CompareMachines(path, report);
    std::vector<std::string> dependencyFolders;
    if (!report.SupportFolder.empty()) dependencyFolders.push_back(report.SupportFolder);
    platform::LoadedLibrary loaded = platform::LoadLibraryWithDependencies(path, dependencyFolders);
    if (!loaded.handle) {
        report.LoadError = loaded.error;
        report.LoadErrorText = std::move(loaded.errorText);
        reasons::Note(FailureReason::LibraryNotLoaded, path, true);
        reasons::Current().systemError = static_cast<std::int64_t>(report.LoadError);
        reasons::Current().systemMessage = report.LoadErrorText;
        return false;
    }
    report.Loaded = true;
    _dllPath = path;
    ForgetDevice();
    {
        std::lock_guard lock(Session().connectFailureMutex);
        Session().lastConnectFailure.reset();
    }
    Binding()._iTunesMobileDevice = loaded.handle;
    const bool populated = _populateFunctionPointers();
    CountEntryPoints(report);
    return populated;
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

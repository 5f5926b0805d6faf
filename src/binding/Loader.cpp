// Finding and loading the device library, and filling the entry-point table.
// Every step records what it saw in a report: LoadLibraries keeps its verdict,
// DiagnoseLoadLibraries hands the whole of it to the host.
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/BindingState.h"
#include "binding/Discovery.h"
#include "binding/ExecutableHeader.h"
#include "platform/LocalFiles.h"
#include "platform/Platform.h"
#include "session/SessionState.h"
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
    _dllPath = report.DefaultPath.Path;
    if (report.DefaultPath.Exists) {
        report.ChosenPath = _dllPath;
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
            _dllPath = report.RegistryPath.Path;
            if (report.RegistryPath.Exists) {
                report.ChosenPath = _dllPath;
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
            _dllPath = report.ChosenPath = report.LaterInstallerPaths.back().Path;
            return;
        }
    }
}

bool CVelkaro::LoadLibraries() {
    ForgetDevice();
    SDiscoveryReport report;
    Discover(report);
    if (report.Registry == SDiscoveryReport::RegistryState::NotText) {
        throw InvalidConversion(std::string("registry value \"") + discovery::kLibraryValue + "\" is not text");
    }
    return LoadFrom(report.ChosenPath, report);
}

bool CVelkaro::LoadLibraries(const std::string& libraryPath) {
    ForgetDevice();
    SDiscoveryReport report;
    report.Searched = false;
    _dllPath = libraryPath;
    return LoadFrom(_dllPath, report);
}

SDiscoveryReport CVelkaro::DiagnoseLoadLibraries() {
    ForgetDevice();
    SDiscoveryReport report;
    Discover(report);
    if (LoadFrom(report.ChosenPath, report)) report.ServiceNameMade = ServiceName() != nullptr;
    return report;
}

SDiscoveryReport CVelkaro::DiagnoseLoadLibraries(const std::string& libraryPath) {
    ForgetDevice();
    SDiscoveryReport report;
    report.Searched = false;
    _dllPath = libraryPath;
    if (LoadFrom(_dllPath, report)) report.ServiceNameMade = ServiceName() != nullptr;
    return report;
}

bool CVelkaro::LoadFrom(const std::string& path, SDiscoveryReport& report) {
    if (!report.Searched) {
        report.ProgramFilesFolder = platform::ProgramFilesFolder();
        report.ProgramFilesSource = platform::ProgramFilesSource();
        report.RegistrySource = platform::RegistrySource();
    }
    FindSupportFolder(report);
    if (path.empty() || !platform::FileExists(path)) return false;
    report.ChosenPath = path;
    CompareMachines(path, report);
    std::vector<std::string> dependencyFolders;
    if (!report.SupportFolder.empty()) dependencyFolders.push_back(report.SupportFolder);
    platform::LoadedLibrary loaded = platform::LoadLibraryWithDependencies(path, dependencyFolders);
    if (!loaded.handle) {
        report.LoadError = loaded.error;
        report.LoadErrorText = std::move(loaded.errorText);
        return false;
    }
    report.Loaded = true;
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
    return true;
}

}  // namespace Velkaro

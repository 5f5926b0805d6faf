// The discovery report as text, one line a step, for hosts to show as it is.
#include <string>
#include <vector>

#include "binding/Discovery.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {
namespace {

std::string Found(const SPathProbe& probe) { return probe.Path + (probe.Exists ? ": found" : ": no file"); }

std::string OrNone(const std::string& text) { return text.empty() ? "(none)" : text; }

std::string RegistryLine(const SDiscoveryReport& r) {
    std::string line = std::string("registry: HKEY_LOCAL_MACHINE\\") + discovery::kLibraryKey + " value \"" +
                       discovery::kLibraryValue + "\" (" + r.RegistrySource + "): ";
    switch (r.Registry) {
        case SDiscoveryReport::RegistryState::NotRead:
            return line + "not read";
        case SDiscoveryReport::RegistryState::Absent:
            return line + "absent (no key or no value)";
        case SDiscoveryReport::RegistryState::NotText:
            return line + "not text";
        case SDiscoveryReport::RegistryState::Text:
            break;
    }
    if (r.RegistryPath.Path.empty()) return line + "empty";
    return line + Found(r.RegistryPath);
}

}  // namespace

std::vector<std::string> SDiscoveryReport::Lines() const {
    std::vector<std::string> lines;
    lines.push_back("Program Files folder (" + ProgramFilesSource + "): " + OrNone(ProgramFilesFolder));
    if (Searched) {
        lines.push_back("default path: " + (DefaultPath.Path.empty() ? "(none)" : Found(DefaultPath)));
        lines.push_back(DefaultPath.Exists ? RegistryLine(*this) + " (the default path has a file)"
                                           : RegistryLine(*this));
        if (LaterInstallerPaths.empty()) {
            lines.emplace_back("later installers' path: not tried");
        }
        for (const SPathProbe& later : LaterInstallerPaths) lines.push_back("later installers' path: " + Found(later));
    } else {
        lines.emplace_back("search: skipped, the library was named");
    }
    lines.push_back("chosen path: " + OrNone(ChosenPath));
    lines.push_back("support folder (" + SupportFolderSource + "): " + OrNone(SupportFolder) + ", " +
                    discovery::kCoreFoundationFile + (CoreFoundationFound ? " found" : " missing"));
    if (ChosenPath.empty()) {
        lines.emplace_back("machine: no library file");
        lines.emplace_back("load: no library file");
    } else {
        lines.push_back("machine: library " + LibraryMachine + ", this process " + ProcessMachine +
                        (MachineMatches ? ": match" : ": MISMATCH"));
        if (Loaded) {
            lines.emplace_back("load: loaded");
        } else {
            std::string why =
                LoadError != 0 ? "error " + std::to_string(LoadError) + ": " + LoadErrorText : LoadErrorText;
            lines.push_back("load: failed, " + why);
        }
    }
    std::string entries =
        "entry points: " + std::to_string(EntryPointsFound) + " of " + std::to_string(kEntryPointCount);
    if (Loaded && !MissingEntryPoints.empty()) {
        entries += ", missing:";
        for (const std::string& name : MissingEntryPoints) entries += " " + name;
    }
    lines.push_back(entries);
    lines.push_back(std::string("service name \"") + discovery::kServiceName + "\": " +
                    (!Loaded           ? "not tried"
                     : ServiceNameMade ? "made"
                                       : "cannot be made"));
    return lines;
}

std::string SDiscoveryReport::Problem() const {
    if (ChosenPath.empty()) {
        if (Registry == RegistryState::NotText) return "the registry value naming the device library is not text";
        return Searched ? "no device library file found" : "no file at the library path given";
    }
    if (!Loaded) {
        if (!MachineMatches) {
            return "the device library does not fit this process: library " + LibraryMachine + ", this process " +
                   ProcessMachine;
        }
        return "the device library did not load: " + (LoadErrorText.empty() ? "no reason given" : LoadErrorText);
    }
    if (EntryPointsFound != kEntryPointCount) {
        return "the device library has " + std::to_string(EntryPointsFound) + " of the " +
               std::to_string(kEntryPointCount) + " entry points";
    }
    return "";
}

}  // namespace Velkaro

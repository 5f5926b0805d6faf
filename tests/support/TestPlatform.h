// What tests need of the operating system, one file a platform.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velkaro_test {

// Folder of the running test executable, with a trailing separator.
std::string ExecutableDirectory();
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);
// A local file's modification time in nanoseconds since 1970, to the file
// system's own precision (std::filesystem on MinGW keeps whole seconds only,
// and misreads times before 1970). Throws when the file cannot be read.
std::int64_t ModificationTimeNanos(const std::string& path);
void SetModificationTimeNanos(const std::string& path, std::int64_t nanoseconds);

// The code page of the library's 8-bit local paths: the process's ANSI code
// page on Windows (65001 when UTF-8), 0 where local names are bytes.
unsigned LocalCodePage();
// A UTF-8 test path spelled as the library takes local paths; absent when
// the local code page cannot hold it.
std::optional<std::string> LocalSpelling(const std::string& utf8);

// A local file's permissions as comparable text: the POSIX mode bits in
// octal, or a Windows file's access list (SDDL). Throws when unreadable.
std::string PermissionsOf(const std::string& path);
// Leaves a local file open to its owner alone: mode 0600, or an access list
// with the owner's entry only, not inherited from the folder.
void MakePrivate(const std::string& path);

// Points the device library's discovery where a test wants it: the default
// path (Program Files + the vendor's folder) and the registry value. Windows
// writes the real folder and registry; elsewhere the stand-ins' environment
// variables name files under `scratchFolder`. The destructor undoes it all.
// While it lives, writes of this process that would take a file past `bytes`
// fail as on a full disk (a file-size limit, its signal ignored, outside
// Windows). Where the platform has no such limit, Active() is false.
class LocalWriteLimit {
public:
    explicit LocalWriteLimit(std::uint64_t bytes);
    ~LocalWriteLimit();
    LocalWriteLimit(const LocalWriteLimit&) = delete;
    LocalWriteLimit& operator=(const LocalWriteLimit&) = delete;
    bool Active() const { return saved_ != nullptr; }

private:
    struct Saved;  // what the platform restores; null when no limit was set
    std::unique_ptr<Saved> saved_;
};

class DiscoverySetup {
public:
    explicit DiscoverySetup(std::string scratchFolder);
    ~DiscoverySetup();
    DiscoverySetup(const DiscoverySetup&) = delete;
    DiscoverySetup& operator=(const DiscoverySetup&) = delete;

    // The path that discovery tries first.
    std::string DefaultPath() const;
    // Puts a copy of `library` at the default path.
    void PlaceAtDefaultPath(const std::string& library);
    // The default path without its "bin" folder, where later installers put
    // the library, and a copy of `library` there.
    std::string LaterInstallerPath() const;
    void PlaceAtLaterInstallerPath(const std::string& library);
    void SetRegistryText(const std::string& value);
    void SetRegistryNonText();
    // A value of registry type `type` (1 string, 2 expandable string, 4 dword
    // ...) holding `data` as stored: strings in UTF-16LE. Outside Windows the
    // export file spells it "hex(type):", as regedit writes such values.
    void SetRegistryValue(std::uint32_t type, const std::string& data);
    // The key exists without the value.
    void RemoveRegistryValue();
    void RemoveRegistryKey();
    // The support folder's registry value ("InstallDir"); absent until set.
    void SetSupportFolder(const std::string& folder);
    // The support folder discovery falls back to without that value.
    std::string DefaultSupportFolder() const;

private:
    std::string scratch_;
    // Outside Windows: the two keys of the registry stand-in file, each a
    // whole section or "" when the key is absent.
    std::string libraryKeySection_;
    std::string supportKeySection_;
};

// The stand-in vendor library that imports two stand-in dependencies: one
// beside it, one only in a stand-in support folder, which also holds a library
// that nothing imports. Built for Windows only; absent elsewhere.
struct StandInLibraries {
    std::string vendorLibrary;
    std::string supportFolder;
    std::string unimportedLibraryName;  // a file name in supportFolder
};
std::optional<StandInLibraries> StandIns();
// True when a library given by file name alone loads from the process's
// search folders (the executable's folder, the system's, added ones).
bool LoadsFromSearchFolders(const std::string& fileName);

}  // namespace velkaro_test

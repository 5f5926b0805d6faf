// What tests need of the operating system, one file a platform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// Runs `body` on a thread of its own that cannot create files in `folder`:
// the folder's write permission is taken away for the while, and the
// thread's power to override it (root's) is dropped. False, running nothing,
// where the platform cannot arrange that (Windows, whose folders ignore the
// read-only attribute).
bool RunWithoutWriteAccess(const std::string& folder, const std::function<void()>& body);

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
    void SetRegistryText(const std::string& value);
    void SetRegistryNonText();
    // The key exists without the value.
    void RemoveRegistryValue();
    void RemoveRegistryKey();

private:
    std::string scratch_;
};

}  // namespace velkaro_test

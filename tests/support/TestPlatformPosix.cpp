// Test platform layer outside Windows: the stand-ins' environment variables.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/TestPlatform.h"

namespace velkaro_test {
namespace fs = std::filesystem;

namespace {
const char* const kRegistryKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared";
const char* const kSupportKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support";

void WriteRegistry(const std::string& file, const std::string& body) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\r\n\r\n" << body;
}

std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}
}  // namespace

std::string ExecutableDirectory() { return fs::read_symlink("/proc/self/exe").parent_path().string() + "/"; }

void SetEnvironment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

std::int64_t ModificationTimeNanos(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void SetModificationTimeNanos(const std::string& path, std::int64_t nanoseconds) {
    std::int64_t seconds = nanoseconds / 1'000'000'000;
    std::int64_t rest = nanoseconds % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(rest);
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot set the time of " + path);
}

unsigned LocalCodePage() { return 0; }
std::optional<std::string> LocalSpelling(const std::string& utf8) { return utf8; }

std::string PermissionsOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return octal;
}

void MakePrivate(const std::string& path) {
    if (::chmod(path.c_str(), 0600) != 0) throw std::runtime_error("cannot chmod " + path);
}

struct LocalWriteLimit::Saved {
    struct rlimit limit;
    struct sigaction signal;
};

LocalWriteLimit::LocalWriteLimit(std::uint64_t bytes) {
    auto saved = std::make_unique<Saved>();
    if (::getrlimit(RLIMIT_FSIZE, &saved->limit) != 0) return;
    // A write past the limit then fails with EFBIG instead of killing the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, &saved->signal) != 0) return;
    struct rlimit lowered = saved->limit;
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
        ::sigaction(SIGXFSZ, &saved->signal, nullptr);
        return;
    }
    saved_ = std::move(saved);
}

LocalWriteLimit::~LocalWriteLimit() {
    if (!saved_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_->limit);
    ::sigaction(SIGXFSZ, &saved_->signal, nullptr);
}

DiscoverySetup::DiscoverySetup(std::string scratchFolder) : scratch_(std::move(scratchFolder)) {
    fs::create_directories(scratch_ + "/ProgramFiles");
    SetEnvironment("VELKARO_PROGRAM_FILES", scratch_ + "/ProgramFiles");
    SetEnvironment("VELKARO_REGISTRY", scratch_ + "/machine.reg");
}

DiscoverySetup::~DiscoverySetup() {
    UnsetEnvironment("VELKARO_PROGRAM_FILES");
    UnsetEnvironment("VELKARO_REGISTRY");
}

std::string DiscoverySetup::DefaultPath() const {
    return scratch_ + "/ProgramFiles/Common Files/Apple/Mobile Device Support/bin/iTunesMobileDevice.dll";
}

std::string DiscoverySetup::LaterInstallerPath() const {
    return scratch_ + "/ProgramFiles/Common Files/Apple/Mobile Device Support/iTunesMobileDevice.dll";
}

std::string DiscoverySetup::DefaultSupportFolder() const {
    return scratch_ + "/ProgramFiles/Common Files/Apple/Apple Application Support";
}

namespace {
void PlaceCopy(const std::string& library, const std::string& at) {
    fs::create_directories(fs::path(at).parent_path());
    fs::copy_file(library, at, fs::copy_options::overwrite_existing);
}
}  // namespace

void DiscoverySetup::PlaceAtDefaultPath(const std::string& library) { PlaceCopy(library, DefaultPath()); }

void DiscoverySetup::PlaceAtLaterInstallerPath(const std::string& library) { PlaceCopy(library, LaterInstallerPath()); }

void DiscoverySetup::SetRegistryText(const std::string& value) {
    libraryKeySection_ =
        std::string("[") + kRegistryKey + "]\r\n\"iTunesMobileDeviceDLL\"=\"" + Escape(value) + "\"\r\n\r\n";
    WriteRegistry(scratch_ + "/machine.reg", libraryKeySection_ + supportKeySection_);
}

void DiscoverySetup::SetRegistryNonText() {
    libraryKeySection_ = std::string("[") + kRegistryKey + "]\r\n\"iTunesMobileDeviceDLL\"=dword:00000001\r\n\r\n";
    WriteRegistry(scratch_ + "/machine.reg", libraryKeySection_ + supportKeySection_);
}

void DiscoverySetup::SetRegistryValue(std::uint32_t type, const std::string& data) {
    char kind[16];
    std::snprintf(kind, sizeof kind, "%x", static_cast<unsigned>(type));
    std::string hex;
    for (char c : data) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        hex += (hex.empty() ? "" : ",") + std::string(byte);
    }
    WriteRegistry(scratch_ + "/machine.reg",
                  std::string("[") + kRegistryKey + "]\r\n\"iTunesMobileDeviceDLL\"=hex(" + kind + "):" + hex + "\r\n");
}

void DiscoverySetup::RemoveRegistryValue() {
    libraryKeySection_ = std::string("[") + kRegistryKey + "]\r\n\"Other\"=\"x\"\r\n\r\n";
    WriteRegistry(scratch_ + "/machine.reg", libraryKeySection_ + supportKeySection_);
}

void DiscoverySetup::RemoveRegistryKey() {
    libraryKeySection_ = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\r\n";
    WriteRegistry(scratch_ + "/machine.reg", libraryKeySection_ + supportKeySection_);
}

void DiscoverySetup::SetSupportFolder(const std::string& folder) {
    supportKeySection_ = std::string("[") + kSupportKey + "]\r\n\"InstallDir\"=\"" + Escape(folder) + "\"\r\n\r\n";
    WriteRegistry(scratch_ + "/machine.reg", libraryKeySection_ + supportKeySection_);
}

// The stand-ins import each other the Windows way; dlopen has no folder to add.
std::optional<StandInLibraries> StandIns() { return std::nullopt; }

bool LoadsFromSearchFolders(const std::string& fileName) {
    void* library = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library) ::dlclose(library);
    return library != nullptr;
}

}  // namespace velkaro_test

// POSIX local-file layer.
// Sections: names and separators; links and folders; lookups beneath a
// folder; files; renames and removal; random tokens; flushing file systems.
#include "platform/LocalFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>
#include <utility>

#include "text/Utf8.h"

namespace Velkaro::platform {

char LocalSeparator() { return '/'; }
bool WindowsFileNames() { return false; }

std::optional<std::string> LocalTextFromUtf8(std::string_view utf8) {
    if (!text::IsUtf8(utf8)) return std::nullopt;
    return std::string(utf8);
}
// The device takes UTF-8 names only: other bytes would reach it as a name no
// one can spell back.
std::optional<std::string> Utf8FromLocalText(std::string_view local) {
    if (!text::IsUtf8(local)) return std::nullopt;
    return std::string(local);
}

namespace {

std::filesystem::file_type TypeOfMode(mode_t mode) {
    using std::filesystem::file_type;
    switch (mode & S_IFMT) {
        case S_IFREG:
            return file_type::regular;
        case S_IFDIR:
            return file_type::directory;
        case S_IFLNK:
            return file_type::symlink;
        case S_IFCHR:
            return file_type::character;
        case S_IFBLK:
            return file_type::block;
        case S_IFIFO:
            return file_type::fifo;
        case S_IFSOCK:
            return file_type::socket;
        default:
            return file_type::unknown;
    }
}

// Reads the names but "." and ".." and closes the folder.
std::optional<std::vector<std::string>> ReadNames(DIR* opened) {
    std::unique_ptr<DIR, int (*)(DIR*)> guard(opened, ::closedir);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(opened);
        if (!entry) break;
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return std::nullopt;
    return names;
}

}  // namespace

std::filesystem::file_type LinkType(const std::filesystem::path::string_type& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? std::filesystem::file_type::not_found
                                                   : std::filesystem::file_type::none;
    }
    return TypeOfMode(info.st_mode);
}

std::optional<std::vector<std::string>> DirectoryNames(const std::filesystem::path& directory) {
    DIR* opened = ::opendir(directory.c_str());
    if (!opened) return std::nullopt;
    return ReadNames(opened);
}

// --- Lookups beneath a folder ------------------------------------------------

namespace {

using std::filesystem::file_type;

// A path that could leave the folder by its text: absolute, or with a "..".
bool MayClimb(std::string_view relative) {
    if (!relative.empty() && relative.front() == '/') return true;
    for (std::size_t at = relative.find(".."); at != std::string_view::npos; at = relative.find("..", at + 1)) {
        bool starts = at == 0 || relative[at - 1] == '/';
        bool ends = at + 2 == relative.size() || relative[at + 2] == '/';
        if (starts && ends) return true;
    }
    return false;
}

// openat2 confined to `folder`, links refused; -1 with errno set otherwise.
int OpenBeneath(int folder, const char* relative, int flags) {
#ifdef SYS_openat2
    if (folder < 0 && folder != AT_FDCWD) {
        errno = ENOENT;  // no root folder: nothing beneath it
        return -1;
    }
    open_how how{};
    how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
    // Names alone, no link among them, cannot climb out of the folder; the
    // scoped walk costs a tenth of the call, so it is asked for only when the
    // text could climb.
    how.resolve = RESOLVE_NO_SYMLINKS | (MayClimb(relative) ? RESOLVE_BENEATH : 0);
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, folder, relative, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename raced a ".." on the way and the kernel asks for another try.
        if ((errno != EAGAIN && errno != EINTR) || attempt >= 8) return -1;
    }
#else
    (void)folder;
    (void)relative;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

// The errors that settle a lookup whatever else is missing.
std::optional<BeneathLookup> Settled(int error) {
    switch (error) {
        case ELOOP:
        case EXDEV:
            return BeneathLookup{BeneathStatus::Refused, file_type::none, std::nullopt};
        case ENOTDIR:
            return BeneathLookup{BeneathStatus::NotFolder, file_type::none, std::nullopt};
        case EAGAIN:
        case ENOSYS:
        case EINVAL:
        case EPERM:
            return BeneathLookup{BeneathStatus::Unsupported, file_type::none, std::nullopt};
        default:
            return std::nullopt;
    }
}

// The root folder as opened, and what it was when opened.
struct HeldFolder {
    explicit HeldFolder(int opened) : fd(opened) {}
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() { ::close(fd); }

    int fd;
    dev_t device = 0;
    ino_t inode = 0;
};

// One root is held at a time: the simulated device serves one. Never
// destroyed, as a device thread may still look a path up at exit.
struct HeldRoot {
    std::mutex lock;
    std::string path;
    std::shared_ptr<const HeldFolder> folder;
};

HeldRoot& Held() {
    static HeldRoot* held = new HeldRoot;
    return *held;
}

// The held folder of `root`; opened anew when another root was held or `again`.
std::shared_ptr<const HeldFolder> RootFolder(const std::string& root, bool again) {
    HeldRoot& held = Held();
    std::lock_guard lock(held.lock);
    if (!again && held.folder && held.path == root) return held.folder;
    held.folder.reset();
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto folder = std::make_shared<HeldFolder>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return nullptr;
    folder->device = info.st_dev;
    folder->inode = info.st_ino;
    held.path = root;
    held.folder = folder;
    return folder;
}

bool StillNamed(const HeldFolder& folder, const std::string& root) {
    struct stat info {};
    return ::stat(root.c_str(), &info) == 0 && info.st_dev == folder.device && info.st_ino == folder.inode;
}

// Runs `lookup` on the held root. An answer that finds something missing may
// come from a root removed or replaced since it was opened: when the path now
// names another folder, the lookup runs again on that one.
template <typename Lookup, typename Missing>
auto InRoot(const std::string& root, Lookup lookup, Missing missing) {
    std::shared_ptr<const HeldFolder> folder = RootFolder(root, false);
    if (folder) {
        auto answer = lookup(folder->fd);
        if (!missing(answer) || StillNamed(*folder, root)) return answer;
    }
    folder = RootFolder(root, true);
    return lookup(folder ? folder->fd : -1);
}

LinkFacts FactsOf(const struct stat& info) {
    LinkFacts facts;
    facts.type = TypeOfMode(info.st_mode);
    if (S_ISREG(info.st_mode)) facts.size = static_cast<std::uint64_t>(info.st_size);
    facts.links = static_cast<std::uint64_t>(info.st_nlink);
    facts.modifiedNanos = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return facts;
}

BeneathLookup LinkTypeIn(int root, const std::string& relative) {
    int fd = OpenBeneath(root, relative.c_str(), O_PATH | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat info {};
        bool known = ::fstat(fd, &info) == 0;
        ::close(fd);
        if (!known) return {BeneathStatus::Found, file_type::none, std::nullopt};
        return {BeneathStatus::Found, TypeOfMode(info.st_mode), FactsOf(info)};
    }
    const int error = errno;
    if (auto settled = Settled(error)) return *settled;
    // Missing or unreadable: the last component alone, or one before it?
    const file_type last = error == ENOENT ? file_type::not_found : file_type::none;
    const std::size_t cut = relative.rfind('/');
    if (cut == std::string::npos) return {BeneathStatus::Found, last, std::nullopt};
    int parent = OpenBeneath(root, relative.substr(0, cut).c_str(), O_PATH | O_DIRECTORY);
    if (parent >= 0) {
        ::close(parent);
        return {BeneathStatus::Found, last, std::nullopt};
    }
    if (auto settled = Settled(errno)) return *settled;
    return {BeneathStatus::Missing, file_type::not_found, std::nullopt};
}

BeneathLookup FolderIn(int root, const std::string& relative) {
    int fd = OpenBeneath(root, relative.c_str(), O_PATH | O_DIRECTORY);
    if (fd >= 0) {
        ::close(fd);
        return {BeneathStatus::Found, file_type::directory, std::nullopt};
    }
    if (auto settled = Settled(errno)) return *settled;
    return {BeneathStatus::Missing, file_type::not_found, std::nullopt};
}

bool FindsMissing(const BeneathLookup& answer) {
    return answer.status == BeneathStatus::Missing || answer.type == file_type::not_found;
}

}  // namespace

bool WalksBeneath() {
    static const bool walks = [] {
        int fd = OpenBeneath(AT_FDCWD, ".", O_PATH | O_DIRECTORY);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // ENOSYS: no such call; EINVAL: flags this kernel does not know; EPERM:
        // a sandbox forbids it. Any other error is the working folder's (removed, say).
        return errno != ENOSYS && errno != EINVAL && errno != EPERM;
    }();
    return walks;
}

BeneathLookup LinkTypeBeneath(const std::string& root, const std::string& relative) {
    if (!WalksBeneath()) return {};
    return InRoot(
        root, [&](int folder) { return LinkTypeIn(folder, relative); }, FindsMissing);
}

BeneathLookup FolderBeneath(const std::string& root, const std::string& relative) {
    if (!WalksBeneath()) return {};
    return InRoot(
        root, [&](int folder) { return FolderIn(folder, relative); }, FindsMissing);
}

std::optional<std::vector<std::string>> DirectoryNamesBeneath(const std::string& root, const std::string& relative) {
    if (!WalksBeneath()) return std::nullopt;
    auto names = [&](int folder) -> std::optional<std::vector<std::string>> {
        int fd = OpenBeneath(folder, relative.empty() ? "." : relative.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return std::nullopt;
        DIR* opened = ::fdopendir(fd);
        if (!opened) {
            ::close(fd);
            return std::nullopt;
        }
        return ReadNames(opened);
    };
    return InRoot(root, names, [](const auto& listed) { return !listed; });
}

class HeldBeneath {
public:
    explicit HeldBeneath(int fd) : fd_(fd) {}
    HeldBeneath(const HeldBeneath&) = delete;
    HeldBeneath& operator=(const HeldBeneath&) = delete;
    ~HeldBeneath() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

std::shared_ptr<const HeldBeneath> HoldFolderBeneath(const std::string& root, const std::string& relative) {
    if (!WalksBeneath()) return nullptr;
    const int fd = InRoot(
        root,
        [&](int folder) {
            return OpenBeneath(folder, relative.empty() ? "." : relative.c_str(), O_PATH | O_DIRECTORY);
        },
        [](int opened) { return opened < 0; });
    if (fd < 0) return nullptr;
    try {
        return std::make_shared<const HeldBeneath>(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

BeneathLookup NameInHeld(const HeldBeneath& folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return {BeneathStatus::Found, TypeOfMode(info.st_mode), std::nullopt};
    if (errno == ENOENT) return {BeneathStatus::Found, file_type::not_found, std::nullopt};
    return {};
}

std::optional<LinkFacts> LinkFactsOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FactsOf(info);
}

// --- Local files -------------------------------------------------------------

namespace {
int Fd(std::intptr_t handle) { return static_cast<int>(handle); }
}  // namespace

LocalFile::LocalFile(LocalFile&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, kInvalid);
    }
    return *this;
}

LocalFile::~LocalFile() { Close(); }

LocalFile LocalFile::OpenRead(const std::string& path) {
    // Without O_NONBLOCK the open of a pipe waits for a writer; a regular
    // file ignores the flag, which is cleared again all the same.
    LocalFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return file;
    const int fd = Fd(file.handle_);
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        file.Close();
    return file;
}

LocalFile LocalFile::OpenReadPath(const std::filesystem::path& path) { return OpenRead(path.native()); }

LocalFile LocalFile::OpenWritePath(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return LocalFile(fd);
}

LocalFile LocalFile::CreateNew(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return LocalFile(fd);
}

LocalFile LocalFile::CreateReplacement(const std::string& path, const std::string& replaced) {
    struct stat old {};
    // A link is replaced, not followed, so its target's bits do not count.
    if (::lstat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return CreateNew(path);
    mode_t bits = old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    // The umask can only narrow the bits; fchmod then gives them exactly.
    LocalFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits));
    if (!file) return file;
    const int fd = Fd(file.handle_);
    struct stat made {};
    bool ok = ::fstat(fd, &made) == 0;
    // Group bits are for the old file's group; without it, none.
    if (ok && made.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
        bits &= static_cast<mode_t>(~S_IRWXG);
    ok = ok && ::fchmod(fd, bits) == 0;
    if (!ok) {
        file.Close();
        ::unlink(path.c_str());
    }
    return file;
}

std::optional<std::size_t> LocalFile::Read(void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::read(Fd(handle_), buffer, count);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<std::size_t> LocalFile::ReadAt(void* buffer, std::size_t count, std::uint64_t offset) {
    for (;;) {
        ssize_t n = ::pread(Fd(handle_), buffer, count, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

bool LocalFile::Write(const void* buffer, std::size_t count) {
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t n = ::write(Fd(handle_), p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return IsOpen();
}

bool LocalFile::Seek(std::uint64_t offset) { return ::lseek(Fd(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0; }

std::optional<std::uint64_t> LocalFile::Length() const {
    struct stat st {};
    if (::fstat(Fd(handle_), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool LocalFile::FlushToDisk() { return ::fsync(Fd(handle_)) == 0; }

bool LocalFile::SetModificationTime(std::int64_t ns) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1'000'000'000;
        times[1].tv_sec -= 1;
    }
    return ::futimens(Fd(handle_), times) == 0;
}

LocalFile LocalFile::OpenReadBeneath(const std::string& root, const std::string& relative) {
    if (!WalksBeneath() || relative.empty()) return LocalFile();
    auto open = [&](int folder) -> int {
        // Not blocking on a FIFO, not taking a terminal: what is not a regular file is closed at once.
        int fd = OpenBeneath(folder, relative.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return -1;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    return LocalFile(InRoot(root, open, [](int fd) { return fd < 0; }));
}

bool LocalFile::Close() {
    if (handle_ == kInvalid) return true;
    int fd = Fd(std::exchange(handle_, kInvalid));
    return ::close(fd) == 0;
}

namespace {
// strerror_r comes in two forms; either gives the text.
[[maybe_unused]] std::string ErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] std::string ErrorText(const char* text, const char*) { return text ? text : "unknown error"; }
}  // namespace

LocalError LastLocalError() {
    const int code = errno;
    LocalError error;
    error.code = code;
    char buffer[256] = {};
    error.text = ErrorText(::strerror_r(code, buffer, sizeof buffer), buffer);
    using Kind = LocalError::Kind;
    switch (code) {
        case ENOENT:
            error.kind = Kind::NotFound;
            break;
        case EEXIST:
            error.kind = Kind::Exists;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            error.kind = Kind::PermissionDenied;
            break;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            error.kind = Kind::DiskFull;
            break;
        case ENOTDIR:
            error.kind = Kind::NotADirectory;
            break;
        case EISDIR:
            error.kind = Kind::IsADirectory;
            break;
        case ENOTEMPTY:
            error.kind = Kind::NotEmpty;
            break;
        default:
            break;
    }
    return error;
}

bool RenameReplacing(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string RandomToken() {
    static thread_local std::mt19937_64 engine{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()) << 32};
    std::ostringstream out;
    out << std::hex << engine();
    return out.str();
}

// --- Flushing file systems -----------------------------------------------------

FileSystemFlush::~FileSystemFlush() {
    for (const Covered& each : covered_) ::close(Fd(each.handle));
}

bool FileSystemFlush::Cover(const std::string& folder) {
    // One descriptor per file system: syncfs flushes all of it, and reports
    // write-back errors met since this descriptor was opened.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const auto device = static_cast<std::uint64_t>(st.st_dev);
    for (const Covered& each : covered_) {
        if (each.fileSystem == device) {
            ::close(fd);
            return true;
        }
    }
    try {
        covered_.push_back({fd, device});
    } catch (...) {
        ::close(fd);
        throw;
    }
    return true;
}

bool FileSystemFlush::Flush() {
    bool durable = true;
    for (const Covered& each : covered_) durable = ::syncfs(Fd(each.handle)) == 0 && durable;
    return durable;
}

}  // namespace Velkaro::platform

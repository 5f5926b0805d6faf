// POSIX local-file layer.
// Sections: names and separators; links and folders; files; renames and
// removal; random tokens; flushing file systems.
#include "platform/LocalFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string_view>
#include <utility>

namespace Velkaro::platform {

char LocalSeparator() { return '/'; }
bool WindowsFileNames() { return false; }

std::optional<std::string> LocalTextFromUtf8(std::string_view utf8) { return std::string(utf8); }
std::optional<std::string> Utf8FromLocalText(std::string_view local) { return std::string(local); }

std::filesystem::file_type LinkType(const std::filesystem::path::string_type& path) {
    using std::filesystem::file_type;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? file_type::not_found : file_type::none;
    }
    switch (info.st_mode & S_IFMT) {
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

std::optional<std::vector<std::string>> DirectoryNames(const std::filesystem::path& directory) {
    DIR* opened = ::opendir(directory.c_str());
    if (!opened) return std::nullopt;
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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return LocalFile(fd);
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

bool LocalFile::Close() {
    if (handle_ == kInvalid) return true;
    int fd = Fd(std::exchange(handle_, kInvalid));
    return ::close(fd) == 0;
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

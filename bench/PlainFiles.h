// The limit's side: plain loops over local files and folders, and the
// files the benchmarks work on.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velkaro_bench {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// Owners of a file descriptor and of a directory stream; each closes its own.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

class Dir {
public:
    explicit Dir(DIR* dir) : dir_(dir) {}
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() {
        if (dir_) ::closedir(dir_);
    }
    DIR* get() const { return dir_; }
    explicit operator bool() const { return dir_ != nullptr; }

private:
    DIR* dir_;
};

// `count` empty entries IMG_NNNNN in `folder`, one in `directoryEvery` of
// them a folder, the rest files.
void MakeEntries(const std::string& folder, int count, int directoryEvery);

// A file of `size` pseudo-random bytes; every mebibyte differs.
void MakeFile(const std::string& path, std::uint64_t size, std::uint64_t seed);
bool SameContent(const std::string& a, const std::string& b);
void RemoveIfThere(const std::string& path);

// The limit of a copy: read and write with the library's chunk length, then
// the same flush to disk as the library when it makes one.
bool PlainCopy(const std::string& from, const std::string& to, bool flush);

// The limit of a listing: readdir, and one opendir per entry to tell a
// directory, marked as the library marks it.
std::vector<std::string> PlainListing(const std::string& folder);

}  // namespace velkaro_bench

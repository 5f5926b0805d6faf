/*
 * Makes the benchmarks' input files and folders, does the plain copy and listing that serve as the
 * limit, and compares results. Descriptors and directory streams are held by Fd and Dir, so early
 * returns close them. The makers end the program through Fail, while PlainCopy and SameContent
 * return false and leave the decision to the caller.
 */
#include "PlainFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "Measure.h"

namespace velkaro_bench {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPlainBuffer = 1'024'000;  // the library's chunk length

// write may take fewer bytes than asked, so the loop goes on from where it stopped. A result of 0
// counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, data, count);
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void MakeEntries(const std::string& folder, int count, int directoryEvery) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d", i);
        const std::string path = folder + "/" + name;
        // Entry 0 is a folder: with a count of 25 and directoryEvery 10, entries 0, 10 and 20 are
        // folders. directoryEvery must not be 0.
        if (i % directoryEvery == 0) {
            fs::create_directory(path);
        } else {
            Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!file) Fail("cannot create " + path);
        }
    }
}

void MakeFile(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(fs::path(path).parent_path());
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) Fail("cannot create " + path);
    std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
    std::mt19937_64 engine(seed);
    for (std::uint64_t done = 0; done < size;) {
        for (auto& word : block) word = engine();
        // The last block may be cut short: 2.5 MiB is written as 1, 1 and 0.5 MiB. The same seed
        // and size give the same bytes again.
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, size - done));
        if (!WriteAll(out.get(), reinterpret_cast<const std::uint8_t*>(block.data()), count))
            Fail("cannot write " + path);
        done += count;
    }
    // Flushed here so that writing the input to disk does not fall into a timed run.
    if (::fsync(out.get()) != 0 || !out.Close()) Fail("cannot finish " + path);
}

bool SameContent(const std::string& a, const std::string& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right) return false;
    std::vector<char> x(kMiB);
    std::vector<char> y(kMiB);
    for (;;) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        // Files of different length show up as unequal counts. Two files of 1.5 MiB compare 1 MiB,
        // then 0.5 MiB, then reach 0 on both sides and are equal.
        if (left.gcount() != right.gcount()) return false;
        if (left.gcount() == 0) return true;
        if (std::memcmp(x.data(), y.data(), static_cast<std::size_t>(left.gcount())) != 0) return false;
    }
}

void RemoveIfThere(const std::string& path) {
    // With an error code remove does not throw; a missing file is no error, and other failures are
    // dropped.
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool PlainCopy(const std::string& from, const std::string& to, bool flush) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!in || !out) return false;
    std::vector<std::uint8_t> buffer(kPlainBuffer);
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        if (!WriteAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) return false;
    }
    if (flush && ::fsync(out.get()) != 0) return false;
    // Closes explicitly so that an error reported by close fails the copy; the destructor would
    // drop it.
    return out.Close();
}

std::vector<std::string> PlainListing(const std::string& folder) {
    std::vector<std::string> names;
    Dir dir(::opendir(folder.c_str()));
    if (!dir) Fail("cannot open " + folder);
    std::string probe = folder + "/";
    const std::size_t prefix = probe.size();
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Cuts the path back to the folder and its slash, so one string serves all entries without
        // being rebuilt.
        probe.resize(prefix);
        probe += name;
        // Opening succeeds for a folder and fails for a plain file, which decides the "*". The
        // stream closes at the end of each pass.
        Dir sub(::opendir(probe.c_str()));
        if (sub) name += '*';
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace velkaro_bench

// The library against the limit of this machine: each operation through the
// simulated device, side by side with a plain loop doing the same work over
// the same folders. Prints a table of ratios and writes them as JSON.
//
// Usage: velkaro-bench [--work DIR] [--json FILE] [--repeat N] [--only NAME] [--keep]
//   NAME: get, put, list, read, rss. The work folder (default ./velkaro-bench-work)
//   holds about 4.5 GiB while it runs and is removed at the end unless --keep.
// Internal: velkaro-bench --rss-child idle|download --work DIR
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/SimSession.h"
#include "velkaro/Velkaro.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Velkaro::CVelkaro;
using Velkaro::FileCopyInfo;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kTransferBytes = 512 * kMiB;
constexpr std::uint64_t kReadFileBytes = 256 * kMiB;
constexpr std::uint64_t kRssFileBytes = 1024 * kMiB;
// A 512 MiB file takes 524 full chunks and a last one of 294,912 bytes. The limit labels of the
// get and put figures spell this length as text, so keep them in step.
constexpr std::size_t kPlainBuffer = 1'024'000;  // the library's chunk length
constexpr int kListEntries = 10'000;
constexpr int kListDirectoryEvery = 10;  // one entry in ten is a subdirectory
constexpr std::size_t kRanges = 20'000;
constexpr std::uint32_t kRangeBytes = 4096;

// std::exit does not unwind the callers, so their destructors don't run and main never reaches the
// removal of the work folder. In an --rss-child process the exit status 1 is what RunRssChild
// tests.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "velkaro-bench: %s\n", what.c_str());
    std::exit(1);
}

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

struct Options {
    std::string work = "velkaro-bench-work";
    std::string json;
    int repeat = 5;
    std::string only;
    std::string rssChild;
    bool keep = false;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Steps i onto the value, so the loop goes on after it: in --repeat 3 --keep the call
        // moves i from 1 to 2, and the next argument looked at is number 3, --keep.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--work") {
            options.work = value();
        } else if (arg == "--json") {
            options.json = value();
        } else if (arg == "--repeat") {
            // atoi gives 0 for text that is no number, and max lifts that, zero and negatives to
            // 1. The statistics in Samples need at least one run.
            options.repeat = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--only") {
            options.only = value();
        } else if (arg == "--rss-child") {
            options.rssChild = value();
        } else if (arg == "--keep") {
            options.keep = true;
        } else {
            Fail("unknown argument " + arg);
        }
    }
    options.work = fs::absolute(options.work).string();
    return options;
}

// --- Simulated device and session ----------------------------------------------

// The simulated device serving `root`, connected, its call log off (the log is
// a test aid that a vendor library does not have).
class Session {
public:
    explicit Session(const std::string& root) : session_(root) {
        session_.sim.SetLogging(false);
        if (session_.Connect(30) != true) Fail("the simulated device did not connect");
    }
    // A copy's velkaro reference would still point into the source's session_.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        // The members are still alive in the destructor's body, so the device can be asked. Open
        // handles give a warning and leave the exit status alone.
        if (session_.sim.OpenHandles() != 0) std::fprintf(stderr, "velkaro-bench: device handles left open\n");
    }

    velkaro_test::SimSession session_;
    CVelkaro& velkaro = session_.velkaro;
};

// --- Local files -------------------------------------------------------------

class Fd {
public:
    // Takes over the descriptor; a negative one, as open returns on failure, means empty and tests
    // false.
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // exchange leaves -1 behind, so the destructor doesn't close the same number again, which
    // might by then belong to another file. The result lets callers see an error that shows up
    // only at close.
    bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

class Dir {
public:
    // Null is a normal state here: PlainListing wraps a failed opendir and tests it to tell files
    // from directories.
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

bool WriteAll(int fd, const std::uint8_t* data, std::size_t count) {
    // write may take less than asked: of 1,024,000 bytes it may accept 1,000,000, and the next
    // turn offers the other 24,000. A count of 0 returns true without a call, and a result of 0 or
    // less gives false.
    while (count > 0) {
        ssize_t n = ::write(fd, data, count);
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// A file of `size` pseudo-random bytes; every mebibyte differs.
void MakeFile(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(fs::path(path).parent_path());
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) Fail("cannot create " + path);
    std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
    // A fixed seed gives the same bytes on every run; callers pass different seeds, so their files
    // differ.
    std::mt19937_64 engine(seed);
    for (std::uint64_t done = 0; done < size;) {
        for (auto& word : block) word = engine();
        // The last step may be shorter: 1.5 MiB is written as 1,048,576 and then 524,288 bytes. A
        // size of 0 skips the loop and leaves an empty file.
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, size - done));
        if (!WriteAll(out.get(), reinterpret_cast<const std::uint8_t*>(block.data()), count))
            Fail("cannot write " + path);
        done += count;
    }
    // The data is flushed here so that its write-back doesn't fall into the timed runs that
    // follow.
    if (::fsync(out.get()) != 0 || !out.Close()) Fail("cannot finish " + path);
}

// Reads both files in steps of 1 MiB and compares as it goes. Files of different length part at
// the first unequal gcount; equal ones end with a read of 0 bytes on both sides. Two empty files
// are the same, a file that can't be opened is not.
bool SameContent(const std::string& a, const std::string& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right) return false;
    std::vector<char> x(kMiB);
    std::vector<char> y(kMiB);
    for (;;) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount()) return false;
        if (left.gcount() == 0) return true;
        if (std::memcmp(x.data(), y.data(), static_cast<std::size_t>(left.gcount())) != 0) return false;
    }
}

// The error_code overload doesn't throw, so a missing file, the usual case on the first round,
// passes quietly, and so does any other failure to remove it.
void RemoveIfThere(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The limit of a copy: read and write with the library's chunk length, then
// the same flush to disk as the library when it makes one.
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
    // The descriptor must still be open for fsync, so Close comes last, and its result decides the
    // return value.
    if (flush && ::fsync(out.get()) != 0) return false;
    return out.Close();
}

// The limit of a listing: readdir, and one opendir per entry to tell a
// directory, marked as the library marks it.
std::vector<std::string> PlainListing(const std::string& folder) {
    std::vector<std::string> names;
    Dir dir(::opendir(folder.c_str()));
    if (!dir) Fail("cannot open " + folder);
    std::string probe = folder + "/";
    const std::size_t prefix = probe.size();
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        probe.resize(prefix);
        probe += name;
        // opendir fails on a regular file, so sub is empty and the name stays bare; a directory
        // gives IMG_00000*. The mark has to equal the library's, since BenchListing compares the
        // names as whole strings.
        Dir sub(::opendir(probe.c_str()));
        if (sub) name += '*';
        names.push_back(std::move(name));
    }
    return names;
}

// --- File system -------------------------------------------------------------

struct FileSystem {
    std::string type;    // from the mount table
    std::string device;
    std::string mountPoint;
    std::string magic;   // statfs f_type
    double freeGiB = 0;
};

// The folder must exist, as fs::canonical throws otherwise; main creates it first.
FileSystem DescribeFileSystem(const std::string& folder) {
    FileSystem result;
    struct statfs st {};
    if (::statfs(folder.c_str(), &st) == 0) {
        std::ostringstream magic;
        magic << "0x" << std::hex << static_cast<unsigned long>(st.f_type);
        result.magic = magic.str();
        result.freeGiB = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_bsize) /
                         static_cast<double>(1024 * kMiB);
    }
    // The longest mount point that holds the folder names its file system.
    const std::string real = fs::canonical(folder).string();
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, type, rest;
    while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
        // For /home/u/work, the entries / and /home both hold and /home wins by length; /ho fails
        // because the character after it is not a slash.
        bool holds = real == point || point == "/" ||
                     (real.compare(0, point.size(), point) == 0 && real.size() > point.size() &&
                      real[point.size()] == '/');
        if (holds && point.size() >= result.mountPoint.size()) {
            result.mountPoint = point;
            result.type = type;
            result.device = device;
        }
    }
    return result;
}

// --- Measuring -----------------------------------------------------------------

using Clock = std::chrono::steady_clock;

template <typename F>
double Seconds(F&& work) {
    Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Samples {
    std::vector<double> values;

    // Sorts a copy, because RatioSpread pairs the values by position. Samples 0.3, 0.1, 0.2 give
    // 0.2; an even count, such as 1, 2, 3, 4, gives the mean of the middle two, 2.5. Like Min and
    // Max it needs at least one value.
    double Median() const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double Min() const { return *std::min_element(values.begin(), values.end()); }
    double Max() const { return *std::max_element(values.begin(), values.end()); }
};

struct Figure {
    std::string key;
    std::string label;
    std::string limitLabel;
    Samples library;  // seconds per run
    Samples limit;
    std::optional<double> target;  // highest ratio allowed
    std::string note;

    double Ratio() const { return library.Median() / limit.Median(); }
    // The spread of the ratio over the pairs of runs made side by side.
    std::pair<double, double> RatioSpread() const {
        // The start values lie outside the range of real ratios, so the first pair sets both.
        // Pairs 1.1/1.0 and 1.2/1.0 give 1.1..1.2. Both vectors need the same length, which
        // RunPairs sees to by adding one sample to each per round.
        double low = 1e300, high = 0;
        for (std::size_t i = 0; i < library.values.size(); ++i) {
            double r = library.values[i] / limit.values[i];
            low = std::min(low, r);
            high = std::max(high, r);
        }
        return {low, high};
    }
    // A figure without a target counts as met and so is never marked MISSED.
    bool Met() const { return !target || Ratio() <= *target; }
};

// Runs both sides `repeat` times, alternating which goes first, after
// `prepare` and a sync so that neither pays for the other's dirty pages.
void RunPairs(Figure& figure, int repeat, const std::function<void()>& prepare,
              const std::function<void()>& library, const std::function<void()>& limit) {
    for (int round = 0; round < repeat; ++round) {
        // prepare and sync run before Seconds starts its clock, so their cost stays out of the
        // sample. prepare runs twice a round, once ahead of each side.
        auto one = [&](const std::function<void()>& work, Samples& into) {
            prepare();
            ::sync();
            into.values.push_back(Seconds(work));
        };
        // Taking turns keeps a lasting advantage of going first or second from falling on one
        // side. Three rounds run limit, library; library, limit; limit, library.
        if (round % 2 == 0) {
            one(limit, figure.limit);
            one(library, figure.library);
        } else {
            one(library, figure.library);
            one(limit, figure.limit);
        }
        std::fprintf(stderr, "  %s round %d: library %.4f s, limit %.4f s\n", figure.key.c_str(), round + 1,
                     figure.library.values.back(), figure.limit.values.back());
    }
}

struct Layout {
    std::string root;   // the device's file system
    std::string local;  // the computer's side, same file system
    std::string Device(const std::string& devicePath) const { return root + devicePath; }
};

Figure BenchGetFile(Session& session, const Layout& at, int repeat) {
    const std::string source = at.Device("/bench/get.bin");
    const std::string destination = at.local + "/get.bin";
    MakeFile(source, kTransferBytes, 1);
    Figure figure{"get_file", "GetFile 512 MiB", "read/write 1,024,000 B + fsync", {}, {}, 1.10,
                  "device file -> local folder; both end with fsync"};
    // Both sides write the same destination, so removing it first lets each run create the file
    // anew instead of truncating the other's copy.
    RunPairs(
        figure, repeat, [&] { RemoveIfThere(destination); },
        [&] {
            if (!session.velkaro.GetFile(FileCopyInfo("/bench/get.bin", at.local, Velkaro::SourceDevice)))
                Fail("GetFile failed");
        },
        [&] {
            if (!PlainCopy(source, destination, true)) Fail("plain copy failed");
        });
    RemoveIfThere(destination);
    // Which side wrote the file last depends on whether repeat is odd, so one more transfer,
    // untimed, makes sure that the library's bytes are the ones compared.
    if (!session.velkaro.GetFile(FileCopyInfo("/bench/get.bin", at.local, Velkaro::SourceDevice)) ||
        !SameContent(source, destination))
        Fail("GetFile delivered other bytes");
    RemoveIfThere(destination);
    RemoveIfThere(source);
    return figure;
}

Figure BenchPutFile(Session& session, const Layout& at, int repeat) {
    const std::string source = at.local + "/put.bin";
    const std::string destination = at.Device("/up/put.bin");
    MakeFile(source, kTransferBytes, 2);
    // /up has to exist before the first run, as the plain copy opens its file there without
    // creating folders.
    fs::create_directories(at.Device("/up"));
    Figure figure{"put_file", "PutFile 512 MiB", "read/write 1,024,000 B", {}, {}, 1.10,
                  "local folder -> device folder; neither flushes: the device's close does not"};
    RunPairs(
        figure, repeat, [&] { RemoveIfThere(destination); },
        [&] {
            if (!session.velkaro.PutFile(FileCopyInfo(source, "/up", Velkaro::SourceLocal))) Fail("PutFile failed");
        },
        [&] {
            if (!PlainCopy(source, destination, false)) Fail("plain copy failed");
        });
    RemoveIfThere(destination);
    if (!session.velkaro.PutFile(FileCopyInfo(source, "/up", Velkaro::SourceLocal)) ||
        !SameContent(source, destination))
        Fail("PutFile delivered other bytes");
    RemoveIfThere(destination);
    RemoveIfThere(source);
    return figure;
}

Figure BenchListing(Session& session, const Layout& at, int repeat) {
    const std::string folder = at.Device("/list");
    fs::create_directories(folder);
    for (int i = 0; i < kListEntries; ++i) {
        char name[32];
        // Five digits give the indexes 0 to 9999 names of equal length. Every tenth one, from
        // IMG_00000 on, becomes an empty folder, the others empty files.
        std::snprintf(name, sizeof name, "IMG_%05d", i);
        const std::string path = folder + "/" + name;
        if (i % kListDirectoryEvery == 0) {
            fs::create_directory(path);
        } else {
            Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!file) Fail("cannot create " + path);
        }
    }
    Figure figure{"listing", "GetDirectoryListing 10,000", "readdir + opendir per entry", {}, {}, 1.5,
                  "9,000 files and 1,000 empty folders"};
    std::optional<std::vector<std::string>> listed;
    std::vector<std::string> plain;
    // Runs three times the repeat count; Report prints the same product in its heading, so change
    // both together. Each run overwrites listed or plain, so the check below sees the last ones.
    RunPairs(
        figure, repeat * 3, [] {}, [&] { listed = session.velkaro.GetDirectoryListing("/list", 0); },
        [&] { plain = PlainListing(folder); });
    if (!listed) Fail("GetDirectoryListing failed");
    std::sort(listed->begin(), listed->end());
    std::sort(plain.begin(), plain.end());
    // The count is tested as well, since two equally short lists would also compare equal.
    if (*listed != plain || plain.size() != static_cast<std::size_t>(kListEntries))
        Fail("GetDirectoryListing listed other names");
    fs::remove_all(folder);
    return figure;
}

Figure BenchReadContent(Session& session, const Layout& at, int repeat) {
    const std::string source = at.Device("/bench/read.bin");
    MakeFile(source, kReadFileBytes, 3);
    std::vector<std::uint32_t> offsets(kRanges);
    std::mt19937_64 engine(42);
    // The bounds are inclusive: the highest offset is 268,435,456 - 4096 = 268,431,360, and a
    // range there ends exactly at the end of the file, so no read has to come up short.
    std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(kReadFileBytes - kRangeBytes));
    // Drawn once with a fixed seed, so both sides and all rounds visit the same offsets in the
    // same order.
    for (auto& offset : offsets) offset = pick(engine);

    Figure figure{"read_content", "ReadFileContent 4 KiB x 20,000", "pread on one open file", {}, {}, std::nullopt,
                  "random offsets of a 256 MiB file; each call opens, seeks, reads and closes"};
    std::uint64_t librarySum = 0;
    std::uint64_t plainSum = 0;
    // Takes one byte in 64, so 64 of a 4096-byte range; both sides pay for it inside their timing.
    // Unsigned arithmetic wraps, which does no harm to a comparison.
    auto sum = [](const std::uint8_t* data, std::size_t n) {
        std::uint64_t s = 0;
        for (std::size_t i = 0; i < n; i += 64) s = s * 31 + data[i];
        return s;
    };
    RunPairs(
        figure, repeat, [] {},
        [&] {
            std::vector<std::uint8_t> content;
            content.reserve(kRangeBytes);
            librarySum = 0;
            for (std::uint32_t offset : offsets) {
                content.clear();
                if (!session.velkaro.ReadFileContent("/bench/read.bin", offset, kRangeBytes, content) ||
                    content.size() != kRangeBytes)
                    Fail("ReadFileContent failed");
                librarySum += sum(content.data(), content.size());
            }
        },
        [&] {
            Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
            if (!in) Fail("cannot open " + source);
            std::vector<std::uint8_t> buffer(kRangeBytes);
            plainSum = 0;
            for (std::uint32_t offset : offsets) {
                // pread takes the offset itself, so the limit has no seek and opens the file once
                // for all ranges.
                if (::pread(in.get(), buffer.data(), kRangeBytes, offset) != static_cast<ssize_t>(kRangeBytes))
                    Fail("pread failed");
                plainSum += sum(buffer.data(), buffer.size());
            }
        });
    if (librarySum != plainSum) Fail("ReadFileContent delivered other bytes");
    RemoveIfThere(source);
    return figure;
}

// --- Peak resident memory, in child processes ------------------------------------

std::uint64_t PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line reads like VmHWM: 5120 kB. Six characters of label are skipped, strtoull passes
        // over the blanks and stops after the digits, giving 5120.
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    Fail("no VmHWM in /proc/self/status");
}

// Connects, downloads the 1 GiB file when `mode` is "download", and prints the peak.
int RssChild(const Options& options) {
    const Layout at{options.work + "/device", options.work + "/local"};
    {
        // The inner block ends the Session before the _Exit below, which runs no destructors; the
        // check for open handles would be lost otherwise.
        Session session(at.root);
        if (options.rssChild == "download") {
            if (!session.velkaro.GetFile("/bench/rss.bin", at.local + "/rss.bin")) Fail("GetFile of 1 GiB failed");
            std::error_code ec;
            // On an error file_size returns the largest value of its type, so a missing file fails
            // this test too.
            if (fs::file_size(at.local + "/rss.bin", ec) != kRssFileBytes) Fail("GetFile of 1 GiB came short");
        } else if (options.rssChild != "idle") {
            Fail("unknown --rss-child mode " + options.rssChild);
        }
        // RunRssChild searches for this word and the blank after it. The peak is read while the
        // session is still up.
        std::printf("vmhwm_kib %llu\n", static_cast<unsigned long long>(PeakResidentKiB()));
    }
    // stdout is a pipe here and therefore buffered, and _Exit doesn't flush it: without this the
    // parent would get no line.
    std::fflush(stdout);
    // The notification thread stays parked in the library; leave without joining it.
    std::_Exit(0);
}

// Starts this same program again as a fresh process, because VmHWM is a process's peak since its
// start: one measured in the parent would include all earlier work.
std::uint64_t RunRssChild(const Options& options, const std::string& mode) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) Fail("pipe failed");
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, readEnd.get());
    std::string self = SelfPath();
    std::vector<std::string> args = {self, "--rss-child", mode, "--work", options.work};
    std::vector<char*> argv;
    // The pointers lead into args, which must stay unchanged until posix_spawn has returned. The
    // list ends with a null pointer.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) Fail("cannot start " + self);
    // The parent's write end has to go before the loop: read reports the end of the pipe once no
    // writer is left, so keeping it open would block forever.
    writeEnd.Close();
    std::string output;
    char chunk[256];
    // Reading until the end comes before waitpid, so a child with more output than the pipe holds
    // can't be stuck writing.
    for (ssize_t n; (n = ::read(readEnd.get(), chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the " + mode + " child failed");
    std::size_t at = output.find("vmhwm_kib ");
    if (at == std::string::npos) Fail("the " + mode + " child reported nothing");
    return std::strtoull(output.c_str() + at + 10, nullptr, 10);
}

struct RssFigure {
    Samples idleKiB;
    Samples downloadKiB;
    double targetMiB = 16;
    // Medians of 13,312 KiB and 5120 KiB give 8192 / 1024 = 8 MiB extra, within the target of 16.
    double ExtraMiB() const { return (downloadKiB.Median() - idleKiB.Median()) / 1024; }
    bool Met() const { return ExtraMiB() <= targetMiB; }
};

RssFigure BenchRss(const Options& options, const Layout& at, int repeat) {
    MakeFile(at.Device("/bench/rss.bin"), kRssFileBytes, 4);
    RssFigure figure;
    for (int round = 0; round < repeat; ++round) {
        ::sync();
        figure.idleKiB.values.push_back(static_cast<double>(RunRssChild(options, "idle")));
        ::sync();
        figure.downloadKiB.values.push_back(static_cast<double>(RunRssChild(options, "download")));
        // The child leaves its download behind; removing it makes the next round write a new file
        // again.
        RemoveIfThere(at.local + "/rss.bin");
        std::fprintf(stderr, "  rss round %d: idle %.0f KiB, download %.0f KiB\n", round + 1,
                     figure.idleKiB.values.back(), figure.downloadKiB.values.back());
    }
    RemoveIfThere(at.Device("/bench/rss.bin"));
    return figure;
}

// --- Report --------------------------------------------------------------------

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string JsonSamples(const Samples& s) {
    std::ostringstream out;
    out << "{\"median\": " << s.Median() << ", \"min\": " << s.Min() << ", \"max\": " << s.Max() << ", \"samples\": [";
    for (std::size_t i = 0; i < s.values.size(); ++i) out << (i ? ", " : "") << s.values[i];
    out << "]}";
    return out.str();
}

void Report(const FileSystem& fsInfo, const Options& options, const std::vector<Figure>& figures,
            const std::optional<RssFigure>& rss) {
    std::printf("\nWork folder %s: %s on %s (mounted at %s, statfs type %s, %.0f GiB free)\n", options.work.c_str(),
                fsInfo.type.c_str(), fsInfo.device.c_str(), fsInfo.mountPoint.c_str(), fsInfo.magic.c_str(),
                fsInfo.freeGiB);
    std::printf("Medians of %d runs (listing: %d); ratio = library / limit, spread over the paired runs.\n\n",
                options.repeat, options.repeat * 3);
    std::printf("%-32s %12s %12s %8s %17s %8s  %s\n", "figure", "library", "limit", "ratio", "spread", "target",
                "limit is");
    for (const Figure& f : figures) {
        auto [low, high] = f.RatioSpread();
        char target[16] = "-";
        if (f.target) std::snprintf(target, sizeof target, "<=%.2f", *f.target);
        char spread[40];
        std::snprintf(spread, sizeof spread, "%.2f..%.2fx", low, high);
        std::printf("%-32s %10.4f s %10.4f s %7.2fx %17s %8s  %s%s\n", f.label.c_str(), f.library.Median(),
                    f.limit.Median(), f.Ratio(), spread, target, f.limitLabel.c_str(), f.Met() ? "" : "  MISSED");
    }
    if (rss) {
        char spread[40];
        std::snprintf(spread, sizeof spread, "%+.1f..%+.1fM", (rss->downloadKiB.Min() - rss->idleKiB.Max()) / 1024,
                      (rss->downloadKiB.Max() - rss->idleKiB.Min()) / 1024);
        // <=+16M is fixed text, whereas Met tests targetMiB; a new target means changing both.
        std::printf("%-32s %8.1f MiB %8.1f MiB %+7.1fM %17s %8s  %s%s\n", "Peak RSS, GetFile 1 GiB",
                    rss->downloadKiB.Median() / 1024, rss->idleKiB.Median() / 1024, rss->ExtraMiB(), spread,
                    "<=+16M", "the same process idle", rss->Met() ? "" : "  MISSED");
    }
    for (const Figure& f : figures) {
        // The key has to match the one set in BenchReadContent, or the line is silently left out.
        // A median of 0.05 s over 20,000 ranges prints as 2.50 us.
        if (f.key == "read_content")
            std::printf("\nReadFileContent: %.2f us per 4 KiB range, pread %.2f us\n",
                        f.library.Median() / kRanges * 1e6, f.limit.Median() / kRanges * 1e6);
    }

    if (options.json.empty()) return;
    std::ofstream out(options.json, std::ios::trunc);
    out << "{\n  \"filesystem\": {\"folder\": " << JsonText(options.work) << ", \"type\": " << JsonText(fsInfo.type)
        << ", \"device\": " << JsonText(fsInfo.device) << ", \"mount_point\": " << JsonText(fsInfo.mountPoint)
        << ", \"statfs_type\": " << JsonText(fsInfo.magic) << "},\n  \"repeat\": " << options.repeat
        << ",\n  \"figures\": [";
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figure& f = figures[i];
        auto [low, high] = f.RatioSpread();
        out << (i ? "," : "") << "\n    {\"name\": " << JsonText(f.key) << ", \"label\": " << JsonText(f.label)
            << ", \"limit\": " << JsonText(f.limitLabel) << ", \"note\": " << JsonText(f.note)
            << ",\n     \"library_seconds\": " << JsonSamples(f.library)
            << ",\n     \"limit_seconds\": " << JsonSamples(f.limit) << ",\n     \"ratio\": " << f.Ratio()
            << ", \"ratio_min\": " << low << ", \"ratio_max\": " << high << ", \"target\": ";
        if (f.target) {
            out << *f.target << ", \"met\": " << (f.Met() ? "true" : "false") << "}";
        } else {
            out << "null, \"met\": null}";
        }
    }
    out << "\n  ]";
    if (rss) {
        out << ",\n  \"peak_rss\": {\"idle_kib\": " << JsonSamples(rss->idleKiB)
            << ",\n     \"download_1gib_kib\": " << JsonSamples(rss->downloadKiB)
            << ",\n     \"extra_mib\": " << rss->ExtraMiB() << ", \"target_mib\": " << rss->targetMiB
            << ", \"met\": " << (rss->Met() ? "true" : "false") << "}";
    }
    out << "\n}\n";
    if (!out) Fail("cannot write " + options.json);
    std::printf("\nJSON: %s\n", options.json.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    // The child branch comes before the removal of the work folder, because the child uses the
    // parent's folder and the file made in it.
    if (!options.rssChild.empty()) return RssChild(options);

    const Layout at{options.work + "/device", options.work + "/local"};
    // Clears the whole work folder, whatever it holds, so leftovers of an earlier run, kept or
    // broken off, don't mix in.
    fs::remove_all(options.work);
    fs::create_directories(at.root + "/bench");
    fs::create_directories(at.local);
    const FileSystem fsInfo = DescribeFileSystem(options.work);
    // A name that matches none of the five leaves figures empty and rss unset; the report then has
    // just its headings.
    auto wanted = [&](const char* name) { return options.only.empty() || options.only == name; };

    std::vector<Figure> figures;
    std::optional<RssFigure> rss;
    {
        Session session(at.root);
        if (wanted("get")) figures.push_back(BenchGetFile(session, at, options.repeat));
        if (wanted("put")) figures.push_back(BenchPutFile(session, at, options.repeat));
        if (wanted("list")) figures.push_back(BenchListing(session, at, options.repeat));
        if (wanted("read")) figures.push_back(BenchReadContent(session, at, options.repeat));
    }
    // Half the repeat count, at least one: 5 gives 2, and 1 gives 1.
    if (wanted("rss")) rss = BenchRss(options, at, std::max(1, options.repeat / 2));
    Report(fsInfo, options, figures, rss);
    if (!options.keep) fs::remove_all(options.work);
    // _Exit skips the flush of stdio, so a redirected table could be cut short or lost without
    // this.
    std::fflush(stdout);
    // The notification thread stays parked in the library; leave without joining it.
    std::_Exit(0);
}

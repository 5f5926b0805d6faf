/*
 * Times the library's get, put, listing and range-read calls against plain loops over the same
 * files, and compares the peak memory of an idle and a downloading process. The four timed
 * benchmarks share one connected Session and one pattern: make the input, hand both sides to
 * RunPairs, compare the results outside the timing, remove the files and return the Figure. For
 * memory, BenchRss starts this program again through RunRssChild; the child runs RssChild with its
 * own session and sends its peak back over a pipe. Parent and child find the same files because
 * both derive their paths with WorkLayout.
 */
#include "Benchmarks.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "PlainFiles.h"

extern char** environ;

namespace velkaro_bench {
namespace fs = std::filesystem;
using Velkaro::FileCopyInfo;

namespace {

constexpr std::uint64_t kTransferBytes = 512 * kMiB;
constexpr std::uint64_t kReadFileBytes = 256 * kMiB;
constexpr std::uint64_t kRssFileBytes = 1024 * kMiB;
constexpr int kListEntries = 10'000;
constexpr int kListDirectoryEvery = 10;  // one entry in ten is a subdirectory
constexpr std::size_t kRanges = 20'000;
constexpr std::uint32_t kRangeBytes = 4096;

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

std::uint64_t PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix is 6 characters long; strtoull then skips the blanks and stops at the unit,
        // so "VmHWM:   5120 kB" gives 5120.
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    Fail("no VmHWM in /proc/self/status");
}

std::uint64_t RunRssChild(const Options& options, const std::string& mode) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) Fail("pipe failed");
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe, which is how the line printed by RssChild gets
    // back here.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, readEnd.get());
    std::string self = SelfPath();
    // options.work is absolute after parsing, so the child works in the same folders. Run hands
    // over to RssChild before it clears the work folder, so the child leaves the parent's files in
    // place.
    std::vector<std::string> args = {self, "--rss-child", mode, "--work", options.work};
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay unchanged until posix_spawn returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) Fail("cannot start " + self);
    // The parent's write end has to go before the loop below: while it is open, read never sees
    // the end of the pipe and would wait forever.
    writeEnd.Close();
    std::string output;
    char chunk[256];
    // Drains the pipe before waiting for the child, so a child with much to print cannot block on
    // a full pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(readEnd.get(), chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the " + mode + " child failed");
    std::size_t at = output.find("vmhwm_kib ");
    if (at == std::string::npos) Fail("the " + mode + " child reported nothing");
    // "vmhwm_kib " is 10 characters long, so the number starts 10 past the match.
    return std::strtoull(output.c_str() + at + 10, nullptr, 10);
}

}  // namespace

Layout WorkLayout(const std::string& work) { return Layout{work + "/device", work + "/local"}; }

Session::Session(const std::string& root) : device(root) {
    if (device.Connect(30) != true) Fail("the simulated device did not connect");
}

Session::~Session() {
    // Runs while the device member still exists. It only warns: the exit status and the figures
    // stay as they are.
    if (device.sim.OpenHandles() != 0) std::fprintf(stderr, "velkaro-bench: device handles left open\n");
}

Figure BenchGetFile(Session& session, const Layout& at, int repeat) {
    const std::string source = at.Device("/bench/get.bin");
    const std::string destination = at.local + "/get.bin";
    MakeFile(source, kTransferBytes, 1);
    Figure figure{"get_file",
                  "GetFile 512 MiB",
                  "read/write 1,024,000 B + fsync",
                  {},
                  {},
                  1.10,
                  "device file -> local folder; both end with fsync",
                  std::nullopt};
    // Removing the destination before each run makes both sides create the file anew rather than
    // overwrite the other's copy.
    RunPairs(
        figure, repeat, [&] { RemoveIfThere(destination); },
        [&] {
            if (!session.velkaro.GetFile(FileCopyInfo("/bench/get.bin", at.local, Velkaro::SourceDevice)))
                Fail("GetFile failed");
        },
        [&] {
            if (!PlainCopy(source, destination, true)) Fail("plain copy failed");
        });
    // The last timed run may have been the plain copy's, so the file is removed and fetched once
    // more, untimed; the comparison then surely looks at the library's bytes.
    RemoveIfThere(destination);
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
    // The plain copy opens its destination directly and makes no folders, so /up must exist before
    // the first run.
    fs::create_directories(at.Device("/up"));
    Figure figure{"put_file",
                  "PutFile 512 MiB",
                  "read/write 1,024,000 B",
                  {},
                  {},
                  1.10,
                  "local folder -> device folder; neither flushes: the device's close does not",
                  std::nullopt};
    RunPairs(
        figure, repeat, [&] { RemoveIfThere(destination); },
        [&] {
            if (!session.velkaro.PutFile(FileCopyInfo(source, "/up", Velkaro::SourceLocal))) Fail("PutFile failed");
        },
        [&] {
            if (!PlainCopy(source, destination, false)) Fail("plain copy failed");
        });
    // As in BenchGetFile, a fresh untimed transfer makes sure that the bytes compared are the
    // library's.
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
    MakeEntries(folder, kListEntries, kListDirectoryEvery);
    Figure figure{"listing",
                  "GetDirectoryListing 10,000",
                  "readdir + opendir per entry",
                  {},
                  {},
                  1.3,
                  "9,000 files and 1,000 empty folders",
                  std::nullopt};
    std::optional<std::vector<std::string>> listed;
    std::vector<std::string> plain;
    // Three pairs for each requested repeat, 15 for the default of 5. Nothing needs preparing, as
    // a listing leaves the folder as it was.
    RunPairs(
        figure, repeat * 3, [] {}, [&] { listed = session.velkaro.GetDirectoryListing("/list", 0); },
        [&] { plain = PlainListing(folder); });
    if (!listed) Fail("GetDirectoryListing failed");
    // Directory order is not fixed, so both lists are sorted first. The plain names carry a "*" on
    // folders, so the comparison covers the marks as well as the names.
    std::sort(listed->begin(), listed->end());
    std::sort(plain.begin(), plain.end());
    // The size check catches two lists that agree but are both short, such as two empty ones.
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
    // The upper bound is inclusive: the largest offset, 268,435,456 - 4,096 = 268,431,360, still
    // leaves a full range before the end of the file. The fixed seed gives every run of the
    // program the same offsets.
    std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(kReadFileBytes - kRangeBytes));
    for (auto& offset : offsets) offset = pick(engine);

    Figure figure{"read_content",
                  "ReadFileContent 4 KiB x 20,000",
                  "open + pread + close",
                  {},
                  {},
                  2.0,
                  "random offsets of a 256 MiB file; each call opens, seeks, reads and closes, as the limit does",
                  Figure::PerOperation{"ReadFileContent", "4 KiB range", "open + pread + close", kRanges}};
    std::uint64_t librarySum = 0;
    std::uint64_t plainSum = 0;
    auto sum = [](const std::uint8_t* data, std::size_t n) {
        std::uint64_t s = 0;
        // Takes every 64th byte, 64 of the 4,096 in a range, so that checking adds little to the
        // time. Both sides pay for it alike.
        for (std::size_t i = 0; i < n; i += 64) s = s * 31 + data[i];
        return s;
    };
    RunPairs(
        figure, repeat, [] {},
        [&] {
            std::vector<std::uint8_t> content;
            content.reserve(kRangeBytes);
            // Restarted in every round, as plainSum is, so the two sums compared at the end each
            // cover one pass over the offsets.
            librarySum = 0;
            for (std::uint32_t offset : offsets) {
                // Keeps the reserved capacity, so the vector is not allocated anew for each range,
                // and lets the size check count this call's bytes alone.
                content.clear();
                if (!session.velkaro.ReadFileContent("/bench/read.bin", offset, kRangeBytes, content) ||
                    content.size() != kRangeBytes)
                    Fail("ReadFileContent failed");
                librarySum += sum(content.data(), content.size());
            }
        },
        [&] {
            std::vector<std::uint8_t> buffer(kRangeBytes);
            plainSum = 0;
            for (std::uint32_t offset : offsets) {
                // Opened and closed inside the loop on purpose: one open for all ranges would do
                // less work than the limit is meant to stand for.
                Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
                if (!in) Fail("cannot open " + source);
                if (::pread(in.get(), buffer.data(), kRangeBytes, offset) != static_cast<ssize_t>(kRangeBytes))
                    Fail("pread failed");
                if (!in.Close()) Fail("close failed");
                plainSum += sum(buffer.data(), buffer.size());
            }
        });
    if (librarySum != plainSum) Fail("ReadFileContent delivered other bytes");
    RemoveIfThere(source);
    return figure;
}

int RssChild(const Options& options) {
    const Layout at = WorkLayout(options.work);
    {
        Session session(at.root);
        if (options.rssChild == "download") {
            if (!session.velkaro.GetFile("/bench/rss.bin", at.local + "/rss.bin")) Fail("GetFile of 1 GiB failed");
            std::error_code ec;
            // On an error file_size returns the largest value of its type, so a missing file fails
            // this check too.
            if (fs::file_size(at.local + "/rss.bin", ec) != kRssFileBytes) Fail("GetFile of 1 GiB came short");
        }
        // Printed while the session is still alive, in both modes, so idle and download differ by
        // the transfer alone. VmHWM is a high-water mark and still holds the download's peak after
        // it has ended.
        std::printf("vmhwm_kib %llu\n", static_cast<unsigned long long>(PeakResidentKiB()));
    }
    return 0;
}

RssFigure BenchRss(const Options& options, const Layout& at, int repeat) {
    MakeFile(at.Device("/bench/rss.bin"), kRssFileBytes, 4);
    RssFigure figure;
    // Each round takes one idle and one download sample, each from a new process, since a peak
    // never falls within a process. The local copy is removed so that every download starts
    // without it.
    for (int round = 0; round < repeat; ++round) {
        ::sync();
        figure.idleKiB.values.push_back(static_cast<double>(RunRssChild(options, "idle")));
        ::sync();
        figure.downloadKiB.values.push_back(static_cast<double>(RunRssChild(options, "download")));
        RemoveIfThere(at.local + "/rss.bin");
        std::fprintf(stderr, "  rss round %d: idle %.0f KiB, download %.0f KiB\n", round + 1,
                     figure.idleKiB.values.back(), figure.downloadKiB.values.back());
    }
    RemoveIfThere(at.Device("/bench/rss.bin"));
    return figure;
}

}  // namespace velkaro_bench

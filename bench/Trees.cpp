// The command-line host's own figures, each a whole process against the
// tools a user would compare it with: pull -r of a tree of small files, the
// same tree over a device that answers each call after a delay, and cat;
// and the peak memory of a listing and of that pull.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Benchmarks.h"
#include "PlainFiles.h"
#include "Processes.h"

namespace velkaro_bench {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCatBytes = 512 * kMiB;
constexpr std::uint32_t kRoundTripMicros = 500;

struct Tree {
    int folders;
    int filesPerFolder;
    std::uint64_t fileBytes;
    int Files() const { return folders * filesPerFolder; }
    // What a pull of it needs of the device at the least: one directory open
    // per folder, the tree's own included; the information of every entry;
    // per file an open, one read of its bytes that also finds the end (it
    // asks for a byte more), and the close.
    int FloorCalls() const { return (folders + 1) + (folders + Files()) + 3 * Files(); }
};

// 20,000 files in 200 folders; the labels and notes below spell these numbers out, so a change
// here has to be repeated there. FloorCalls gives 201 + 20,200 + 60,000 = 80,401, about 4.02 a
// file.
constexpr Tree kSmallFiles{200, 100, 4096};
// 2000 files in 20 folders: FloorCalls is 21 + 2020 + 6000 = 8041, which at 500 us a call makes a
// floor of about 4.02 s.
constexpr Tree kLatencyTree{20, 100, 4096};
constexpr int kManyEntries = 100'000;
constexpr int kManyDirectoryEvery = 10;  // one entry in ten is a subdirectory
constexpr double kPeakTargetMiB = 24;

// `root`/tree/dNNN/fNNN, each file of its own bytes.
void MakeTree(const std::string& root, const Tree& tree) {
    // The old tree goes first, since files left from a larger one would add to the count
    // ExpectSameTree checks.
    fs::remove_all(root + "/tree");
    std::vector<std::uint8_t> bytes(tree.fileBytes);
    for (int d = 0; d < tree.folders; ++d) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "/tree/d%03d", d);
        fs::create_directories(root + folder);
        for (int f = 0; f < tree.filesPerFolder; ++f) {
            // The start value moves with folder and file, so the 100 files of one folder all
            // differ: byte 3 of d001/f002 is 21 + 33 = 54.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(d * 31 + f));
            char name[32];
            std::snprintf(name, sizeof name, "/f%03d", f);
            const std::string path = root + folder + name;
            Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            // A short write counts as failure, so no file of the tree is left shorter than
            // fileBytes unnoticed.
            if (!out || ::write(out.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                Fail("cannot write " + path);
        }
    }
}

void ExpectSameTree(const std::string& from, const std::string& to, const Tree& tree) {
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(to)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Compares only the 1st, 98th, 195th file and so on, in the order the iterator gives them:
        // 207 of 20,000, which keeps the check short.
        if (files % 97 == 1 && !SameContent(from + "/" + fs::relative(entry.path(), to).string(), entry.path()))
            Fail("pull -r delivered other bytes in " + entry.path().string());
    }
    // The count is compared exactly, so a missing file fails the run as surely as an extra one.
    if (files != tree.Files()) Fail("pull -r delivered " + std::to_string(files) + " files");
}

// Leaves an existing, empty folder. cp -r depends on that: into a folder that exists it copies the
// tree as copied/tree.
void Fresh(const std::string& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// The pull places the tree under its own name, so callers compare the tree folder inside into with
// the source.
Child Pull(const Layout& at, const std::string& into) {
    return Child{{CliPath(), "--simulate", at.root, "-q", "pull", "-r", "/tree", into}, {}, "/dev/null"};
}

// The device calls of one pull, from the simulated device's counts.
double DeviceCalls(const Layout& at, Child pull) {
    const std::string counts = at.local + "/../counts.txt";
    // The child is this function's own copy, so the variable added here does not reach the
    // caller's later runs.
    pull.environment.push_back("VELKARO_SIM_COUNTS=" + counts);
    RunChild(pull);
    std::ifstream in(counts);
    std::string entry;
    double calls = 0;
    // The file is read as pairs of a name and a number until the pair named device turns up;
    // without one it ends in Fail.
    while (in >> entry >> calls) {
        if (entry == "device") return calls;
    }
    Fail("the simulated device wrote no counts");
}

}  // namespace

// Has to run before BenchTreePull and BenchMemory, which both read at.root/tree and check it
// against kSmallFiles. BenchLatencyPull replaces and then deletes that tree, so it can't come
// between.
void MakeSmallFilesTree(const Layout& at) { MakeTree(at.root, kSmallFiles); }

void RemoveTree(const Layout& at) { fs::remove_all(at.root + "/tree"); }

TreeFigures BenchTreePull(const Layout& at, int repeat) {
    const std::string pulled = at.local + "/pulled";
    const std::string copied = at.local + "/copied";
    Figure figure{"pull_tree",
                  "pull -r 20,000 x 4 KiB",
                  "cp -r + sync -f",
                  {},
                  {},
                  1.5,
                  "velkaro --simulate as a process; 200 folders of 100 files; both sides end on disk",
                  std::nullopt};
    RunPairs(
        figure, repeat,
        [&] {
            // Both folders are emptied in the preparation step, outside the two work callbacks.
            Fresh(pulled);
            Fresh(copied);
        },
        [&] { RunChild(Pull(at, pulled)); },
        [&] {
            RunChild({{"cp", "-r", at.root + "/tree", copied}});
            // sync -f flushes the file system that holds the copy, so the plain side also ends on
            // disk; without it cp could finish with its data still in memory.
            RunChild({{"sync", "-f", copied}});
        });
    ExpectSameTree(at.root + "/tree", pulled + "/tree", kSmallFiles);
    // The counting run is separate from the timed ones and starts from an empty folder again.
    Fresh(pulled);
    const double calls = DeviceCalls(at, Pull(at, pulled));
    // The value is calls per file: the floor of 80,401 would give 4.02, which leaves under one
    // call a file up to the target of 5.
    CountFigure count{"pull_tree_calls",
                      "device calls per file, pull -r",
                      "calls",
                      calls / kSmallFiles.Files(),
                      5,
                      "open, info, read, seek, close, directory open; the listing's included; " +
                          std::to_string(static_cast<long long>(calls)) + " calls for " +
                          std::to_string(kSmallFiles.Files()) + " files in " + std::to_string(kSmallFiles.folders) +
                          " folders"};
    fs::remove_all(pulled);
    fs::remove_all(copied);
    return {figure, count};
}

std::vector<MemoryFigure> BenchMemory(const Layout& at, int repeat) {
    const std::string many = at.Device("/many");
    MakeEntries(many, kManyEntries, kManyDirectoryEvery);
    const std::string pulled = at.local + "/pulled";
    const std::string report = at.local + "/../peak.txt";
    // Serves the measured runs and, through its arguments, the later run that writes the listing
    // to a file.
    const Child list{{CliPath(), "--simulate", at.root, "ls", "/many"}};
    MemoryFigure listing{"peak_rss_ls",
                         "peak RSS, ls 100,000 entries",
                         "velkaro --simulate DIR ls as a process: 90,000 files and 10,000 empty folders",
                         {},
                         kPeakTargetMiB};
    MemoryFigure pull{"peak_rss_pull_tree",
                      "peak RSS, pull -r 20,000 x 4 KiB",
                      "velkaro --simulate DIR -q pull -r as a process: the tree of the pull -r figure",
                      {},
                      kPeakTargetMiB};
    for (int round = 0; round < repeat; ++round) {
        // The same report path serves both children, so each value is taken before the next child
        // starts.
        listing.peakKiB.values.push_back(ChildPeakKiB(list, report));
        Fresh(pulled);
        pull.peakKiB.values.push_back(ChildPeakKiB(Pull(at, pulled), report));
        std::fprintf(stderr, "  memory round %d: ls %.0f KiB, pull -r %.0f KiB\n", round + 1,
                     listing.peakKiB.values.back(), pull.peakKiB.values.back());
    }
    ExpectSameTree(at.root + "/tree", pulled + "/tree", kSmallFiles);
    // The listing measured is the whole one: a line for each entry.
    const std::string listed = at.local + "/listed.txt";
    RunChild({list.arguments, {}, listed});
    std::ifstream in(listed);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    if (lines != kManyEntries) Fail("ls listed " + std::to_string(lines) + " lines");
    RemoveIfThere(listed);
    fs::remove_all(pulled);
    fs::remove_all(many);
    return {listing, pull};
}

Figure BenchLatencyPull(const Layout& at, int repeat) {
    MakeTree(at.root, kLatencyTree);
    const std::string pulled = at.local + "/pulled";
    Child pull = Pull(at, pulled);
    // Has to be the last variable in the list, because the pop_back below removes it before the
    // counting run.
    pull.environment.push_back("VELKARO_SIM_CALL_DELAY_US=" + std::to_string(kRoundTripMicros));
    const int floorCalls = kLatencyTree.FloorCalls();
    Figure figure{"pull_latency", "pull -r 2,000, 500 us a call", "floor calls x delay", {}, {}, 1.15, "",
                  std::nullopt};
    RunPairs(
        figure, repeat, [&] { Fresh(pulled); }, [&] { RunChild(pull); },
        [&] {
            // The floor as this machine sleeps it: the simulated device's own
            // sleep, once for each call the pull needs at the least.
            for (int i = 0; i < floorCalls; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(kRoundTripMicros));
        });
    ExpectSameTree(at.root + "/tree", pulled + "/tree", kLatencyTree);
    Fresh(pulled);
    pull.environment.pop_back();  // counted without the delay: the same calls
    const double calls = DeviceCalls(at, pull);
    // The note is filled last because it needs the measured count. 8041 x 500 / 1e6 prints as
    // 4.020500, and the first five characters give 4.020.
    figure.note = "the floor: " + std::to_string(floorCalls) + " calls, slept (" +
                  std::to_string(floorCalls * static_cast<double>(kRoundTripMicros) / 1e6).substr(0, 5) +
                  " s as arithmetic); the pull made " + std::to_string(static_cast<long long>(calls));
    fs::remove_all(pulled);
    fs::remove_all(at.root + "/tree");
    return figure;
}

Figure BenchCat(const Layout& at, int repeat) {
    const std::string source = at.Device("/bench/cat.bin");
    MakeFile(source, kCatBytes, 5);
    Figure figure{"cat",
                  "cat 512 MiB > /dev/null",
                  "GNU cat",
                  {},
                  {},
                  1.10,
                  "velkaro --simulate DIR cat as a process against cat of the same file",
                  std::nullopt};
    RunPairs(
        figure, repeat, [] {},
        [&] {
            RunChild({{CliPath(), "--simulate", at.root, "cat", "/bench/cat.bin"}});
        },
        [&] {
            RunChild({{"cat", source}});
        });
    const std::string copy = at.local + "/cat.bin";
    // The timed runs don't check the bytes, so one more run writes the output to a file and
    // compares it with the source.
    RunChild({{CliPath(), "--simulate", at.root, "cat", "/bench/cat.bin"}, {}, copy});
    if (!SameContent(source, copy)) Fail("cat delivered other bytes");
    RemoveIfThere(copy);
    RemoveIfThere(source);
    return figure;
}

}  // namespace velkaro_bench

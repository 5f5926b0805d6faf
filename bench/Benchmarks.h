// The benchmarks: each operation of the library through the simulated device,
// side by side with a plain loop doing the same work over the same folders.
#pragma once

#include <string>
#include <vector>

#include "Measure.h"
#include "Options.h"
#include "support/SimSession.h"
#include "velkaro/Velkaro.h"

namespace velkaro_bench {

struct Layout {
    std::string root;   // the device's file system
    std::string local;  // the computer's side, same file system
    std::string Device(const std::string& devicePath) const { return root + devicePath; }
};

// The device root and local folder inside the work folder.
Layout WorkLayout(const std::string& work);

// The simulated device serving `root`, connected, its call log off.
class Session {
public:
    explicit Session(const std::string& root);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    velkaro_test::SimSession device;
    Velkaro::CVelkaro& velkaro = device.velkaro;
};

Figure BenchGetFile(Session& session, const Layout& at, int repeat);
Figure BenchPutFile(Session& session, const Layout& at, int repeat);
Figure BenchListing(Session& session, const Layout& at, int repeat);
Figure BenchReadContent(Session& session, const Layout& at, int repeat);

// The command-line host as a process (bench/Trees.cpp).
struct TreeFigures {
    Figure time;
    CountFigure calls;
};
// The tree of 20,000 files of 4 KiB in 200 folders, device path /tree, that
// the pull -r and memory figures pull; made once for both.
void MakeSmallFilesTree(const Layout& at);
void RemoveTree(const Layout& at);
TreeFigures BenchTreePull(const Layout& at, int repeat);
// Peak resident memory, each of its own process: ls of a folder of 100,000
// entries and pull -r of the small files' tree.
std::vector<MemoryFigure> BenchMemory(const Layout& at, int repeat);
Figure BenchLatencyPull(const Layout& at, int repeat);
Figure BenchCat(const Layout& at, int repeat);

// Peak resident memory of a 1 GiB download against the same process idle,
// each measured in a child process of this program.
RssFigure BenchRss(const Options& options, const Layout& at, int repeat);
// The child: connects, downloads the 1 GiB file when options.rssChild is
// "download", prints its peak and returns the exit status.
int RssChild(const Options& options);

}  // namespace velkaro_bench

// velkaro-bench: the library against the limit of this machine. Each
// operation runs through the simulated device, side by side with a plain loop
// doing the same work over the same folders; a table of ratios is printed and
// written as JSON. See --help; scripts/bench.sh runs it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "Benchmarks.h"
#include "Measure.h"
#include "Options.h"
#include "Processes.h"
#include "Report.h"

namespace fs = std::filesystem;
using namespace velkaro_bench;

namespace {

int Run(const Options& options) {
    if (!options.rssChild.empty()) return RssChild(options);

    const Layout at = WorkLayout(options.work);
    fs::remove_all(options.work);
    fs::create_directories(at.root + "/bench");
    fs::create_directories(at.local);
    const FileSystem fsInfo = DescribeFileSystem(options.work);
    auto wanted = [&](const char* name) { return options.only.empty() || options.only == name; };

    std::vector<Figure> figures;
    std::vector<CountFigure> counts;
    std::optional<RssFigure> rss;
    {
        Session session(at.root);
        if (wanted("get")) figures.push_back(BenchGetFile(session, at, options.repeat));
        if (wanted("put")) figures.push_back(BenchPutFile(session, at, options.repeat));
        if (wanted("list")) figures.push_back(BenchListing(session, at, options.repeat));
        if (wanted("read")) figures.push_back(BenchReadContent(session, at, options.repeat));
    }
    std::vector<MemoryFigure> memory;
    const bool smallFiles = wanted("tree") || wanted("memory");
    if (smallFiles) MakeSmallFilesTree(at);
    if (wanted("tree")) {
        TreeFigures tree = BenchTreePull(at, options.repeat);
        figures.push_back(tree.time);
        counts.push_back(tree.calls);
    }
    if (wanted("memory")) memory = BenchMemory(at, options.repeat);
    if (smallFiles) RemoveTree(at);
    if (wanted("latency")) figures.push_back(BenchLatencyPull(at, options.repeat));
    if (wanted("cat")) figures.push_back(BenchCat(at, options.repeat));
    if (wanted("rss")) rss = BenchRss(options, at, std::max(1, options.repeat / 2));
    Report(fsInfo, options, figures, counts, memory, rss);
    if (!options.keep) fs::remove_all(options.work);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: the launcher's own pages count in its child's peak.
    if (argc > 1 && std::strcmp(argv[1], kPeakLauncherOption) == 0) return RunPeakLauncher(argc - 2, argv + 2);
    const Options options = ParseOptions(argc, argv);
    try {
        return Run(options);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}

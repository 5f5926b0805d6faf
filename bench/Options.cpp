#include "Options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>

namespace velkaro_bench {

Options ParseOptions(int argc, char** argv) {
    Options options;
    CLI::App app("The library against plain loops over the same folders, through the simulated device.",
                 "velkaro-bench");
    app.add_option("--work", options.work, "Work folder: about 4.5 GiB while it runs, removed at the end")
        ->capture_default_str();
    app.add_option("--json", options.json, "Also write the figures to this file as JSON");
    app.add_option("--repeat", options.repeat, "Runs of each side (the listing makes three times as many)")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    app.add_option("--only", options.only, "Run one benchmark")
        ->check(CLI::IsMember({"get", "put", "list", "read", "rss", "tree", "memory", "latency", "cat"}));
    app.add_flag("--keep", options.keep, "Keep the work folder");
    // The rss benchmark runs itself as a child: one idle, one downloading.
    app.add_option("--rss-child", options.rssChild)->check(CLI::IsMember({"idle", "download"}))->group("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // 0 after --help; 1 for a bad command line, as for any other failure here.
        std::exit(app.exit(error) == 0 ? 0 : 1);
    }
    options.work = std::filesystem::absolute(options.work).string();
    return options;
}

}  // namespace velkaro_bench

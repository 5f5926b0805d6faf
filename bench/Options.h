// The benchmark program's command line.
#pragma once

#include <string>

namespace velkaro_bench {

struct Options {
    std::string work = "velkaro-bench-work";  // absolute once parsed
    std::string json;                         // empty: no JSON file
    int repeat = 5;
    std::string only;      // one benchmark (get, put, list, read, rss, tree, memory, latency, cat); empty: all
    std::string rssChild;  // set in the child processes of the rss benchmark
    bool keep = false;
};

// Exits with the usage on --help and with a message on a bad command line.
Options ParseOptions(int argc, char** argv);

}  // namespace velkaro_bench

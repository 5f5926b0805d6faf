// The report: the work folder's file system, a table of the figures on
// standard output, and the same as JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Measure.h"
#include "Options.h"

namespace velkaro_bench {

struct FileSystem {
    std::string type;  // from the mount table
    std::string device;
    std::string mountPoint;
    std::string magic;  // statfs f_type
    double freeGiB = 0;
};

// The file system that holds `folder`, from statfs and the mount table.
FileSystem DescribeFileSystem(const std::string& folder);

// Prints the table; writes options.json when set.
void Report(const FileSystem& fsInfo, const Options& options, const std::vector<Figure>& figures,
            const std::vector<CountFigure>& counts, const std::vector<MemoryFigure>& memory,
            const std::optional<RssFigure>& rss);

}  // namespace velkaro_bench

/*
 * Turns finished measurements into a table on standard output and, when a JSON path is set, into a
 * file with the same results. DescribeFileSystem runs separately and its result is handed to
 * Report, which prints the ratio figures first, then counts, then memory, then resident size. The
 * table goes out before the JSON file is opened, so a path that can't be written costs the file
 * but not the table. Nothing is kept between calls: the functions work on their arguments, the
 * mount table and the output streams.
 */
#include "Report.h"

#include <sys/statfs.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velkaro_bench {
namespace fs = std::filesystem;

namespace {

constexpr double kGiB = 1024.0 * 1024 * 1024;

// Returns the text quoted, with a backslash put before each quote and backslash: C:\x comes out as
// "C:\\x".
std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Streams numbers at the default six significant digits, so a sample of 1234567 is written as
// 1.23457e+06, which JSON accepts. The samples stay in their stored order.
std::string JsonSamples(const Samples& s) {
    std::ostringstream out;
    out << "{\"median\": " << s.Median() << ", \"min\": " << s.Min() << ", \"max\": " << s.Max() << ", \"samples\": [";
    for (std::size_t i = 0; i < s.values.size(); ++i) out << (i ? ", " : "") << s.values[i];
    out << "]}";
    return out.str();
}

}  // namespace

FileSystem DescribeFileSystem(const std::string& folder) {
    FileSystem result;
    struct statfs st {};
    // A failed statfs is no error here: magic stays empty and freeGiB stays 0, and the mount table
    // is still searched.
    if (::statfs(folder.c_str(), &st) == 0) {
        std::ostringstream magic;
        magic << "0x" << std::hex << static_cast<unsigned long>(st.f_type);
        result.magic = magic.str();
        // f_bavail counts the blocks an unprivileged user may take. With 26,214,400 of them at
        // 4096 bytes this gives 100 GiB.
        result.freeGiB = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_bsize) / kGiB;
    }
    // The longest mount point that holds the folder names its file system.
    const std::string real = fs::canonical(folder).string();
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, type, rest;
    // getline takes the remaining fields, so the next round starts at a new line's device.
    while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
        // The slash test keeps names that merely start alike apart: /data holds /data/run but not
        // /data2/run.
        bool holds =
            real == point || point == "/" ||
            (real.compare(0, point.size(), point) == 0 && real.size() > point.size() && real[point.size()] == '/');
        // With >= a later entry for the same point replaces the earlier one, as a mount made on
        // top of another hides it.
        if (holds && point.size() >= result.mountPoint.size()) {
            result.mountPoint = point;
            result.type = type;
            result.device = device;
        }
    }
    return result;
}

void Report(const FileSystem& fsInfo, const Options& options, const std::vector<Figure>& figures,
            const std::vector<CountFigure>& counts, const std::vector<MemoryFigure>& memory,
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
        // A figure without a target keeps the dash in the table and gets null for both target and
        // met in the JSON.
        if (f.target) std::snprintf(target, sizeof target, "<=%.2f", *f.target);
        char spread[40];
        std::snprintf(spread, sizeof spread, "%.2f..%.2fx", low, high);
        std::printf("%-32s %10.4f s %10.4f s %7.2fx %17s %8s  %s%s\n", f.label.c_str(), f.library.Median(),
                    f.limit.Median(), f.Ratio(), spread, target, f.limitLabel.c_str(), f.Met() ? "" : "  MISSED");
    }
    for (const CountFigure& c : counts) {
        char target[16];
        // %g drops needless zeros, so a target of 5 reads <=5.
        std::snprintf(target, sizeof target, "<=%g", c.target);
        std::printf("%-32s %8.3f %-5s %12s %8s %17s %8s  %s%s\n", c.label.c_str(), c.value, c.unit.c_str(), "", "", "",
                    target, c.note.c_str(), c.Met() ? "" : "  MISSED");
    }
    for (const MemoryFigure& m : memory) {
        char spread[40];
        std::snprintf(spread, sizeof spread, "%.1f..%.1fM", m.peakKiB.Min() / 1024, m.peakKiB.Max() / 1024);
        char target[16];
        std::snprintf(target, sizeof target, "<=%gM", m.targetMiB);
        std::printf("%-32s %8.1f MiB %12s %8s %17s %8s  %s%s\n", m.label.c_str(), m.MedianMiB(), "", "", spread, target,
                    m.note.c_str(), m.Met() ? "" : "  MISSED");
    }
    if (rss) {
        char spread[40];
        // Idle and download runs are not paired, so the spread takes the extremes: idle 4096..5120
        // KiB with download 13312..14336 KiB gives +8.0..+10.0M.
        std::snprintf(spread, sizeof spread, "%+.1f..%+.1fM", (rss->downloadKiB.Min() - rss->idleKiB.Max()) / 1024,
                      (rss->downloadKiB.Max() - rss->idleKiB.Min()) / 1024);
        std::printf("%-32s %8.1f MiB %8.1f MiB %+7.1fM %17s %8s  %s%s\n", "Peak RSS, GetFile 1 GiB",
                    rss->downloadKiB.Median() / 1024, rss->idleKiB.Median() / 1024, rss->ExtraMiB(), spread, "<=+16M",
                    "the same process idle", rss->Met() ? "" : "  MISSED");
    }
    for (const Figure& f : figures) {
        if (!f.perOperation) continue;
        const Figure::PerOperation& each = *f.perOperation;
        const double count = static_cast<double>(each.count);
        // Seconds per run become microseconds per operation: a median of 0.5 s over 20,000
        // operations is 25 us.
        std::printf("\n%s: %.2f us per %s, %s %.2f us\n", each.library.c_str(), f.library.Median() / count * 1e6,
                    each.unit.c_str(), each.limit.c_str(), f.limit.Median() / count * 1e6);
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
    out << "\n  ],\n  \"counts\": [";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const CountFigure& c = counts[i];
        out << (i ? "," : "") << "\n    {\"name\": " << JsonText(c.key) << ", \"label\": " << JsonText(c.label)
            << ", \"unit\": " << JsonText(c.unit) << ", \"value\": " << c.value << ", \"target\": " << c.target
            << ", \"met\": " << (c.Met() ? "true" : "false") << ", \"note\": " << JsonText(c.note) << "}";
    }
    out << "\n  ],\n  \"memory\": [";
    for (std::size_t i = 0; i < memory.size(); ++i) {
        const MemoryFigure& m = memory[i];
        out << (i ? "," : "") << "\n    {\"name\": " << JsonText(m.key) << ", \"label\": " << JsonText(m.label)
            << ", \"note\": " << JsonText(m.note) << ",\n     \"peak_kib\": " << JsonSamples(m.peakKiB)
            << ",\n     \"median_mib\": " << m.MedianMiB() << ", \"target_mib\": " << m.targetMiB
            << ", \"met\": " << (m.Met() ? "true" : "false") << "}";
    }
    out << "\n  ]";
    // The comma comes with the optional block, so the document stays valid when there is no rss.
    if (rss) {
        out << ",\n  \"peak_rss\": {\"idle_kib\": " << JsonSamples(rss->idleKiB)
            << ",\n     \"download_1gib_kib\": " << JsonSamples(rss->downloadKiB)
            << ",\n     \"extra_mib\": " << rss->ExtraMiB() << ", \"target_mib\": " << rss->targetMiB
            << ", \"met\": " << (rss->Met() ? "true" : "false") << "}";
    }
    out << "\n}\n";
    // One test at the end covers a failed open too, because a stream that has failed stays failed
    // and ignores later output.
    if (!out) Fail("cannot write " + options.json);
    std::printf("\nJSON: %s\n", options.json.c_str());
}

}  // namespace velkaro_bench

// Measuring: timed runs of the library and of the plain loop it is held
// against, paired and alternated, and the figures they make.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkaro_bench {

// Reports on standard error and exits with 1: a benchmark that cannot run
// as planned measures nothing.
[[noreturn]] void Fail(const std::string& what);

using Clock = std::chrono::steady_clock;

template <typename F>
double Seconds(F&& work) {
    Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Samples {
    std::vector<double> values;

    double Median() const;
    double Min() const;
    double Max() const;
};

// One operation's figure: the library's runs against the limit's.
struct Figure {
    // A line after the table: the time of one of `count` operations a run makes.
    struct PerOperation {
        std::string library;  // the operation's name
        std::string unit;     // what one operation does
        std::string limit;    // the limit's name
        std::size_t count = 0;
    };

    std::string key;
    std::string label;
    std::string limitLabel;
    Samples library;  // seconds per run
    Samples limit;
    std::optional<double> target;  // highest ratio allowed
    std::string note;
    std::optional<PerOperation> perOperation;

    double Ratio() const { return library.Median() / limit.Median(); }
    // The spread of the ratio over the pairs of runs made side by side.
    std::pair<double, double> RatioSpread() const;
    bool Met() const { return !target || Ratio() <= *target; }
};

// A count measured once, such as device calls per file, against its target.
struct CountFigure {
    std::string key;
    std::string label;
    std::string unit;
    double value = 0;
    double target = 0;  // highest value allowed
    std::string note;
    bool Met() const { return value <= target; }
};

// Peak resident memory of a download against the same process idle.
struct RssFigure {
    Samples idleKiB;
    Samples downloadKiB;
    double targetMiB = 16;
    double ExtraMiB() const { return (downloadKiB.Median() - idleKiB.Median()) / 1024; }
    bool Met() const { return ExtraMiB() <= targetMiB; }
};

// Peak resident memory of one command of the host, a whole process, against
// a ceiling.
struct MemoryFigure {
    std::string key;
    std::string label;
    std::string note;
    Samples peakKiB;
    double targetMiB = 24;  // highest median allowed
    double MedianMiB() const { return peakKiB.Median() / 1024; }
    bool Met() const { return MedianMiB() <= targetMiB; }
};

// Runs both sides `repeat` times, alternating which goes first, after
// `prepare` and a sync so that neither pays for the other's dirty pages.
void RunPairs(Figure& figure, int repeat, const std::function<void()>& prepare, const std::function<void()>& library,
              const std::function<void()>& limit);

}  // namespace velkaro_bench

/*
 * Collects timed samples and reduces them to medians and ratios. RunPairs adds one value to each
 * side per round, so equal indexes in the two sample lists belong to the same round, which
 * RatioSpread relies on.
 */
#include "Measure.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace velkaro_bench {

void Fail(const std::string& what) {
    std::fprintf(stderr, "velkaro-bench: %s\n", what.c_str());
    // exit does not unwind the stack: local Session and Fd objects are not destroyed, and the
    // clean-up at the end of a benchmark is not reached.
    std::exit(1);
}

double Samples::Median() const {
    // Sorts a copy, because the order of values pairs the rounds. Needs at least one value; {4, 1,
    // 2, 3} gives (2 + 3) / 2 = 2.5.
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double Samples::Min() const { return *std::min_element(values.begin(), values.end()); }
double Samples::Max() const { return *std::max_element(values.begin(), values.end()); }

std::pair<double, double> Figure::RatioSpread() const {
    double low = 1e300, high = 0;
    for (std::size_t i = 0; i < library.values.size(); ++i) {
        // Library times {2, 3} against limit times {2, 2} give a spread of 1.0 to 1.5.
        double r = library.values[i] / limit.values[i];
        low = std::min(low, r);
        high = std::max(high, r);
    }
    return {low, high};
}

void RunPairs(Figure& figure, int repeat, const std::function<void()>& prepare, const std::function<void()>& library,
              const std::function<void()>& limit) {
    for (int round = 0; round < repeat; ++round) {
        auto one = [&](const std::function<void()>& work, Samples& into) {
            // Preparation and sync stay outside the timed call.
            prepare();
            ::sync();
            into.values.push_back(Seconds(work));
        };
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

}  // namespace velkaro_bench

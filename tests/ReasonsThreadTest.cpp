// The last failure is per instance and per thread: threads failing at once on
// one instance, and instances on one thread, never see each other's.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

using Velkaro::FailureReason;

class ReasonsThreadTest : public ConnectedDeviceTest {};

TEST_F(ReasonsThreadTest, ThreadsFailingAtOnceEachSeeTheirOwn) {
    PutDeviceFile("/f", Pattern(10));
    sim.SetLogging(false);  // many calls; only the answers matter here
    constexpr std::size_t kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string mine = "/missing-" + std::to_string(t);
            for (int round = 0; round < kRounds && problems[t].empty(); ++round) {
                // Even threads probe a missing path, odd ones a file as a directory.
                const bool even = t % 2 == 0;
                const bool result = even ? velkaro.FileExists(mine) : velkaro.IsDirectory("/f");
                std::optional<Velkaro::SFailure> failure = velkaro.LastFailure();
                if (result || !failure) {
                    problems[t] = "no failure recorded";
                } else if (failure->Operation != (even ? "FileExists" : "IsDirectory") ||
                           failure->Path != (even ? mine : "/f") ||
                           failure->Reason != (even ? FailureReason::NotFound : FailureReason::NotADirectory)) {
                    problems[t] = "saw " + failure->Text();
                }
                // A success in between leaves the record alone.
                if (!velkaro.FileExists("/f")) problems[t] = "a probe of an existing file failed";
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
    // This thread failed nothing.
    EXPECT_FALSE(velkaro.LastFailure().has_value());
}

TEST_F(ReasonsThreadTest, ATraceHookRunsOnTheCallingThreads) {
    PutDeviceFile("/f", Pattern(10));
    std::mutex mutex;
    std::vector<std::thread::id> callers;
    Velkaro::CVelkaro::SetDeviceCallTraceHook([&](std::string_view, std::uint32_t) {
        std::lock_guard lock(mutex);
        callers.push_back(std::this_thread::get_id());
    });
    std::thread::id other;
    std::thread worker([&] {
        other = std::this_thread::get_id();
        EXPECT_TRUE(velkaro.FileExists("/f"));
    });
    worker.join();
    EXPECT_TRUE(velkaro.FileExists("/f"));
    Velkaro::CVelkaro::SetDeviceCallTraceHook(nullptr);
    std::lock_guard lock(mutex);
    // Two calls each (open, close): the worker's, then this thread's.
    const std::vector<std::thread::id> expected = {other, other, std::this_thread::get_id(),
                                                   std::this_thread::get_id()};
    EXPECT_EQ(callers, expected);
}

}  // namespace
}  // namespace velkaro_test

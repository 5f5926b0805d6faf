// Close-down from every place a host may call it: inside a progress or
// device-connected listener, while a listener on another thread works, again
// after a step failed, and right after the session came up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

using Velkaro::CVelkaro;
using Velkaro::FileCopyInfo;

constexpr std::uint32_t kChunk = 1'024'000;
constexpr std::uint32_t kSize = 3 * kChunk + 5;  // three whole chunks and a remainder
const std::vector<std::uint8_t> kDeviceFile = Pattern(kSize, 31);

// Ends the process when the scope it guards has not finished within the
// limit: a deadlocked test then fails instead of hanging, and the stuck
// thread cannot hang the tear-down either.
class DeadlockGuard {
public:
    explicit DeadlockGuard(std::string what, std::chrono::seconds limit = std::chrono::seconds(60))
        : watcher_([this, what = std::move(what), limit] {
              std::unique_lock lock(mutex_);
              if (finished_.wait_for(lock, limit, [this] { return done_; })) return;
              std::fprintf(stderr, "DEADLOCK: %s did not finish within %lld s\n", what.c_str(),
                           static_cast<long long>(limit.count()));
              std::fflush(stderr);
              std::_Exit(3);
          }) {}
    ~DeadlockGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
        watcher_.join();
    }
    DeadlockGuard(const DeadlockGuard&) = delete;
    DeadlockGuard& operator=(const DeadlockGuard&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread watcher_;
};

// Waits (up to 20 s) for the held notification threads to reach `count` returns.
std::size_t WaitForReturns(const SimDevice& sim, std::size_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sim.NotificationsReturned() < count && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return sim.NotificationsReturned();
}

class CloseDownTest : public SimulatedDeviceTest {
protected:
    bool Download(CVelkaro& instance, const std::string& name = "f") {
        return instance.GetFile("/dir/f", local / name);
    }
    // The session closed by the last close-down: nothing reaches the device.
    void ExpectClosed() {
        sim.ClearLog();
        EXPECT_FALSE(velkaro.IsDirectory("/"));
        EXPECT_FALSE(velkaro.CloseDown()) << "a close-down after a successful one";
        EXPECT_EQ(sim.CallCount(), 0u);
        ExpectNothingLeftOpen();
    }
};

TEST_F(CloseDownTest, FromAProgressListenerItStopsTheDownloadAndCanBeRepeated) {
    DeadlockGuard guard("a close-down from a progress listener");
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    PutDeviceFile("/dir/f", kDeviceFile);
    sim.ClearLog();

    std::vector<bool> insideResults;
    bool usableInside = false;
    Velkaro::CopyProgressIndicationEventHandler closer([&](std::uint32_t, std::uint32_t) {
        insideResults.push_back(velkaro.CloseDown());
        usableInside = velkaro.IsDirectory("/");  // nothing was closed
    });
    velkaro.add_OnCopyProgressIndicationEvent(closer);
    EXPECT_FALSE(Download(velkaro)) << "a download stopped by a close-down reported success";
    velkaro.remove_OnCopyProgressIndicationEvent(closer);

    EXPECT_EQ(insideResults, std::vector<bool>{false}) << "the download went on after the first chunk";
    EXPECT_TRUE(usableInside);
    EXPECT_EQ(sim.CallCount("AFCFileRefRead"), 1u);
    EXPECT_EQ(sim.CallCount("AFCConnectionClose"), 0u);
    EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{}) << "a partial or temporary file stayed";
    ExpectNothingLeftOpen();

    // The request ended with the operation it stopped: the next one runs whole.
    EXPECT_TRUE(Download(velkaro));
    EXPECT_EQ(ReadBytes(local / "f"), kDeviceFile);

    sim.ClearLog();
    EXPECT_TRUE(velkaro.CloseDown());
    EXPECT_EQ(sim.CallCount("AFCConnectionClose"), 1u);
    EXPECT_EQ(sim.CallCount("AMDeviceDisconnect"), 1u);
    ExpectClosed();
}

TEST_F(CloseDownTest, FromARangeReadsSinkItStopsTheReadBeforeItsNextPart) {
    DeadlockGuard guard("a close-down from the sink of a range read");
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    PutDeviceFile("/dir/f", kDeviceFile);
    sim.ClearLog();

    std::vector<bool> insideResults;
    std::vector<std::uint8_t> buffer(kChunk);
    std::optional<std::uint64_t> count = velkaro.ReadFileRangeInParts("/dir/f", 0, kSize, buffer.data(), kChunk,
                                                                      [&](const std::uint8_t*, std::uint32_t) {
                                                                          insideResults.push_back(velkaro.CloseDown());
                                                                          return true;
                                                                      });
    EXPECT_FALSE(count.has_value()) << "a read stopped by a close-down reported success";
    EXPECT_EQ(insideResults, std::vector<bool>{false}) << "the read went on after the first part";
    ASSERT_TRUE(velkaro.LastFailure().has_value());
    EXPECT_EQ(velkaro.LastFailure()->Reason, Velkaro::FailureReason::Cancelled);
    EXPECT_EQ(sim.CallCount("AFCFileRefRead"), 1u);
    EXPECT_EQ(sim.CallCount("AFCConnectionClose"), 0u);
    ExpectNothingLeftOpen();

    // The request ended with the read it stopped: the next one runs whole.
    std::vector<std::uint8_t> bytes;
    count = velkaro.ReadFileRangeInParts("/dir/f", 0, kSize, buffer.data(), kChunk,
                                         [&](const std::uint8_t* data, std::uint32_t n) {
                                             bytes.insert(bytes.end(), data, data + n);
                                             return true;
                                         });
    EXPECT_EQ(count, std::optional<std::uint64_t>(kSize));
    EXPECT_EQ(bytes, kDeviceFile);

    EXPECT_TRUE(velkaro.CloseDown());
    ExpectClosed();
}

TEST_F(CloseDownTest, FromAProgressListenerItStopsABatchWithNoFileInPlace) {
    DeadlockGuard guard("a close-down from a progress listener during a batch");
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    PutDeviceFile("/dir/a", Pattern(100, 1));
    PutDeviceFile("/dir/f", kDeviceFile);
    sim.ClearLog();
    // The first file is read whole, the second's first chunk calls the close-down.
    int heard = 0;
    std::vector<bool> insideResults;
    Velkaro::CopyProgressIndicationEventHandler closer([&](std::uint32_t, std::uint32_t) {
        if (++heard == 2) insideResults.push_back(velkaro.CloseDown());
    });
    velkaro.add_OnCopyProgressIndicationEvent(closer);
    const std::vector<Velkaro::DownloadResult> results =
        velkaro.GetFiles({{"/dir/a", local / "a", 100}, {"/dir/f", local / "f", kSize}});
    velkaro.remove_OnCopyProgressIndicationEvent(closer);

    EXPECT_EQ(results, std::vector<Velkaro::DownloadResult>(2, Velkaro::DownloadResult::Failed));
    EXPECT_EQ(insideResults, std::vector<bool>{false});
    EXPECT_EQ(sim.CallCount("AFCFileRefRead"), 2u) << "the batch went on after the close-down";
    EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{}) << "a file or a temporary file stayed";
    ExpectNothingLeftOpen();
    EXPECT_TRUE(velkaro.CloseDown());
    ExpectClosed();
}

// A listener of one instance stops a download of another on the same thread.
TEST_F(CloseDownTest, FromAListenerOfAnotherInstanceItStopsThisThreadsDownload) {
    DeadlockGuard guard("a close-down through another instance");
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    PutDeviceFile("/dir/f", kDeviceFile);
    CVelkaro other;
    std::vector<bool> insideResults;
    Velkaro::CopyProgressIndicationEventHandler closer(
        [&](std::uint32_t, std::uint32_t) { insideResults.push_back(other.CloseDown()); });
    velkaro.add_OnCopyProgressIndicationEvent(closer);
    EXPECT_FALSE(Download(velkaro));
    velkaro.remove_OnCopyProgressIndicationEvent(closer);
    EXPECT_EQ(insideResults, std::vector<bool>{false});
    EXPECT_TRUE(other.CloseDown());
    ExpectClosed();
}

TEST_F(CloseDownTest, FromADeviceConnectedListenerItClosesAsAnywhere) {
    struct Case {
        const char* name;
        bool operateFirst;  // an operation before the close-down, on the library's thread
    };
    const Case cases[] = {{"close-down only", false}, {"operation, then close-down", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeadlockGuard guard(std::string("a close-down from a device-connected listener: ") + c.name);
        sim.Reset();
        const std::size_t returnedBefore = sim.NotificationsReturned();
        std::optional<bool> operated;
        std::optional<bool> closed;
        Velkaro::DeviceConnectedEventHandler closer([&](bool started) {
            if (!started) return;
            if (c.operateFirst) operated = velkaro.IsDirectory("/");
            closed = velkaro.CloseDown();
        });
        CVelkaro::add_OnDeviceConnectedEvent(closer);
        const std::optional<bool> heard = Connect();  // its own listener runs after ours
        CVelkaro::remove_OnDeviceConnectedEvent(closer);

        ASSERT_EQ(heard, std::optional<bool>(true));
        ASSERT_EQ(closed, std::optional<bool>(true));
        if (c.operateFirst) {
            EXPECT_EQ(operated, std::optional<bool>(true));
        }
        EXPECT_EQ(sim.CallCount("AFCConnectionClose"), 1u);
        EXPECT_EQ(sim.CallCount("AMDeviceStopSession"), 1u);
        EXPECT_EQ(sim.CallCount("AMDeviceDisconnect"), 1u);
        EXPECT_EQ(WaitForReturns(sim, returnedBefore + 1), returnedBefore + 1) << "the notification is still held";
        ExpectClosed();
    }
}

// Where shared locks prefer a waiting writer (Windows), a second shared hold
// taken by the listener's thread would queue behind the other thread's
// close-down, which waits for the first: each operation from a listener runs
// under the hold its thread already has.
TEST_F(CloseDownTest, AListenerOperatesWhileAnotherThreadWaitsInCloseDown) {
    struct Case {
        const char* name;
        std::function<bool(CloseDownTest&)> action;  // run by the listener, true when it worked
        bool downloadCompletes;
    };
    const Case cases[] = {
        {"probe", [](CloseDownTest& t) { return t.velkaro.IsDirectory("/dir") && t.velkaro.FileExists("/dir/f"); },
         true},
        {"size and listing",
         [](CloseDownTest& t) {
             auto names = t.velkaro.GetDirectoryListing("/dir", 0);
             return t.velkaro.GetFileSize("/dir/f") == kSize && names == std::vector<std::string>{"f"};
         },
         true},
        {"read into memory",
         [](CloseDownTest& t) {
             std::vector<std::uint8_t> bytes;
             return t.velkaro.ReadFileContent("/dir/f", 10, 100, bytes) &&
                    std::equal(bytes.begin(), bytes.end(), kDeviceFile.begin() + 10) && bytes.size() == 100;
         },
         true},
        {"a nested download",
         [](CloseDownTest& t) {
             CVelkaro nested;
             return nested.GetFile("/dir/f", t.local / "nested") && ReadBytes(t.local / "nested") == kDeviceFile;
         },
         true},
        {"a close-down of its own", [](CloseDownTest& t) { return !t.velkaro.CloseDown(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeadlockGuard guard(std::string("a listener's operation during another thread's close-down: ") + c.name);
        sim.Reset();
        ASSERT_EQ(Connect(), std::optional<bool>(true));
        PutDeviceFile("/dir/f", kDeviceFile);
        std::filesystem::remove(local / "f");
        std::filesystem::remove(local / "nested");

        std::atomic<bool> closing{false};
        std::optional<bool> otherClosed;
        std::thread other;
        bool actionWorked = false;
        int heard = 0;
        Velkaro::CopyProgressIndicationEventHandler listener([&](std::uint32_t, std::uint32_t) {
            if (++heard != 1) return;
            other = std::thread([&] {
                closing = true;
                otherClosed = velkaro.CloseDown();
            });
            while (!closing) std::this_thread::yield();
            // Long enough for the other thread to be waiting for the lock
            // most of the time; the outcome must not depend on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            actionWorked = c.action(*this);
        });
        CVelkaro downloader;
        downloader.add_OnCopyProgressIndicationEvent(listener);
        const bool downloaded = Download(downloader);
        downloader.remove_OnCopyProgressIndicationEvent(listener);
        ASSERT_TRUE(other.joinable());
        other.join();

        EXPECT_TRUE(actionWorked);
        EXPECT_EQ(downloaded, c.downloadCompletes);
        if (c.downloadCompletes) {
            EXPECT_EQ(ReadBytes(local / "f"), kDeviceFile);
        }
        EXPECT_EQ(otherClosed, std::optional<bool>(true)) << "the waiting close-down did not close";
        EXPECT_EQ(sim.CallCount("AFCConnectionClose"), 1u);
        ExpectClosed();
    }
}

// A failed step is where the next close-down starts: steps that worked are
// not repeated, and the notification is held until one finally succeeds.
TEST_F(CloseDownTest, AFailedStepIsRetriedFromThere) {
    struct Case {
        const char* failing;
        int failures;  // close-downs that fail before the faults are cleared
        bool usableBetween;
        std::vector<std::string> retryCalls;
    };
    const Case cases[] = {
        {"AFCConnectionClose", 1, true, {"AFCConnectionClose", "AMDeviceStopSession", "AMDeviceDisconnect"}},
        {"AMDeviceStopSession", 1, false, {"AMDeviceStopSession", "AMDeviceDisconnect"}},
        {"AMDeviceStopSession", 3, false, {"AMDeviceStopSession", "AMDeviceDisconnect"}},
        {"AMDeviceDisconnect", 1, false, {"AMDeviceDisconnect"}},
        {"AMDeviceDisconnect", 2, false, {"AMDeviceDisconnect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " failing " + std::to_string(c.failures) + " time(s)");
        sim.Reset();
        sim.SetLogging(true);
        ASSERT_EQ(Connect(), std::optional<bool>(true));
        const std::size_t returnedBefore = sim.NotificationsReturned();

        sim.FailEntry(c.failing, 1, 1, /*sticky=*/true);
        for (int i = 0; i < c.failures; ++i) {
            sim.ClearLog();
            EXPECT_FALSE(velkaro.CloseDown());
            EXPECT_EQ(sim.CallCount(c.failing), 1u) << "the failed step was not tried again";
            EXPECT_EQ(velkaro.IsDirectory("/"), c.usableBetween);
        }
        EXPECT_EQ(sim.NotificationsReturned(), returnedBefore) << "the hold ended before a close-down succeeded";

        sim.ClearFaults();
        sim.ClearLog();
        EXPECT_TRUE(velkaro.CloseDown());
        std::vector<std::string> calls;
        for (const auto& call : sim.Calls()) calls.emplace_back(call.entry);
        EXPECT_EQ(calls, c.retryCalls);
        EXPECT_EQ(WaitForReturns(sim, returnedBefore + 1), returnedBefore + 1) << "the hold did not end";
        ExpectClosed();
    }
}

// A host that polls until an operation works and then closes down at once
// must get a close-down that closed, every round.
TEST_F(CloseDownTest, RightAfterTheFirstSuccessfulOperationItCloses) {
    constexpr int kRounds = 500;
    DeadlockGuard guard("the close-down rounds", std::chrono::seconds(240));
    events.reset();
    ASSERT_TRUE(velkaro.LoadLibraries(SimDevicePath()));
    sim.SetLogging(false);  // the counts are enough
    const std::size_t returnedBefore = sim.NotificationsReturned();
    int notUp = 0, notClosed = 0, trueWithoutClosing = 0, usableAfter = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(velkaro.StartDeviceNotification());
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool up = false;
        while (!(up = velkaro.IsDirectory("/")) && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        if (!up) {
            ++notUp;
            break;
        }
        sim.ClearLog();
        if (!velkaro.CloseDown())
            ++notClosed;
        else if (sim.CallCount("AFCConnectionClose") != 1 || sim.CallCount("AMDeviceDisconnect") != 1)
            ++trueWithoutClosing;
        if (velkaro.IsDirectory("/") || velkaro.FileExists("/")) ++usableAfter;
    }
    EXPECT_EQ(notUp, 0);
    EXPECT_EQ(notClosed, 0);
    EXPECT_EQ(trueWithoutClosing, 0) << "close-downs that said true and closed nothing";
    EXPECT_EQ(usableAfter, 0) << "rounds whose session stayed usable after the close-down";
    EXPECT_EQ(sim.UsesAfterClose(), 0u);
    EXPECT_EQ(WaitForReturns(sim, returnedBefore + kRounds), returnedBefore + kRounds)
        << "notifications still held after their session closed";
}

}  // namespace
}  // namespace velkaro_test

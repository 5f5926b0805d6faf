// Cancelling a download: from another thread while a chunk is read, from a
// progress listener between chunks, and before the download starts; an
// upload with progress from another thread; both from a signal handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

using Velkaro::FileCopyInfo;
using Progress = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr std::uint32_t kChunk = 1'024'000;
constexpr std::uint32_t kSize = 2 * kChunk + 17;  // two whole chunks and a remainder
const std::vector<std::uint8_t> kDeviceFile = Pattern(kSize, 21);
const std::vector<std::uint8_t> kOldLocal = Pattern(300, 22);

class CancelTest : public ConnectedDeviceTest {
protected:
    void SetUp() override {
        ConnectedDeviceTest::SetUp();
        PutDeviceFile("/dir/f", kDeviceFile);
    }

    bool Download() { return velkaro.GetFile(FileCopyInfo("/dir/f", local.path(), Velkaro::SourceDevice)); }

    // After a cancel: the destination as it was before, no temporary file.
    void ExpectUntouched(bool hadDestination) {
        if (hadDestination) {
            EXPECT_EQ(ReadBytes(local / "f"), kOldLocal);
            EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{"f"});
        } else {
            EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{});
        }
        ExpectNothingLeftOpen();
    }
};

TEST_F(CancelTest, ACancelFromAnotherThreadDuringTheFirstChunkStopsAfterIt) {
    for (bool hadDestination : {true, false}) {
        SCOPED_TRACE(hadDestination ? "over an existing file" : "no file before");
        std::filesystem::remove(local / "f");
        if (hadDestination) WriteBytes(local / "f", kOldLocal);
        sim.ClearLog();
        // The first read is slow enough for the other thread to be heard inside it.
        sim.SetReadDelayMicros(300'000);
        Progress progress;
        Velkaro::CopyProgressIndicationEventHandler recorder(
            [&](std::uint32_t maximum, std::uint32_t current) { progress.emplace_back(maximum, current); });
        velkaro.add_OnCopyProgressIndicationEvent(recorder);

        std::atomic<std::size_t> readsWhenCancelled{0};
        std::thread canceller([&] {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (sim.CallCount("AFCFileRefRead") == 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            velkaro.CancelFileOperation();
            readsWhenCancelled = sim.CallCount("AFCFileRefRead");
        });
        const bool result = Download();
        canceller.join();
        velkaro.remove_OnCopyProgressIndicationEvent(recorder);
        sim.SetReadDelayMicros(0);

        ASSERT_EQ(readsWhenCancelled.load(), 1u) << "the cancel did not come during the first read";
        EXPECT_TRUE(result);
        EXPECT_EQ(sim.CallCount("AFCFileRefRead"), 1u) << "read on after the cancel";
        EXPECT_EQ(progress, (Progress{{kSize, kChunk}})) << "the first chunk was not finished and reported";
        ExpectUntouched(hadDestination);
    }
}

TEST_F(CancelTest, ACancelFromAnotherThreadStopsABatchAndChangesNoDestination) {
    const std::vector<std::string> names = {"a", "b", "c"};
    std::vector<Velkaro::FileDownload> batch;
    for (const std::string& name : names) {
        PutDeviceFile("/dir/" + name, Pattern(100, 30));
        WriteBytes(local / name, kOldLocal);
        batch.push_back({"/dir/" + name, local / name, 100});
    }
    sim.ClearLog();
    // Every round trip slow enough for the other thread to be heard inside one.
    sim.SetCallDelayMicros(100'000);
    std::atomic<std::size_t> opensWhenCancelled{0};
    std::thread canceller([&] {
        // The second file's read: the first file is written, not yet in place.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sim.CallCount("AFCFileRefRead") < 2 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        velkaro.CancelFileOperation();
        opensWhenCancelled = sim.CallCount("AFCFileRefOpen");
    });
    const std::vector<Velkaro::DownloadResult> results = velkaro.GetFiles(batch);
    canceller.join();
    sim.SetCallDelayMicros(0);

    ASSERT_EQ(opensWhenCancelled.load(), 2u) << "the cancel did not come during the second file";
    EXPECT_EQ(results, std::vector<Velkaro::DownloadResult>(3, Velkaro::DownloadResult::Cancelled));
    EXPECT_EQ(sim.CallCount("AFCFileRefOpen"), 2u) << "went on to the next file after the cancel";
    for (const std::string& name : names) EXPECT_EQ(ReadBytes(local / name), kOldLocal) << name;
    EXPECT_EQ(FolderNames(local.path()), names) << "a temporary file was left";
    ExpectNothingLeftOpen();
}

TEST_F(CancelTest, ACancelBetweenChunksSkipsTheRestAndTheRemainder) {
    struct Case {
        std::uint32_t afterEvent;  // progress event during which the listener cancels
        std::size_t reads;
    };
    const Case cases[] = {{1, 1}, {2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cancel at progress event " + std::to_string(c.afterEvent));
        WriteBytes(local / "f", kOldLocal);
        sim.ClearLog();
        std::uint32_t heard = 0;
        Velkaro::CopyProgressIndicationEventHandler canceller([&](std::uint32_t, std::uint32_t) {
            if (++heard == c.afterEvent) velkaro.CancelFileOperation();
        });
        velkaro.add_OnCopyProgressIndicationEvent(canceller);
        EXPECT_TRUE(Download());
        velkaro.remove_OnCopyProgressIndicationEvent(canceller);
        EXPECT_EQ(sim.CallCount("AFCFileRefRead"), c.reads);
        EXPECT_EQ(heard, c.afterEvent);
        ExpectUntouched(true);
    }
}

TEST_F(CancelTest, ACancelBeforeTheDownloadStartsIsCleared) {
    WriteBytes(local / "f", kOldLocal);
    velkaro.CancelFileOperation();
    EXPECT_TRUE(Download());
    EXPECT_EQ(ReadBytes(local / "f"), kDeviceFile);
    EXPECT_EQ(sim.CallCount("AFCFileRefRead"), 3u);  // two chunks, the remainder, which finds the end

    // A download refused for its name clears it too, so the next one runs whole.
    velkaro.CancelFileOperation();
    EXPECT_FALSE(velkaro.GetFile(FileCopyInfo("/dir/..", local.path(), Velkaro::SourceDevice)));
    std::filesystem::remove(local / "f");
    EXPECT_TRUE(Download());
    EXPECT_EQ(ReadBytes(local / "f"), kDeviceFile);
    ExpectNothingLeftOpen();
}

TEST_F(CancelTest, ACancelReachesOnlyItsOwnInstance) {
    Velkaro::CVelkaro other;
    std::uint32_t heard = 0;
    Velkaro::CopyProgressIndicationEventHandler cancelOther([&](std::uint32_t, std::uint32_t) {
        ++heard;
        other.CancelFileOperation();
    });
    velkaro.add_OnCopyProgressIndicationEvent(cancelOther);
    EXPECT_TRUE(Download());
    EXPECT_EQ(heard, 2u);
    EXPECT_EQ(ReadBytes(local / "f"), kDeviceFile);
    ExpectNothingLeftOpen();
}

TEST_F(CancelTest, AnUploadCancelledFromAnotherThreadDuringTheFirstChunkKeepsTheDeviceFile) {
    const std::vector<std::uint8_t> oldDevice = Pattern(700, 23);
    WriteBytes(local / "up", kDeviceFile);
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an existing device file" : "no device file before");
        std::filesystem::remove(DevicePathOnHost("/dir/up"));
        if (existing) PutDeviceFile("/dir/up", oldDevice);
        sim.ClearLog();
        // The first write is slow enough for the other thread to be heard inside it.
        sim.SetWriteDelayMicros(300'000);
        Progress progress;
        Velkaro::CopyProgressIndicationEventHandler recorder(
            [&](std::uint32_t maximum, std::uint32_t current) { progress.emplace_back(maximum, current); });
        velkaro.add_OnCopyProgressIndicationEvent(recorder);

        std::atomic<std::size_t> writesWhenCancelled{0};
        std::thread canceller([&] {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (sim.CallCount("AFCFileRefWrite") == 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            velkaro.CancelFileOperation();
            writesWhenCancelled = sim.CallCount("AFCFileRefWrite");
        });
        const bool result = velkaro.PutFileWithProgress(FileCopyInfo(local / "up", "/dir", Velkaro::SourceLocal));
        canceller.join();
        velkaro.remove_OnCopyProgressIndicationEvent(recorder);
        sim.SetWriteDelayMicros(0);

        ASSERT_EQ(writesWhenCancelled.load(), 1u) << "the cancel did not come during the first write";
        EXPECT_TRUE(result);
        EXPECT_EQ(sim.CallCount("AFCFileRefWrite"), 1u) << "wrote on after the cancel";
        EXPECT_EQ(progress, (Progress{{kSize, kChunk}})) << "the first chunk was not finished and reported";
        if (existing) {
            EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up")), oldDevice);
            EXPECT_EQ(FolderNames(DevicePathOnHost("/dir")), (std::vector<std::string>{"f", "up"}));
        } else {
            EXPECT_EQ(FolderNames(DevicePathOnHost("/dir")), std::vector<std::string>{"f"});
        }
        ExpectNothingLeftOpen();
    }
}

// What a signal handler reaches: CancelFileOperation on an instance it knows.
std::atomic<Velkaro::CVelkaro*> signalTarget{nullptr};
extern "C" void CancelOnSignal(int) {
    if (Velkaro::CVelkaro* target = signalTarget.load()) target->CancelFileOperation();
}

// A handler installed for SIGTERM while it lives; the old one comes back after.
class SignalCancels {
public:
    explicit SignalCancels(Velkaro::CVelkaro& target) {
        signalTarget = &target;
        previous_ = std::signal(SIGTERM, CancelOnSignal);
    }
    ~SignalCancels() {
        std::signal(SIGTERM, previous_);
        signalTarget = nullptr;
    }
    SignalCancels(const SignalCancels&) = delete;
    SignalCancels& operator=(const SignalCancels&) = delete;
    bool installed() const { return previous_ != SIG_ERR; }

private:
    void (*previous_)(int) = SIG_DFL;
};

// The signal is raised on the transfer's own thread, during its first
// progress event; the handler's cancel stops it before the next chunk.
TEST_F(CancelTest, ACancelFromASignalHandlerStopsTransfersBothWays) {
    const std::vector<std::uint8_t> oldDevice = Pattern(700, 24);
    TempFolder sources;  // apart from the download's destination folder
    WriteBytes(sources / "up", kDeviceFile);
    PutDeviceFile("/dir/up", oldDevice);
    struct Case {
        const char* label;
        std::function<bool()> transfer;
        const char* entry;  // the device call of each chunk
        std::function<void()> expectUntouched;
    };
    const Case cases[] = {
        {"download", [&] { return Download(); }, "AFCFileRefRead", [&] { ExpectUntouched(true); }},
        {"upload",
         [&] { return velkaro.PutFileWithProgress(FileCopyInfo(sources / "up", "/dir", Velkaro::SourceLocal)); },
         "AFCFileRefWrite",
         [&] {
             EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up")), oldDevice);
             EXPECT_EQ(FolderNames(DevicePathOnHost("/dir")), (std::vector<std::string>{"f", "up"}));
             ExpectNothingLeftOpen();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Per case: Windows resets a signal to its default once it is delivered.
        SignalCancels handler(velkaro);
        ASSERT_TRUE(handler.installed());
        WriteBytes(local / "f", kOldLocal);
        sim.ClearLog();
        int heard = 0;
        Velkaro::CopyProgressIndicationEventHandler raiser([&](std::uint32_t, std::uint32_t) {
            if (++heard == 1) std::raise(SIGTERM);
        });
        velkaro.add_OnCopyProgressIndicationEvent(raiser);
        EXPECT_TRUE(c.transfer());
        velkaro.remove_OnCopyProgressIndicationEvent(raiser);
        EXPECT_EQ(heard, 1);
        EXPECT_EQ(sim.CallCount(c.entry), 1u) << "went on after the signal";
        c.expectUntouched();
    }
}

}  // namespace
}  // namespace velkaro_test

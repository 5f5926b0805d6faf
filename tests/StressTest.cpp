// Eight host threads share the one connection with mixed operations while
// another download runs and is cancelled. Nothing may be corrupted, left
// open, or sent over a closed connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

using Velkaro::CVelkaro;
using Velkaro::FileCopyInfo;

constexpr int kThreads = 8;
constexpr int kRounds = 6;

class StressTest : public ConnectedDeviceTest {};

// The batch's local side runs on a thread of its own: many files, small and
// of several chunks, a few failing on the device, all land whole or not at all.
TEST_F(StressTest, ABatchOfManyFilesLandsWholeWhileTheNextIsRead) {
    std::vector<Velkaro::FileDownload> batch;
    std::vector<std::vector<std::uint8_t>> bytes;
    for (std::uint32_t i = 0; i < 300; ++i) {
        const std::size_t size = i % 50 == 7 ? 3 * 1'024'000 + i : 100 + i;
        bytes.push_back(Pattern(size, i));
        const std::string name = "f" + std::to_string(i);
        PutDeviceFile("/many/" + name, bytes.back());
        batch.push_back({"/many/" + name, local / name, size});
    }
    // One read fails and two files are gone from the device: those stay out, the rest go on.
    batch[40].source = "/many/gone";
    batch[250].source = "/many/gone";
    sim.FailEntry("AFCFileRefRead", 301);
    const std::vector<Velkaro::DownloadResult> results = velkaro.GetFiles(batch);
    sim.ClearFaults();
    ASSERT_EQ(results.size(), batch.size());
    std::size_t done = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (results[i] == Velkaro::DownloadResult::Done) {
            ++done;
            EXPECT_EQ(ReadBytes(batch[i].destination), bytes[i]) << batch[i].destination;
        } else {
            EXPECT_EQ(results[i], Velkaro::DownloadResult::Failed);
            EXPECT_FALSE(PathExists(batch[i].destination)) << batch[i].destination;
        }
    }
    EXPECT_EQ(done, batch.size() - 3);
    EXPECT_EQ(FolderNames(local.path()).size(), done) << "a temporary file was left";
    ExpectNothingLeftOpen();
}

TEST_F(StressTest, MixedOperationsOnOneConnectionStayConsistent) {
    std::vector<std::vector<std::uint8_t>> sources;
    for (int i = 0; i < kThreads; ++i) {
        sources.push_back(
            Pattern(static_cast<std::size_t>(300'000 + 1'024'000 * (i % 3) + i), static_cast<std::uint32_t>(i + 1)));
        PutDeviceFile("/stress/src" + std::to_string(i), sources.back());
        WriteBytes(local / ("up" + std::to_string(i)),
                   Pattern(static_cast<std::size_t>(200'000 + i), static_cast<std::uint32_t>(100 + i)));
    }
    const std::vector<std::uint8_t> big = Pattern(12 * 1'024'000, 99);
    PutDeviceFile("/stress/big", big);
    WriteBytes(local / "big", Pattern(10, 5));  // must survive the cancelled download
    sim.SetLogging(false);

    std::atomic<int> failures{0};
    auto worker = [&](int id) {
        CVelkaro mine;  // per-instance cancel flag and listeners
        std::minstd_rand random(static_cast<std::uint32_t>(id));
        const std::string me = std::to_string(id);
        const auto& source = sources[static_cast<std::size_t>(id)];
        for (int round = 0; round < kRounds; ++round) {
            auto listing = mine.GetDirectoryListing("/stress", 0);
            if (!listing || listing->size() < static_cast<std::size_t>(kThreads) + 1) ++failures;
            if (!mine.FileExists("/stress/src" + me) || mine.IsDirectory("/stress/src" + me)) ++failures;
            if (mine.GetFileSize64("/stress/src" + me) != source.size()) ++failures;

            std::vector<std::uint8_t> range;
            std::uint32_t offset = static_cast<std::uint32_t>(random() % (source.size() - 4096));
            if (!mine.ReadFileContent("/stress/src" + me, offset, 4096, range) ||
                !std::equal(range.begin(), range.end(), source.begin() + offset))
                ++failures;

            const std::string copy = "copy" + me + "-" + std::to_string(round);
            if (!mine.GetFile("/stress/src" + me, local / copy) || ReadBytes(local / copy) != source) ++failures;
            if (!mine.PutFile(FileCopyInfo(local / ("up" + me), "/stress", Velkaro::SourceLocal))) ++failures;

            const std::string folder = "/stress/d" + me + "-" + std::to_string(round);
            if (!mine.CreateDirectory(folder) || !mine.Delete(folder)) ++failures;
        }
    };

    // The big download pauses after its second chunk until this thread has
    // asked it to stop, so the cancel comes from another thread mid-download.
    CVelkaro canceller;
    std::atomic<bool> twoChunksIn{false};
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> downloadOver{false};
    canceller.add_OnCopyProgressIndicationEvent(
        Velkaro::CopyProgressIndicationEventHandler([&](std::uint32_t, std::uint32_t current) {
            if (current < 2 * 1'024'000 || twoChunksIn.exchange(true)) return;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!cancelRequested.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        }));

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
    bool cancelledResult = false;
    std::thread download([&] {
        cancelledResult = canceller.GetFile("/stress/big", local / "big");
        downloadOver = true;
    });
    while (!twoChunksIn.load() && !downloadOver.load()) std::this_thread::yield();
    EXPECT_TRUE(twoChunksIn.load()) << "the big download ended before its second chunk";
    canceller.CancelFileOperation();
    cancelRequested = true;
    download.join();
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(cancelledResult);
    EXPECT_EQ(ReadBytes(local / "big"), Pattern(10, 5)) << "the cancelled download touched its destination";
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(ReadBytes(DevicePathOnHost("/stress/up" + std::to_string(i))),
                  ReadBytes(local / ("up" + std::to_string(i))));
    }
    for (const std::string& name : FolderNames(local.path())) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    for (const std::string& name : FolderNames(DevicePathOnHost("/stress")))
        EXPECT_EQ(name.find('.'), std::string::npos) << name;
    ExpectNothingLeftOpen();
}

}  // namespace
}  // namespace velkaro_test

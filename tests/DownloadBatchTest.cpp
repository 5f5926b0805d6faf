// Batch downloads through the simulated device: each file keeps the single
// download's promise (its destination changes only to the whole file, and
// only once every file of the batch is written), failures stay with their
// file, a cancel changes no destination, and no temporary file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/LocalFiles.h"
#include "support/Fixtures.h"
#include "support/TestPlatform.h"

namespace velkaro_test {
namespace {

namespace fs = std::filesystem;
using Velkaro::DownloadResult;
using Velkaro::FileDownload;
using Results = std::vector<DownloadResult>;

// The chunk length the cases count on: a file of kChunk + 5 bytes takes two reads, and progress is
// heard after each whole chunk. If the library read in another length, the call counts and
// progress values expected below would no longer hold.
constexpr std::uint32_t kChunk = 1'024'000;
// The second argument, 99, differs from the small numbers Arrange gives the device files, so old
// and new content can be told apart even at equal length, as with the 300-byte /d/c of one case.
const std::vector<std::uint8_t> kOld = Pattern(300, 99);

// Index i means the same file in files, in batch and in the results of GetFiles, and ExpectOutcome
// relies on that. A case may alter entries of batch after Arrange, but must keep their order and
// number if it then calls ExpectOutcome.
class DownloadBatchTest : public ConnectedDeviceTest {
public:  // the cases' lambdas reach these through a reference
    // Device files /d/a, /d/b, /d/c of these sizes; local a, b, c holding kOld.
    void Arrange(const std::vector<std::size_t>& sizes) {
        // Five names, so at most five sizes; a sixth would index past the array.
        const char* names[] = {"a", "b", "c", "d", "e"};
        // Only files is emptied here, while batch is appended to. A case that arranges more than
        // once clears batch itself, or the indices of the two would drift apart.
        files.clear();
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            files.push_back(Pattern(sizes[i], static_cast<std::uint32_t>(i + 1)));
            PutDeviceFile(std::string("/d/") + names[i], files.back());
            // Rewritten on every call, so a round of a loop starts from the old bytes even where
            // the round before replaced them.
            WriteBytes(local / names[i], kOld);
            batch.push_back({std::string("/d/") + names[i], local / names[i], sizes[i], std::nullopt});
        }
    }

    // What each local file holds after results: the device's bytes or the old ones.
    void ExpectOutcome(const Results& results) {
        // An ASSERT, because the loop indexes results by the batch's positions. It leaves only
        // this helper, not the calling case.
        ASSERT_EQ(results.size(), batch.size());
        std::vector<std::string> names;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            SCOPED_TRACE(batch[i].destination);
            // Failed and Cancelled are treated alike: anything but Done must have left the old
            // bytes.
            EXPECT_EQ(ReadBytes(batch[i].destination), results[i] == DownloadResult::Done ? files[i] : kOld);
            names.push_back(fs::path(batch[i].destination).filename().string());
        }
        // The folder listing is compared as a whole, so one extra name fails it. The expected
        // names come from the destinations, which therefore have to be distinct and lie directly
        // in local.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(FolderNames(local.path()), names) << "a temporary file was left";
        ExpectNothingLeftOpen();
    }

    std::vector<std::vector<std::uint8_t>> files;
    std::vector<FileDownload> batch;
};

TEST_F(DownloadBatchTest, DownloadsASmallFileWithThreeDeviceCallsWhenTheSizeIsKnown) {
    Arrange({0, 4096, kChunk + 5});
    // Drops the calls made while connecting and arranging, so the counts below belong to GetFiles
    // alone.
    sim.ClearLog();
    const Results results = velkaro.GetFiles(batch);
    EXPECT_EQ(results, Results(3, DownloadResult::Done));
    ExpectOutcome(results);
    // Open, the reads of the chunk plan (the last finds the end), close;
    // nothing asks the size again.
    EXPECT_EQ(sim.CallCount("AFCFileRefOpen"), 3u);
    // In batch order: the empty file still takes one read, 4096 bytes fit in one, and kChunk + 5
    // takes a full chunk and then the remaining 5 bytes.
    EXPECT_EQ(sim.CallCount("AFCFileRefRead"), 1u + 1u + 2u);
    EXPECT_EQ(sim.CallCount("AFCFileRefClose"), 3u);
    EXPECT_EQ(sim.CallCount("AFCFileInfoOpen"), 0u);
    // The total of 10 equals the sum of the three kinds above, which rules out a call of any other
    // kind.
    EXPECT_EQ(sim.CallCount(), 3u + 4u + 3u);
}

TEST_F(DownloadBatchTest, PairsAskEachSizeAndTakeTheModificationTime) {
    Arrange({10, 20});
    const std::int64_t stamp = 1'234'567'890'123'456'700;
    SetModificationTimeNanos(DevicePathOnHost("/d/b"), stamp);
    sim.ClearLog();
    // The pairs carry no size, so each must be asked for. They name the same destinations as
    // batch, which is why ExpectOutcome still fits.
    const Results results = velkaro.GetFiles({{"/d/a", local / "a"}, {"/d/b", local / "b"}});
    EXPECT_EQ(results, Results(2, DownloadResult::Done));
    ExpectOutcome(results);
    // Counted before the Stat below, so that nothing Stat asks can enter the number.
    EXPECT_EQ(sim.CallCount("AFCFileInfoOpen"), 2u);
    // The device's word for the time, to its precision (whole seconds where
    // the simulated device reads times through std::filesystem on MinGW).
    const std::optional<Velkaro::SFileInfo> info = velkaro.Stat("/d/b");
    ASSERT_TRUE(info && info->ModificationTime);
    // Cutting the stamp to whole seconds loses 123,456,700 ns, which is below the limit of one
    // second.
    EXPECT_LT(std::abs(*info->ModificationTime - stamp), 1'000'000'000);
    // Exact, and against the time the device reports rather than the stamp, since the local file
    // can only get what the device tells.
    EXPECT_EQ(ModificationTimeNanos(local / "b"), *info->ModificationTime);
}

TEST_F(DownloadBatchTest, AGivenModificationTimeIsKeptWithoutAskingTheDevice) {
    Arrange({10});
    // A whole number of seconds, so a file system that keeps no fractions still returns it
    // unchanged and the comparison can be exact.
    const std::int64_t stamp = 1'000'000'000'000'000'000;
    batch[0].modifiedNanos = stamp;
    EXPECT_EQ(velkaro.GetFiles(batch), Results{DownloadResult::Done});
    EXPECT_EQ(ModificationTimeNanos(local / "a"), stamp);
}

TEST_F(DownloadBatchTest, AFailureMidBatchKeepsThatFilesOldBytesAndTheRestGoOn) {
    using Velkaro::FailureReason;
    struct Case {
        const char* what;
        // Runs after Arrange and spoils only the second file, by a fault in the simulated device
        // or by a change to its batch entry.
        std::function<void(DownloadBatchTest&)> arrange;
        FailureReason reason;
        bool local;  // told by the local destination rather than the device path
    };
    const Case cases[] = {
        {"the second file's open fails", [](DownloadBatchTest& t) { t.sim.FailEntry("AFCFileRefOpen", 2); },
         FailureReason::DeviceStatus, false},
        // Reads: a's one, which finds its end, then b's.
        {"the second file's read fails", [](DownloadBatchTest& t) { t.sim.FailEntry("AFCFileRefRead", 2); },
         FailureReason::DeviceStatus, false},
        {"the second file is shorter than its size", [](DownloadBatchTest& t) { t.batch[1].size = 5000; },
         FailureReason::SizeMismatch, false},
        {"the second file goes on past its size", [](DownloadBatchTest& t) { t.batch[1].size = 3000; },
         FailureReason::SizeMismatch, false},
        {"the second file is missing", [](DownloadBatchTest& t) { t.batch[1].source = "/d/missing"; },
         FailureReason::NotFound, false},
        {"the second file's folder is missing",
         [](DownloadBatchTest& t) {
             // Built with the platform's separator because the failure's path is later compared
             // with this string exactly.
             t.batch[1].destination = t.local / ("absent" + std::string(1, Velkaro::platform::LocalSeparator()) + "b");
         },
         FailureReason::NotFound, true},
        {"the second file's size is unreadable",
         [](DownloadBatchTest& t) {
             // Without a size the device has to be asked. The other two files keep theirs, so the
             // first AFCFileInfoOpen is the second file's.
             t.batch[1].size.reset();
             t.sim.FailEntry("AFCFileInfoOpen", 1);
         },
         FailureReason::DeviceStatus, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        batch.clear();
        // The middle file really has 4000 bytes, so the declared 5000 is too many and 3000 too
        // few; both must end as a size mismatch.
        Arrange({100, 4000, 200});
        c.arrange(*this);
        const Results results = velkaro.GetFiles(batch);
        // A fault that was set but not used up must not reach the next round.
        sim.ClearFaults();
        EXPECT_EQ(results, (Results{DownloadResult::Done, DownloadResult::Failed, DownloadResult::Done}));
        // The file that failed tells why, from whichever side it failed on.
        const std::optional<Velkaro::SFailure> failure = velkaro.LastFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->Operation, "GetFiles");
        EXPECT_EQ(failure->Reason, c.reason) << failure->Text();
        EXPECT_EQ(failure->Local, c.local) << failure->Text();
        if (c.local) {
            EXPECT_EQ(failure->Path, batch[1].destination) << failure->Text();
        }
        // ExpectOutcome reads each destination, and the one in the absent folder does not exist.
        // The file b in local was never written to in that round, so it stands in for it.
        if (batch[1].destination != local / "b") batch[1].destination = local / "b";  // still the old bytes
        ExpectOutcome(results);
    }
}

TEST_F(DownloadBatchTest, EachFailedFileTellsItsOwnReason) {
    using Velkaro::FailureReason;
    Arrange({100, 200, 300, 400});
    batch[1].source = "/d/missing";
    const std::string absent = local / ("absent" + std::string(1, Velkaro::platform::LocalSeparator()) + "c");
    batch[2].destination = absent;
    batch[3].size = 5000;
    std::vector<Velkaro::SFailure> failures;
    // This overload also lists the failures, without entries for files that succeeded: failures[0]
    // belongs to batch[1], failures[1] to batch[2] and failures[2] to batch[3].
    const Results results = velkaro.GetFiles(batch, failures);
    EXPECT_EQ(results,
              (Results{DownloadResult::Done, DownloadResult::Failed, DownloadResult::Failed, DownloadResult::Failed}));
    // The path is the source when the device side failed and the destination when the local side
    // did.
    struct Told {
        FailureReason reason;
        bool local;
        std::string path;
    };
    const Told expected[] = {
        {FailureReason::NotFound, false, "/d/missing"},
        {FailureReason::NotFound, true, absent},
        {FailureReason::SizeMismatch, false, "/d/d"},
    };
    ASSERT_EQ(failures.size(), std::size(expected));
    for (std::size_t i = 0; i < failures.size(); ++i) {
        SCOPED_TRACE(failures[i].Text());
        EXPECT_EQ(failures[i].Operation, "GetFiles");
        EXPECT_EQ(failures[i].Reason, expected[i].reason);
        EXPECT_EQ(failures[i].Local, expected[i].local);
        EXPECT_EQ(failures[i].Path, expected[i].path);
    }
    const std::optional<Velkaro::SFailure> last = velkaro.LastFailure();
    ASSERT_TRUE(last.has_value());
    // The last failure is that of the latest failed file in the batch; the two before it were
    // NotFound, so the reason tells them apart.
    EXPECT_EQ(last->Reason, FailureReason::SizeMismatch) << last->Text();
    batch[2].destination = local / "c";  // still the old bytes
    ExpectOutcome(results);
}

TEST_F(DownloadBatchTest, NoDestinationChangesBeforeEveryFileIsWritten) {
    Arrange({50, kChunk + 1, 60});
    std::vector<std::vector<std::uint8_t>> seen;
    // The second file's first chunk: the first file is written but not yet in place.
    Velkaro::CopyProgressIndicationEventHandler look(
        [&](std::uint32_t, std::uint32_t) { seen.push_back(ReadBytes(local / "a")); });
    // The handler holds references to locals of this case, so it has to be removed before they go
    // out of scope.
    velkaro.add_OnCopyProgressIndicationEvent(look);
    const Results results = velkaro.GetFiles(batch);
    velkaro.remove_OnCopyProgressIndicationEvent(look);
    EXPECT_EQ(results, Results(3, DownloadResult::Done));
    ASSERT_EQ(seen.size(), 3u);  // one event per whole chunk: a, b's first, c
    // Holds even at the third event, when a and b have been fetched completely and c's bytes have
    // arrived.
    for (const auto& bytes : seen) EXPECT_EQ(bytes, kOld);
    ExpectOutcome(results);
}

TEST_F(DownloadBatchTest, ProgressCountsTheBytesOfTheWholeBatch) {
    Arrange({50, kChunk + 1, 60});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> heard;
    Velkaro::CopyProgressIndicationEventHandler record(
        [&](std::uint32_t maximum, std::uint32_t current) { heard.emplace_back(maximum, current); });
    velkaro.add_OnCopyProgressIndicationEvent(record);
    velkaro.GetFiles(batch);
    velkaro.remove_OnCopyProgressIndicationEvent(record);
    // The total is 1,024,111. The events stand at 50, then 1,024,050, then the total: b's last
    // single byte raises no event of its own and first shows up in the one for c.
    const std::uint32_t total = 50 + kChunk + 1 + 60;
    EXPECT_EQ(heard, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                         {total, 50}, {total, 50 + kChunk}, {total, total}}));
}

TEST_F(DownloadBatchTest, ACancelChangesNoDestinationAndLeavesNoTemporaryFile) {
    // Cancelled after the first event of each of the batch's files in turn.
    for (int at = 1; at <= 3; ++at) {
        SCOPED_TRACE("cancelled at event " + std::to_string(at));
        batch.clear();
        Arrange({50, kChunk + 1, 60});
        int heard = 0;
        Velkaro::CopyProgressIndicationEventHandler cancel([&](std::uint32_t, std::uint32_t) {
            // Called from inside the event, so GetFiles is still running. The equality makes it
            // happen once per round.
            if (++heard == at) velkaro.CancelFileOperation();
        });
        velkaro.add_OnCopyProgressIndicationEvent(cancel);
        const Results results = velkaro.GetFiles(batch);
        velkaro.remove_OnCopyProgressIndicationEvent(cancel);
        EXPECT_EQ(results, Results(3, DownloadResult::Cancelled));
        ExpectOutcome(results);
    }
}

TEST_F(DownloadBatchTest, ACancelBeforeTheBatchIsForgotten) {
    Arrange({10});
    // Nothing is running here, so the request must not carry over into the GetFiles that follows.
    velkaro.CancelFileOperation();
    EXPECT_EQ(velkaro.GetFiles(batch), Results{DownloadResult::Done});
}

TEST_F(DownloadBatchTest, AFullLocalDiskFailsOnlyTheFileThatMeetsIt) {
    Arrange({100, 5000, 200});
    Results results;
    {
        // Of 100, 5000 and 200 bytes only the middle one exceeds 1000. The limit lives for this
        // block alone, so the checks after it run without it.
        LocalWriteLimit limit(1000);
        if (!limit.Active()) GTEST_SKIP() << "this platform cannot limit the size of local files";
        results = velkaro.GetFiles(batch);
    }
    EXPECT_EQ(results, (Results{DownloadResult::Done, DownloadResult::Failed, DownloadResult::Done}));
    ExpectOutcome(results);
}

TEST_F(DownloadBatchTest, TwoFilesForOneDestinationLeaveTheLaterOne) {
    Arrange({10, 20});
    // ExpectOutcome does not fit from here on: it would look for the first file's bytes in a
    // destination that the second has replaced.
    batch[1].destination = batch[0].destination;
    const Results results = velkaro.GetFiles(batch);
    EXPECT_EQ(results, Results(2, DownloadResult::Done));
    EXPECT_EQ(ReadBytes(local / "a"), files[1]);
    // The local b is no longer a destination but still lies there from Arrange.
    EXPECT_EQ(FolderNames(local.path()), (std::vector<std::string>{"a", "b"}));
}

// Folders are published side by side; within one, in the batch's order.
TEST_F(DownloadBatchTest, FilesOfManyFoldersLandAndOfTwoForOneDestinationTheLaterStays) {
    constexpr int kFolders = 8;
    constexpr int kPerFolder = 3;
    std::map<std::string, std::vector<std::uint8_t>> expected;
    auto in = [&](const std::string& folder, const std::string& name) {
        return local / (folder + std::string(1, Velkaro::platform::LocalSeparator()) + name);
    };
    // The file number is the outer loop, so the batch runs d0/x0, d1/x0 up to d7/x0 and then
    // d0/x1. Files of one folder are never neighbours, and their order must survive the grouping
    // by folder.
    for (int i = 0; i < kPerFolder; ++i) {
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = "d" + std::to_string(f);
            const std::string name = "x" + std::to_string(i);
            if (i == 0) fs::create_directories(local / folder);
            // Length and second argument are unique to each file: folder 2, file 1 gives 121 bytes
            // and 7. A file that landed in the wrong place would therefore show.
            const std::vector<std::uint8_t> bytes =
                Pattern(100 + static_cast<std::size_t>(f * 10 + i), static_cast<std::uint32_t>(f * kPerFolder + i));
            PutDeviceFile("/m/" + folder + "/" + name, bytes);
            batch.push_back({"/m/" + folder + "/" + name, in(folder, name), bytes.size(), std::nullopt});
            expected[folder + "/" + name] = bytes;
        }
    }
    // Later in the batch, each folder's last file again, for its first file's destination.
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = "d" + std::to_string(f);
        const std::string last = "x" + std::to_string(kPerFolder - 1);
        // For d0 this sends the 102 bytes of x2 to x0, which an earlier entry fills with 100
        // bytes. The batch grows from 24 to 32 entries, and all of them must report Done, the
        // replaced ones too.
        batch.push_back(
            {"/m/" + folder + "/" + last, in(folder, "x0"), expected[folder + "/" + last].size(), std::nullopt});
        expected[folder + "/x0"] = expected[folder + "/" + last];
    }
    EXPECT_EQ(velkaro.GetFiles(batch), Results(batch.size(), DownloadResult::Done));
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = "d" + std::to_string(f);
        // Three names although four entries went to each folder, since the fourth shares x0.
        EXPECT_EQ(FolderNames(local / folder), (std::vector<std::string>{"x0", "x1", "x2"})) << folder;
        for (int i = 0; i < kPerFolder; ++i) {
            const std::string name = folder + "/x" + std::to_string(i);
            EXPECT_EQ(ReadBytes(in(folder, "x" + std::to_string(i))), expected[name]) << name;
        }
    }
    // Called directly because this case fills batch without files, so ExpectOutcome cannot be
    // used.
    ExpectNothingLeftOpen();
}

TEST_F(DownloadBatchTest, AnEmptyBatchDoesNothing) {
    sim.ClearLog();
    EXPECT_EQ(velkaro.GetFiles(std::vector<FileDownload>{}), Results{});
    EXPECT_EQ(sim.CallCount(), 0u);
}

}  // namespace
}  // namespace velkaro_test

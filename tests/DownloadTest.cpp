// Downloads through the simulated device: the chunk plan as the device sees
// it, progress, short reads, and every way a download can fail without
// touching the destination or leaving a temporary file behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/LocalFiles.h"
#include "support/Fixtures.h"
#include "support/TestPlatform.h"
#include "text/Utf8.h"

namespace velkaro_test {
namespace {

namespace fs = std::filesystem;
using Velkaro::FileCopyInfo;
using Progress = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr std::uint32_t kChunk = 1'024'000;
// The byte more than is left that the last read of a download asks for: coming
// short by it is the end of the file.
constexpr std::uint64_t kEnd = 1;
const std::vector<std::uint8_t> kOldLocal = Pattern(300, 99);

class DownloadTest : public ConnectedDeviceTest {
protected:
    void SetUp() override {
        ConnectedDeviceTest::SetUp();
        velkaro.add_OnCopyProgressIndicationEvent(recorder_);
    }

    // Bytes asked by each read of the device file, in order.
    std::vector<std::uint64_t> ReadsAsked() const {
        std::vector<std::uint64_t> asked;
        for (const auto& call : sim.CallsOf("AFCFileRefRead")) asked.push_back(call.size);
        return asked;
    }

    bool Download(const std::string& devicePath) {
        return velkaro.GetFile(FileCopyInfo(devicePath, local.path(), Velkaro::SourceDevice));
    }

    // A failed download: the old destination as it was, nothing else in the folder.
    void ExpectDestinationKept(const std::string& name) {
        EXPECT_EQ(ReadBytes(local / name), kOldLocal);
        EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{name});
        ExpectNothingLeftOpen();
    }

    Progress progress;

private:
    Velkaro::CopyProgressIndicationEventHandler recorder_{
        [this](std::uint32_t maximum, std::uint32_t current) { progress.emplace_back(maximum, current); }};
};

TEST_F(DownloadTest, FollowsTheChunkPlanAndReportsProgressAfterEachWholeChunk) {
    struct Case {
        std::uint32_t size;
        std::vector<std::uint64_t> reads;
        Progress progress;
    };
    // The last read asks for one byte more than is left: coming short by it
    // is the end of the file.
    const Case cases[] = {
        {0, {kEnd}, {}},
        {1, {1 + kEnd}, {{1, 1}}},
        {kChunk - 1, {kChunk - 1 + kEnd}, {{kChunk - 1, kChunk - 1}}},
        {kChunk, {kChunk + kEnd}, {{kChunk, kChunk}}},
        // No event after the remainder: the last one stops short of the size.
        {kChunk + 1, {kChunk, 1 + kEnd}, {{kChunk + 1, kChunk}}},
        {2 * kChunk + 17, {kChunk, kChunk, 17 + kEnd}, {{2 * kChunk + 17, kChunk}, {2 * kChunk + 17, 2 * kChunk}}},
        {3 * kChunk,
         {kChunk, kChunk, kChunk + kEnd},
         {{3 * kChunk, kChunk}, {3 * kChunk, 2 * kChunk}, {3 * kChunk, 3 * kChunk}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const std::vector<std::uint8_t> bytes = Pattern(c.size, c.size + 1);
        PutDeviceFile("/dir/f.bin", bytes);
        fs::remove(local / "f.bin");
        sim.ClearLog();
        progress.clear();

        EXPECT_TRUE(Download("/dir/f.bin"));
        EXPECT_EQ(ReadBytes(local / "f.bin"), bytes);
        EXPECT_EQ(ReadsAsked(), c.reads);
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{"f.bin"});
        ExpectNothingLeftOpen();
    }
}

TEST_F(DownloadTest, TheTwoPathFormWritesExactlyTheGivenDestination) {
    const std::vector<std::uint8_t> bytes = Pattern(kChunk + 5);
    PutDeviceFile("/dir/source.bin", bytes);
    EXPECT_TRUE(velkaro.GetFile("/dir/source.bin", local / "other name"));
    EXPECT_EQ(ReadBytes(local / "other name"), bytes);
    EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{"other name"});
    ExpectNothingLeftOpen();
}

// The temporary file beside a long destination takes a shortened name, cut
// between characters.
TEST_F(DownloadTest, TheTemporaryNameOfALongNameIsCutBetweenCharacters) {
    std::string name = "a";
    for (int i = 0; i < 60; ++i) name += "\xC3\xA9";  // é, two bytes, the cut at 100 falls inside one
    name += ".bin";
    const std::optional<std::string> destination = LocalSpelling(local / name);
    ASSERT_TRUE(destination.has_value());
    PutDeviceFile("/dir/f", Pattern(2 * kChunk));
    std::vector<std::string> seen;
    Velkaro::CopyProgressIndicationEventHandler look([&](std::uint32_t, std::uint32_t) {
        if (seen.empty()) seen = FolderNames(local.path());
    });
    velkaro.add_OnCopyProgressIndicationEvent(look);
    EXPECT_TRUE(velkaro.GetFile("/dir/f", *destination));
    velkaro.remove_OnCopyProgressIndicationEvent(look);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(Velkaro::text::IsUtf8(seen[0])) << seen[0];
    EXPECT_TRUE(seen[0].starts_with("." + name.substr(0, 99) + ".")) << seen[0];
    EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{name});
}

TEST_F(DownloadTest, ReplacesAnExistingDestinationWhole) {
    const std::vector<std::uint8_t> bytes = Pattern(2 * kChunk + 17);
    PutDeviceFile("/dir/f", bytes);
    WriteBytes(local / "f", Pattern(3 * kChunk, 5));  // longer than the new content
    EXPECT_TRUE(Download("/dir/f"));
    EXPECT_EQ(ReadBytes(local / "f"), bytes);
    EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{"f"});
}

TEST_F(DownloadTest, ShortReadsAreCompletedAndProgressCountsBytesWritten) {
    struct Case {
        std::uint32_t size;
        std::uint32_t cap;
        std::vector<std::uint64_t> reads;
        Progress progress;
    };
    // A device that came short once may do so anywhere: its end is always
    // asked for with a read of its own.
    const Case cases[] = {
        {5000, 3000, {5000 + kEnd, 2000 + kEnd, kEnd}, {{5000, 5000}}},
        {kChunk + 1,
         300'000,
         {kChunk, kChunk - 300'000, kChunk - 600'000, kChunk - 900'000, 1 + kEnd, kEnd},
         {{kChunk + 1, kChunk}}},
        {2 * kChunk + 17,
         kChunk - 1,
         {kChunk, 1, kChunk, 1, 17 + kEnd, kEnd},
         {{2 * kChunk + 17, kChunk}, {2 * kChunk + 17, 2 * kChunk}}},
        {40, 16, {40 + kEnd, 24 + kEnd, 8 + kEnd, kEnd}, {{40, 40}}},
        // Short only at the end, where it is the end.
        {5000, 5000, {5000 + kEnd}, {{5000, 5000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", at most " + std::to_string(c.cap) + " a read");
        const std::vector<std::uint8_t> bytes = Pattern(c.size, c.cap);
        PutDeviceFile("/f", bytes);
        fs::remove(local / "f");
        sim.ClearLog();
        sim.SetReadCap(c.cap);
        progress.clear();

        EXPECT_TRUE(Download("/f"));
        EXPECT_EQ(ReadBytes(local / "f"), bytes);
        EXPECT_EQ(ReadsAsked(), c.reads);
        EXPECT_EQ(progress, c.progress);
        ExpectNothingLeftOpen();
    }
}

TEST_F(DownloadTest, TheEndOfTheFileBeforeItsSizeFails) {
    // The device claims more than it holds: a read then delivers 0 bytes.
    struct Case {
        std::uint32_t actual;
        const char* claimed;
    };
    const Case cases[] = {
        {100, "5000"}, {0, "1"}, {kChunk - 1, "1024000"}, {kChunk + 5, "2048000"}, {2 * kChunk, "2048017"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.actual) + " bytes claimed as " + c.claimed);
        PutDeviceFile("/f", Pattern(c.actual));
        WriteBytes(local / "f", kOldLocal);
        sim.SetRawSize(std::string(c.claimed));
        EXPECT_FALSE(Download("/f"));
        sim.ClearRawSize();
        ExpectDestinationKept("f");
    }
}

TEST_F(DownloadTest, DataBeyondTheSizeFailsAndKeepsTheDestination) {
    // The device understates the size: the planned reads all succeed, and
    // only the read that should find the end of the file finds more.
    struct Case {
        std::uint32_t actual;
        std::uint32_t lie;  // st_size is this much below the data
    };
    const Case cases[] = {
        {2'000'000, 2'000'000 - 999}, {100, 100}, {1, 1}, {kChunk, 1}, {kChunk + 5, 5}, {2 * kChunk + 17, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.actual) + " bytes claimed as " + std::to_string(c.actual - c.lie));
        PutDeviceFile("/f", Pattern(c.actual));
        sim.SetRawSize(std::to_string(c.actual - c.lie));
        fs::remove(local / "f");
        EXPECT_FALSE(Download("/f"));
        EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{}) << "a file came of a failed download";
        WriteBytes(local / "f", kOldLocal);
        EXPECT_FALSE(Download("/f"));
        sim.ClearRawSize();
        ExpectDestinationKept("f");
    }
}

TEST_F(DownloadTest, AnUnreadableSizeFailsWithoutCreatingAFile) {
    PutDeviceFile("/f", Pattern(4000));
    for (const std::optional<std::string>& raw :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("size")}) {
        SCOPED_TRACE(raw ? "st_size \"" + *raw + "\"" : "no st_size");
        sim.SetRawSize(raw);
        sim.ClearLog();
        EXPECT_FALSE(Download("/f"));
        EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{});
        EXPECT_EQ(sim.CallCount("AFCFileRefRead"), 0u);
        ExpectNothingLeftOpen();
    }
}

TEST_F(DownloadTest, WhatIsNoDeviceFileFailsAndWritesNothing) {
    MakeDeviceFolder("/dir/folder");
    for (const char* source : {"/dir/missing", "/dir/folder", "/nowhere/f", "/"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(velkaro.GetFile(source, local / "out"));
        EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{});
        ExpectNothingLeftOpen();
    }
}

TEST_F(DownloadTest, AFailingDeviceStepLeavesTheDestinationAsItWas) {
    struct Case {
        const char* entry;
        std::uint32_t nth;
    };
    // Three reads: two whole chunks and the remainder.
    const Case cases[] = {
        {"AFCFileRefOpen", 1}, {"AFCFileInfoOpen", 1}, {"AFCKeyValueRead", 1},
        {"AFCFileRefRead", 1}, {"AFCFileRefRead", 2},  {"AFCFileRefRead", 3},
    };
    const std::vector<std::uint8_t> bytes = Pattern(2 * kChunk + 17);
    PutDeviceFile("/dir/f", bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " call " + std::to_string(c.nth));
        WriteBytes(local / "f", kOldLocal);
        sim.FailEntry(c.entry, c.nth);
        EXPECT_FALSE(Download("/dir/f"));
        sim.ClearFaults();
        ExpectDestinationKept("f");
    }
}

TEST_F(DownloadTest, AFailingDeviceCloseAfterTheLastReadChangesNothing) {
    const std::vector<std::uint8_t> bytes = Pattern(kChunk + 9);
    PutDeviceFile("/f", bytes);
    sim.FailEntry("AFCFileRefClose", 1);
    EXPECT_TRUE(Download("/f"));
    EXPECT_EQ(ReadBytes(local / "f"), bytes);
    ExpectNothingLeftOpen();
}

TEST_F(DownloadTest, AFullLocalDiskFailsAndKeepsTheDestination) {
    // The temporary file meets the limit: before its first byte, inside a
    // whole chunk, and at the very last byte of the remainder.
    const std::vector<std::uint8_t> bytes = Pattern(2 * kChunk + 17);
    PutDeviceFile("/f", bytes);
    for (std::uint64_t room : {std::uint64_t{0}, std::uint64_t{1'500'000}, std::uint64_t{2 * kChunk + 16}}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        WriteBytes(local / "f", kOldLocal);
        bool downloaded = true;
        {
            LocalWriteLimit limit(room);
            if (!limit.Active()) GTEST_SKIP() << "this platform cannot limit the size of local files";
            downloaded = Download("/f");
        }
        EXPECT_FALSE(downloaded);
        ExpectDestinationKept("f");
    }
}

TEST_F(DownloadTest, AMissingDestinationFolderFailsWithoutTouchingTheDevice) {
    PutDeviceFile("/f", Pattern(10));
    EXPECT_FALSE(velkaro.GetFile(FileCopyInfo("/f", local / "absent", Velkaro::SourceDevice)));
    EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{});
    ExpectNothingLeftOpen();
}

TEST_F(DownloadTest, ADestinationThatIsAFolderIsNotReplaced) {
    PutDeviceFile("/f", Pattern(10));
    fs::create_directory(local / "f");
    WriteBytes(local / "f" + Velkaro::platform::LocalSeparator() + "inside", kOldLocal);
    EXPECT_FALSE(Download("/f"));
    EXPECT_TRUE(fs::is_directory(local / "f"));
    EXPECT_EQ(FolderNames(local / "f"), std::vector<std::string>{"inside"});
    EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{"f"});
    ExpectNothingLeftOpen();
}

TEST_F(DownloadTest, ADestinationWithoutAFileNameFails) {
    PutDeviceFile("/f", Pattern(10));
    EXPECT_FALSE(velkaro.GetFile("/f", local.path() + Velkaro::platform::LocalSeparator()));
    EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{});
    ExpectNothingLeftOpen();
}

TEST_F(DownloadTest, ADeviceNameIsOnlyUsedWhenItIsASafeLocalFileName) {
    // `windows`: refused only where local names follow Windows rules; elsewhere
    // such a name is an ordinary file name and downloads.
    struct Case {
        std::string name;
        bool refused;
        bool windows;
    };
    const Case cases[] = {
        {"", true, false},
        {".", true, false},
        {"..", true, false},
        {"a\x01"
         "b",
         true, false},
        {"a\nb", true, false},
        {"\x1f", true, false},
        {"a\x7f", true, false},
        {"..\\x", true, true},
        {"a\\b", true, true},
        {"a:b", true, true},
        {"a<b", true, true},
        {"a>b", true, true},
        {"a\"b", true, true},
        {"a|b", true, true},
        {"a?b", true, true},
        {"a*b", true, true},
        {"x.", true, true},
        {"x ", true, true},
        {"CON", true, true},
        {"con", true, true},
        {"nul.txt", true, true},
        {"Aux", true, true},
        {"PRN.tar.gz", true, true},
        {"COM1", true, true},
        {"lpt9.log", true, true},
        {"COM10", false, false},
        {"console", false, false},
        {".hidden", false, false},
        {"a b", false, false},
        {"LPT0", true, true},
        {"COM0.txt", true, true},
        {"com\xC2\xB9", true, true},
        {"LPT\xC2\xB3.log", true, true},
        {"CONIN$", true, true},
        {"conout$.txt", true, true},
        {"COM\xC2\xB9"
         "0",
         false, false},
        {"x..y", false, false},
    };
    const bool windowsRules = Velkaro::platform::WindowsFileNames();
    const std::string into = local / "into";
    for (const Case& c : cases) {
        const bool refused = c.refused && (!c.windows || windowsRules);
        SCOPED_TRACE("name \"" + c.name + "\"" + (refused ? " refused" : " accepted"));
        fs::remove_all(into);
        fs::create_directory(into);
        // Which names the simulated device holds is its own business (it
        // refuses some that are Windows-unsafe); ordinary names it must hold.
        bool deviceHolds = false;
        if (!refused) {
            if (c.name.find_first_of("\\:") == std::string::npos) PutDeviceFile("/dir/" + c.name, Pattern(64));
            deviceHolds = velkaro.FileExists("/dir/" + c.name);
            if (!c.windows) {
                EXPECT_TRUE(deviceHolds);
            }
        }
        sim.ClearLog();

        const bool downloaded = velkaro.GetFile(FileCopyInfo("/dir/" + c.name, into, Velkaro::SourceDevice));
        EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{"into"});
        if (refused) {
            EXPECT_FALSE(downloaded);
            EXPECT_EQ(FolderNames(into), std::vector<std::string>{});
            EXPECT_EQ(sim.CallCount(), 0u) << "the device was asked before the name was checked";
        } else if (!deviceHolds) {
            // Accepted: the device is asked, and refuses.
            EXPECT_EQ(sim.CallCount("AFCFileRefOpen"), 1u);
            EXPECT_EQ(FolderNames(into), std::vector<std::string>{});
        } else {
            EXPECT_TRUE(downloaded);
            EXPECT_EQ(FolderNames(into), std::vector<std::string>{c.name});
            EXPECT_EQ(ReadBytes(into + Velkaro::platform::LocalSeparator() + c.name), Pattern(64));
        }
        ExpectNothingLeftOpen();
    }
}

// A replaced file's permissions pass to the new one, and the temporary file
// is never more open than that, not even while the data arrives.
TEST_F(DownloadTest, TheReplacementTakesThePermissionsOfTheFileItReplaces) {
    struct Case {
        std::string label;
        std::function<void(const std::string&)> arrange;
    };
    std::vector<Case> cases = {{"private", MakePrivate}};
    if (!Velkaro::platform::WindowsFileNames()) {
        for (unsigned bits : {0600u, 0640u, 0604u, 0444u, 0755u, 0666u, 0000u}) {
            cases.push_back({"mode " + std::to_string(bits), [bits](const std::string& path) {
                                 fs::permissions(HostPath(path), static_cast<fs::perms>(bits),
                                                 fs::perm_options::replace);
                             }});
        }
    }
    // More than a chunk: a progress event comes while the temporary file is there.
    PutDeviceFile("/f", Pattern(kChunk + 10, 4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string destination = local / "f";
        fs::remove(HostPath(destination));
        WriteBytes(destination, kOldLocal);
        c.arrange(destination);
        const std::string before = PermissionsOf(destination);

        std::vector<std::string> temporary;
        Velkaro::CopyProgressIndicationEventHandler look([&](std::uint32_t, std::uint32_t) {
            for (const std::string& name : FolderNames(local.path())) {
                if (name != "f") temporary.push_back(PermissionsOf(local / name));
            }
        });
        velkaro.add_OnCopyProgressIndicationEvent(look);
        const bool downloaded = Download("/f");
        velkaro.remove_OnCopyProgressIndicationEvent(look);

        ASSERT_TRUE(downloaded);
        EXPECT_EQ(ReadBytes(destination), Pattern(kChunk + 10, 4));
        EXPECT_EQ(PermissionsOf(destination), before);
        EXPECT_EQ(temporary, std::vector<std::string>{before});
        EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{"f"});
    }
    ExpectNothingLeftOpen();
}

TEST_F(DownloadTest, ANewFileGetsTheDefaultPermissions) {
    WriteBytes(local / "made here", Pattern(3));
    PutDeviceFile("/f", Pattern(10));
    ASSERT_TRUE(Download("/f"));
    EXPECT_EQ(PermissionsOf(local / "f"), PermissionsOf(local / "made here"));
}

TEST_F(DownloadTest, TheLocalFileTakesTheDeviceFilesModificationTime) {
    // A whole number of 100 ns ticks, so that Windows keeps it exactly.
    const auto stamp = std::chrono::sys_days(std::chrono::year(2009) / 2 / 13) + std::chrono::hours(23) +
                       std::chrono::minutes(31) + std::chrono::seconds(30) + std::chrono::nanoseconds(123'456'700);
    const auto fileStamp =
        std::chrono::time_point_cast<std::chrono::file_clock::duration>(std::chrono::file_clock::from_sys(stamp));
    for (std::uint32_t size : {0u, 10u, kChunk + 3}) {
        SCOPED_TRACE("size " + std::to_string(size));
        PutDeviceFile("/f", Pattern(size));
        fs::last_write_time(DevicePathOnHost("/f"), fileStamp);
        ASSERT_TRUE(Download("/f"));
        // Some standard libraries read times in whole seconds only; compare
        // like with like, and make sure the stamp was not simply "now".
        const auto deviceTime = fs::last_write_time(DevicePathOnHost("/f"));
        EXPECT_LT(std::chrono::abs(deviceTime - fileStamp), std::chrono::seconds(1));
        EXPECT_EQ(fs::last_write_time(local / "f"), deviceTime);
    }
}

TEST_F(DownloadTest, ProgressArrivesOnTheCallingThreadBeforeGetFileReturns) {
    PutDeviceFile("/f", Pattern(2 * kChunk + 5));
    std::vector<std::thread::id> threads;
    bool returned = false;
    Velkaro::CopyProgressIndicationEventHandler where([&](std::uint32_t, std::uint32_t) {
        EXPECT_FALSE(returned);
        threads.push_back(std::this_thread::get_id());
    });
    velkaro.add_OnCopyProgressIndicationEvent(where);
    ASSERT_TRUE(Download("/f"));
    returned = true;
    EXPECT_EQ(threads, std::vector<std::thread::id>(2, std::this_thread::get_id()));
}

// A progress listener that throws ends the download as a failure: the
// destination stays, no temporary file is left, nothing stays open, and one
// line on standard output tells what was thrown.
TEST_F(DownloadTest, AThrowingProgressListenerFailsTheDownloadAndKeepsTheDestination) {
    struct Case {
        const char* label;
        std::function<void()> raise;
        std::string line;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("listener failed"); },
         "std::runtime_error: listener failed at Velkaro::CVelkaro::GetFile\n"},
        {"an int", [] { throw 42; }, "unknown failure:  at Velkaro::CVelkaro::GetFile\n"},
    };
    PutDeviceFile("/f", Pattern(2 * kChunk + 5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(local / "f", kOldLocal);
        sim.ClearLog();
        progress.clear();
        Velkaro::CopyProgressIndicationEventHandler thrower([&](std::uint32_t, std::uint32_t) { c.raise(); });
        velkaro.add_OnCopyProgressIndicationEvent(thrower);  // after the fixture's recorder
        ::testing::internal::CaptureStdout();
        const bool downloaded = Download("/f");
        const std::string printed = ::testing::internal::GetCapturedStdout();
        velkaro.remove_OnCopyProgressIndicationEvent(thrower);

        EXPECT_FALSE(downloaded);
        EXPECT_EQ(printed, c.line);
        EXPECT_EQ(progress, (Progress{{2 * kChunk + 5, kChunk}})) << "the listener before it heard the event";
        EXPECT_EQ(ReadsAsked(), std::vector<std::uint64_t>{kChunk}) << "read on after the listener threw";
        ExpectDestinationKept("f");
    }
    ASSERT_TRUE(Download("/f"));
    EXPECT_EQ(ReadBytes(local / "f"), ReadBytes(DevicePathOnHost("/f")));
}

TEST_F(DownloadTest, ProgressGoesToEachListenerInOrderUntilItIsRemoved) {
    PutDeviceFile("/f", Pattern(kChunk));
    std::vector<std::string> heard;
    Velkaro::CopyProgressIndicationEventHandler first([&](std::uint32_t, std::uint32_t) { heard.push_back("first"); });
    Velkaro::CopyProgressIndicationEventHandler second(
        [&](std::uint32_t, std::uint32_t) { heard.push_back("second"); });
    velkaro.add_OnCopyProgressIndicationEvent(first);
    velkaro.add_OnCopyProgressIndicationEvent(second);
    ASSERT_TRUE(Download("/f"));
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));

    heard.clear();
    velkaro.remove_OnCopyProgressIndicationEvent(first);
    ASSERT_TRUE(Download("/f"));
    EXPECT_EQ(heard, std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace velkaro_test

// Uploads through the simulated device: the chunk writes as the device sees
// them, replacing a device file without ever losing it, and refusing what
// must not reach the device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/LocalFiles.h"
#include "support/Fixtures.h"
#include "transfer/Transfer.h"
#include "support/TestPlatform.h"
#include "text/Utf8.h"

namespace velkaro_test {
namespace {

namespace fs = std::filesystem;
using Velkaro::FileCopyInfo;
using Progress = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr std::uint32_t kChunk = 1'024'000;
const std::vector<std::uint8_t> kOldDevice = Pattern(5000, 77);

class UploadTest : public ConnectedDeviceTest {
protected:
    void SetUp() override {
        ConnectedDeviceTest::SetUp();
        MakeDeviceFolder("/dir");
    }

    bool Upload(const std::string& localName, const std::string& deviceFolder = "/dir") {
        return velkaro.PutFile(FileCopyInfo(local / localName, deviceFolder, Velkaro::SourceLocal));
    }
    bool UploadWithProgress(const std::string& localName) {
        return velkaro.PutFileWithProgress(FileCopyInfo(local / localName, "/dir", Velkaro::SourceLocal));
    }

    // After an upload that did not complete: the device file as it was
    // (or none), no temporary file beside it, nothing open.
    void ExpectDeviceFileKept(bool existing) {
        if (existing) {
            EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), kOldDevice);
            EXPECT_EQ(DeviceNames(), std::vector<std::string>{"up.bin"});
        } else {
            EXPECT_EQ(DeviceNames(), std::vector<std::string>{});
        }
        ExpectNothingLeftOpen();
    }

    std::vector<std::uint64_t> WritesMade() const {
        std::vector<std::uint64_t> sizes;
        for (const auto& call : sim.CallsOf("AFCFileRefWrite")) sizes.push_back(call.size);
        return sizes;
    }

    std::vector<std::string> DeviceNames(const std::string& devicePath = "/dir") const {
        return FolderNames(DevicePathOnHost(devicePath));
    }
};

TEST_F(UploadTest, WritesTheChunkPlanAndArrivesWhole) {
    struct Case {
        std::uint32_t size;
        std::vector<std::uint64_t> writes;
    };
    const Case cases[] = {
        {0, {0}},  // one write of nothing, as the device expects a write per open
        {1, {1}},
        {kChunk - 1, {kChunk - 1}},
        {kChunk, {kChunk}},
        {kChunk + 1, {kChunk, 1}},
        {2 * kChunk + 17, {kChunk, kChunk, 17}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const std::vector<std::uint8_t> bytes = Pattern(c.size, c.size + 3);
        WriteBytes(local / "up.bin", bytes);
        fs::remove(DevicePathOnHost("/dir/up.bin"));
        sim.ClearLog();

        EXPECT_TRUE(Upload("up.bin"));
        EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), bytes);
        EXPECT_EQ(WritesMade(), c.writes);
        EXPECT_EQ(DeviceNames(), std::vector<std::string>{"up.bin"});
        EXPECT_EQ(ReadBytes(local / "up.bin"), bytes) << "the source changed";
        ExpectNothingLeftOpen();
    }
}

TEST_F(UploadTest, ReplacesAnExistingDeviceFile) {
    for (std::uint32_t size : {0u, 10u, 2 * kChunk + 17}) {
        SCOPED_TRACE("size " + std::to_string(size));
        PutDeviceFile("/dir/up.bin", kOldDevice);
        const std::vector<std::uint8_t> bytes = Pattern(size, 4);
        WriteBytes(local / "up.bin", bytes);
        EXPECT_TRUE(Upload("up.bin"));
        EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), bytes);
        EXPECT_EQ(DeviceNames(), std::vector<std::string>{"up.bin"});
        ExpectNothingLeftOpen();
    }
}

TEST_F(UploadTest, AFailureKeepsTheOldDeviceFileAndRemovesTheNewOne) {
    struct Case {
        const char* entry;
        std::uint32_t nth;
        bool sticky;
    };
    // Three writes (two whole chunks and the remainder), then the close and
    // the rename; with every rename refused the old file cannot step aside either.
    const Case cases[] = {
        {"AFCDirectoryOpen", 1, false}, {"AFCFileRefOpen", 1, false},  {"AFCFileRefWrite", 1, false},
        {"AFCFileRefWrite", 2, false},  {"AFCFileRefWrite", 3, false}, {"AFCFileRefClose", 1, false},
        {"AFCRenamePath", 1, true},
    };
    WriteBytes(local / "up.bin", Pattern(2 * kChunk + 17, 6));
    for (bool existing : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.entry) + (c.sticky ? " every call from " : " call ") + std::to_string(c.nth) +
                         (existing ? ", replacing a file" : ", new file"));
            fs::remove(DevicePathOnHost("/dir/up.bin"));
            if (existing) PutDeviceFile("/dir/up.bin", kOldDevice);
            sim.FailEntry(c.entry, c.nth, 1, c.sticky);
            EXPECT_FALSE(Upload("up.bin"));
            sim.ClearFaults();
            if (existing) {
                EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), kOldDevice);
                EXPECT_EQ(DeviceNames(), std::vector<std::string>{"up.bin"});
            } else {
                EXPECT_EQ(DeviceNames(), std::vector<std::string>{});
            }
            ExpectNothingLeftOpen();
        }
    }
}

TEST_F(UploadTest, ADeviceThatWillNotRenameOverAFileStillGetsItReplaced) {
    // The first rename, over the old file, is refused; the old one steps aside.
    PutDeviceFile("/dir/up.bin", kOldDevice);
    const std::vector<std::uint8_t> bytes = Pattern(3000, 5);
    WriteBytes(local / "up.bin", bytes);
    sim.FailEntry("AFCRenamePath", 1);
    EXPECT_TRUE(Upload("up.bin"));
    EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), bytes);
    EXPECT_EQ(DeviceNames(), std::vector<std::string>{"up.bin"});
    ExpectNothingLeftOpen();
}

TEST_F(UploadTest, WhatCannotBeUploadedLeavesTheDeviceUntouched) {
    PutDeviceFile("/dir/up.bin", kOldDevice);
    PutDeviceFile("/dir/plain", Pattern(10));
    WriteBytes(local / "up.bin", Pattern(100));
    fs::create_directory(local / "folder");
    struct Case {
        const char* label;
        std::string source;
        std::string destination;
    };
    const std::string sep(1, Velkaro::platform::LocalSeparator());
    const Case cases[] = {
        {"missing local file", local / "absent", "/dir"},
        {"local folder", local / "folder", "/dir"},
        {"local path ending in a separator", local.path() + sep, "/dir"},
        {"local name \".\"", local / ".", "/dir"},
        {"local name \"..\"", local / "folder" + sep + "..", "/dir"},
        {"no separator, no name", "up.bin", "/dir"},
        {"missing device folder", local / "up.bin", "/nowhere"},
        {"device file as the folder", local / "up.bin", "/dir/plain"},
        {"device folder that leaves the root", local / "up.bin", "/.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sim.ClearLog();
        EXPECT_FALSE(velkaro.PutFile(FileCopyInfo(c.source, c.destination, Velkaro::SourceLocal)));
        EXPECT_EQ(sim.CallCount("AFCFileRefOpen"), 0u);
        EXPECT_EQ(sim.CallCount("AFCRemovePath"), 0u);
        EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"plain", "up.bin"}));
        EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), kOldDevice);
        ExpectNothingLeftOpen();
    }
}

// A pipe would keep the upload waiting for a writer, then go up empty.
TEST_F(UploadTest, ALocalSourceThatIsNoRegularFileIsRefusedWithoutWaiting) {
    std::vector<std::string> sources = {NullDevicePath()};
    if (MakeNamedPipe(local / "pipe")) sources.push_back(local / "pipe");
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        sim.ClearLog();
        auto [uploaded, inTime] =
            RunBesidePipe(source, [&] { return velkaro.PutFile(FileCopyInfo(source, "/dir", Velkaro::SourceLocal)); });
        EXPECT_TRUE(inTime) << "the upload waited on its source";
        EXPECT_FALSE(uploaded);
        EXPECT_EQ(sim.CallCount("AFCFileRefOpen"), 0u);
        EXPECT_EQ(DeviceNames(), std::vector<std::string>{});
        ExpectNothingLeftOpen();
    }
}

// Device names are UTF-8, the temporary file's too: a long name is
// shortened for it between characters.
TEST_F(UploadTest, TheTemporaryNameOfALongNameIsCutBetweenCharacters) {
    std::string name = "a";
    for (int i = 0; i < 60; ++i) name += "\xC3\xA9";  // é, two bytes, the cut at 100 falls inside one
    name += ".txt";
    WriteBytes(local / name, Pattern(10, 6));
    const std::optional<std::string> source = LocalSpelling(local / name);
    ASSERT_TRUE(source.has_value());
    ASSERT_TRUE(velkaro.PutFile(FileCopyInfo(*source, "/dir", Velkaro::SourceLocal)));
    const std::vector<VelkaroSimCall> opens = sim.CallsOf("AFCFileRefOpen");
    ASSERT_EQ(opens.size(), 1u);
    const std::string temporary = opens[0].path;
    EXPECT_TRUE(Velkaro::text::IsUtf8(temporary)) << temporary;
    EXPECT_TRUE(temporary.starts_with("/dir/." + name.substr(0, 99) + ".")) << temporary;
    EXPECT_EQ(DeviceNames(), std::vector<std::string>{name});
}

TEST_F(UploadTest, ALocalNameWithADeviceSeparatorIsRefusedOnWindows) {
    // "C:\x\sub/f" is a Windows path whose name, cut at "\", holds a "/".
    if (Velkaro::platform::LocalSeparator() != '\\') GTEST_SKIP() << "only Windows cuts local names at \"\\\"";
    fs::create_directory(local / "sub");
    WriteBytes(local / "sub" + "\\" + "f", Pattern(100));
    MakeDeviceFolder("/dir/sub");
    EXPECT_FALSE(velkaro.PutFile(FileCopyInfo(local / "sub/f", "/dir", Velkaro::SourceLocal)));
    EXPECT_EQ(DeviceNames("/dir/sub"), std::vector<std::string>{});
    EXPECT_EQ(DeviceNames(), std::vector<std::string>{"sub"});
}

TEST_F(UploadTest, RaisesNoProgressAndIgnoresTheCancelFlag) {
    int progressEvents = 0;
    velkaro.add_OnCopyProgressIndicationEvent([&](std::uint32_t, std::uint32_t) { ++progressEvents; });
    const std::vector<std::uint8_t> bytes = Pattern(2 * kChunk + 17);
    WriteBytes(local / "up.bin", bytes);
    velkaro.CancelFileOperation();
    EXPECT_TRUE(Upload("up.bin"));
    EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), bytes);
    EXPECT_EQ(progressEvents, 0);
}

TEST_F(UploadTest, ALocalFileThatShrinksDuringTheUploadFails) {
    // The first write is held back long enough for the file to be cut; the
    // next chunk then cannot be read in full.
    PutDeviceFile("/dir/up.bin", kOldDevice);
    WriteBytes(local / "up.bin", Pattern(3 * kChunk));
    sim.SetWriteDelayMicros(300'000);
    std::atomic<std::size_t> writesBeforeCut{0};
    std::thread cutter([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sim.CallCount("AFCFileRefWrite") == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        fs::resize_file(local / "up.bin", kChunk + 10);
        writesBeforeCut = sim.CallCount("AFCFileRefWrite");
    });
    const bool uploaded = Upload("up.bin");
    cutter.join();
    ASSERT_EQ(writesBeforeCut.load(), 1u) << "the file was not cut during the first write";
    EXPECT_FALSE(uploaded);
    EXPECT_EQ(WritesMade(), std::vector<std::uint64_t>{kChunk}) << "stale buffer bytes written";
    EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), kOldDevice);
    EXPECT_EQ(DeviceNames(), std::vector<std::string>{"up.bin"});
    ExpectNothingLeftOpen();
}

TEST_F(UploadTest, WithProgressEachChunkWrittenIsReportedOnTheCallingThread) {
    struct Case {
        std::uint32_t size;
        Progress events;
    };
    constexpr std::uint32_t kTwoAndAPart = 2 * kChunk + 17;
    const Case cases[] = {
        {0, {}},  // the one write of nothing tells nothing
        {1, {{1, 1}}},
        {kChunk - 1, {{kChunk - 1, kChunk - 1}}},
        {kChunk, {{kChunk, kChunk}}},
        {kChunk + 1, {{kChunk + 1, kChunk}, {kChunk + 1, kChunk + 1}}},
        {kTwoAndAPart, {{kTwoAndAPart, kChunk}, {kTwoAndAPart, 2 * kChunk}, {kTwoAndAPart, kTwoAndAPart}}},
    };
    Progress heard;
    std::vector<std::thread::id> threads;
    std::vector<std::size_t> writesSoFar;
    Velkaro::CopyProgressIndicationEventHandler recorder([&](std::uint32_t maximum, std::uint32_t current) {
        heard.emplace_back(maximum, current);
        threads.push_back(std::this_thread::get_id());
        writesSoFar.push_back(sim.CallCount("AFCFileRefWrite"));
    });
    velkaro.add_OnCopyProgressIndicationEvent(recorder);
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const std::vector<std::uint8_t> bytes = Pattern(c.size, c.size + 9);
        WriteBytes(local / "up.bin", bytes);
        PutDeviceFile("/dir/up.bin", kOldDevice);
        heard.clear();
        threads.clear();
        writesSoFar.clear();
        sim.ClearLog();

        EXPECT_TRUE(UploadWithProgress("up.bin"));
        EXPECT_EQ(heard, c.events);
        EXPECT_EQ(threads, std::vector<std::thread::id>(c.events.size(), std::this_thread::get_id()));
        std::vector<std::size_t> afterEachWrite;
        for (std::size_t i = 1; i <= c.events.size(); ++i) afterEachWrite.push_back(i);
        EXPECT_EQ(writesSoFar, afterEachWrite) << "an event before its chunk was written";
        EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), bytes);
        EXPECT_EQ(DeviceNames(), std::vector<std::string>{"up.bin"});
        ExpectNothingLeftOpen();
    }
}

TEST_F(UploadTest, WithProgressACancelBetweenChunksKeepsTheDeviceFileAndReturnsTrue) {
    struct Case {
        std::uint32_t atEvent;  // progress event during which the listener cancels
        std::size_t writes;
    };
    // Two whole chunks and a part: three writes when nothing stops it.
    const Case cases[] = {{1, 1}, {2, 2}};
    WriteBytes(local / "up.bin", Pattern(2 * kChunk + 17, 8));
    for (bool existing : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("cancel at event " + std::to_string(c.atEvent) +
                         (existing ? ", replacing a file" : ", new file"));
            fs::remove(DevicePathOnHost("/dir/up.bin"));
            if (existing) PutDeviceFile("/dir/up.bin", kOldDevice);
            sim.ClearLog();
            std::uint32_t heard = 0;
            Velkaro::CopyProgressIndicationEventHandler canceller([&](std::uint32_t, std::uint32_t) {
                if (++heard == c.atEvent) velkaro.CancelFileOperation();
            });
            velkaro.add_OnCopyProgressIndicationEvent(canceller);
            EXPECT_TRUE(UploadWithProgress("up.bin"));
            velkaro.remove_OnCopyProgressIndicationEvent(canceller);
            EXPECT_EQ(heard, c.atEvent);
            EXPECT_EQ(WritesMade().size(), c.writes) << "wrote on after the cancel";
            EXPECT_EQ(sim.CallCount("AFCRenamePath"), 0u) << "a cancelled upload took the name";
            ExpectDeviceFileKept(existing);
            std::optional<Velkaro::SFailure> why = velkaro.LastFailure();
            ASSERT_TRUE(why.has_value()) << "a cancel is told where failures are";
            EXPECT_EQ(why->Reason, Velkaro::FailureReason::Cancelled);
            EXPECT_EQ(why->Operation, "PutFileWithProgress");
        }
    }
}

TEST_F(UploadTest, WithProgressACancelBeforeItStartsIsCleared) {
    const std::vector<std::uint8_t> bytes = Pattern(2 * kChunk + 17, 12);
    WriteBytes(local / "up.bin", bytes);
    velkaro.CancelFileOperation();
    EXPECT_TRUE(UploadWithProgress("up.bin"));
    EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), bytes);
    EXPECT_EQ(WritesMade().size(), 3u);

    // One refused for its name clears it too.
    velkaro.CancelFileOperation();
    EXPECT_FALSE(velkaro.PutFileWithProgress(FileCopyInfo(local / "..", "/dir", Velkaro::SourceLocal)));
    fs::remove(DevicePathOnHost("/dir/up.bin"));
    EXPECT_TRUE(UploadWithProgress("up.bin"));
    EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), bytes);
    ExpectNothingLeftOpen();
}

TEST_F(UploadTest, WithProgressAFailingDeviceStepKeepsTheOldDeviceFile) {
    WriteBytes(local / "up.bin", Pattern(2 * kChunk + 17, 6));
    for (const char* entry : {"AFCFileRefWrite", "AFCFileRefClose"}) {
        SCOPED_TRACE(entry);
        PutDeviceFile("/dir/up.bin", kOldDevice);
        sim.FailEntry(entry, 1);
        EXPECT_FALSE(UploadWithProgress("up.bin"));
        sim.ClearFaults();
        ExpectDeviceFileKept(true);
    }
}

// A progress listener that throws ends the upload as a failure: the device
// file stays, the temporary one goes, and nothing stays open.
TEST_F(UploadTest, AThrowingProgressListenerFailsTheUploadAndLeavesNothingBehind) {
    struct Case {
        const char* label;
        std::function<void()> raise;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("listener failed"); }},
        {"an int", [] { throw 42; }},
    };
    WriteBytes(local / "up.bin", Pattern(2 * kChunk + 17, 13));
    for (bool existing : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (existing ? ", replacing a file" : ", new file"));
            fs::remove(DevicePathOnHost("/dir/up.bin"));
            if (existing) PutDeviceFile("/dir/up.bin", kOldDevice);
            sim.ClearLog();
            int after = 0;
            Velkaro::CopyProgressIndicationEventHandler thrower([&](std::uint32_t, std::uint32_t) { c.raise(); });
            Velkaro::CopyProgressIndicationEventHandler later([&](std::uint32_t, std::uint32_t) { ++after; });
            velkaro.add_OnCopyProgressIndicationEvent(thrower);
            velkaro.add_OnCopyProgressIndicationEvent(later);
            EXPECT_FALSE(UploadWithProgress("up.bin"));
            velkaro.remove_OnCopyProgressIndicationEvent(thrower);
            velkaro.remove_OnCopyProgressIndicationEvent(later);
            EXPECT_EQ(after, 0) << "a listener heard the event after the one that threw";
            EXPECT_EQ(WritesMade().size(), 1u) << "wrote on after the listener threw";
            ExpectDeviceFileKept(existing);
        }
    }
    // The instance works on as before.
    EXPECT_TRUE(UploadWithProgress("up.bin"));
    EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/up.bin")), ReadBytes(local / "up.bin"));
}

// The 32-bit rule of progress: both arguments shifted by the fewest bits
// that make the size fit.
TEST(ProgressScale, ShiftsBothArgumentsByTheFewestBitsThatFitTheSize) {
    struct Case {
        std::uint64_t size;
        std::uint64_t value;
        std::uint32_t maximum;
        std::uint32_t current;
    };
    constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;
    const Case cases[] = {
        {0, 0, 0, 0},
        {kChunk, kChunk, kChunk, kChunk},
        {kFourGiB - 1, 12345, 0xFFFFFFFFu, 12345},
        {kFourGiB, kChunk, 0x80000000u, kChunk / 2},
        {2 * kFourGiB - 1, 2 * kFourGiB - 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {2 * kFourGiB, 3, 0x80000000u, 0},
        {5 * kFourGiB + 7, 4 * kFourGiB, static_cast<std::uint32_t>((5 * kFourGiB + 7) >> 3), 0x80000000u},
        {~std::uint64_t{0}, ~std::uint64_t{0}, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", value " + std::to_string(c.value));
        const Velkaro::transfer::ProgressScale scale(c.size);
        EXPECT_EQ(scale(c.size), c.maximum);
        EXPECT_EQ(scale(c.value), c.current);
    }
}

}  // namespace
}  // namespace velkaro_test

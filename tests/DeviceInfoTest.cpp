// Device kind, capacity and free space from the device-information
// dictionary, with raw values set through the simulated device: model and key
// case mixes, blanks and signs around the numbers, and the one failure line
// on standard output for each value that does not parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Velkaro::SDeviceInfo;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t end = text.find('\n');
    while (end != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        end = text.find('\n', start);
    }
    if (start < text.size()) lines.push_back(text.substr(start) + " <no line end>");
    return lines;
}

class DeviceInfoTest : public ConnectedDeviceTest {
protected:
    void TearDown() override {
        ExpectNothingLeftOpen();
        ConnectedDeviceTest::TearDown();
    }

    // GetDeviceInfo over these pairs; `printed` receives what it wrote to stdout.
    std::optional<SDeviceInfo> Read(const Pairs& pairs, std::string& printed) {
        sim.SetDeviceInfo(pairs);
        ::testing::internal::CaptureStdout();
        std::optional<SDeviceInfo> info = velkaro.GetDeviceInfo();
        printed = ::testing::internal::GetCapturedStdout();
        return info;
    }
};

TEST_F(DeviceInfoTest, ModelNamesIPhoneOnlyWhenItSaysIPhone) {
    struct Case {
        const char* model;
        const char* expected;
    };
    const Case cases[] = {
        {"iPhone1,1", "iPhone"}, {"IPHONE", "iPhone"}, {"iphone", "iPhone"}, {"iPhOnE3,1", "iPhone"},
        {"My iPhone", "iPhone"}, {"iPod1,1", "iPod"},  {"IPOD2,1", "iPod"},  {"iPad2,1", "iPod"},
        {"i Phone", "iPod"},     {"iPhon", "iPod"},    {"", "iPod"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        std::string printed;
        auto info = Read({{"Model", c.model}}, printed);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->deviceName, std::optional<std::string>(c.expected));
        EXPECT_EQ(info->DiskSize, 0u);
        EXPECT_EQ(info->FreeDiskSpace, 0u);
        EXPECT_EQ(printed, "");
        ExpectNothingLeftOpen();
    }
}

TEST_F(DeviceInfoTest, KeysMatchInAnyCase) {
    struct Case {
        const char* model;
        const char* total;
        const char* free;
    };
    const Case cases[] = {
        {"Model", "FSTotalBytes", "FSFreeBytes"},
        {"model", "fstotalbytes", "fsfreebytes"},
        {"MODEL", "FSTOTALBYTES", "FSFREEBYTES"},
        {"mOdEl", "fsTotalBYTES", "FsFreeBytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        std::string printed;
        auto info = Read({{c.model, "iPhone2,1"}, {c.total, "16000000000"}, {c.free, "3000000000"}}, printed);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->deviceName, std::optional<std::string>("iPhone"));
        EXPECT_EQ(info->DiskSize, 16000000000u);
        EXPECT_EQ(info->FreeDiskSpace, 3000000000u);
        EXPECT_EQ(printed, "");
        ExpectNothingLeftOpen();
    }
}

TEST_F(DeviceInfoTest, OtherKeysAreIgnored) {
    struct Case {
        const char* label;
        Pairs pairs;
    };
    const Case cases[] = {
        {"no pairs", {}},
        {"unrelated keys", {{"FSBlockSize", "4096"}, {"Name", "iPhone"}}},
        {"near misses", {{"Model ", "iPhone"}, {"FSTotalBytes2", "5"}, {"fs_free_bytes", "5"}, {"st_size", "5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string printed;
        auto info = Read(c.pairs, printed);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->deviceName, std::nullopt);
        EXPECT_EQ(info->DiskSize, 0u);
        EXPECT_EQ(info->FreeDiskSpace, 0u);
        EXPECT_EQ(printed, "");
        ExpectNothingLeftOpen();
    }
}

// Total bytes may carry blanks; free bytes must be bare but may be negative,
// kept as the two's-complement bit pattern. A value that does not parse
// leaves 0 and prints one line.
TEST_F(DeviceInfoTest, CapacityNumbers) {
    struct Case {
        const char* total;
        const char* free;
        std::uint64_t diskSize;
        std::uint64_t freeSpace;
        std::size_t failureLines;
    };
    const Case cases[] = {
        {"1000", "200", 1000, 200, 0},
        {"0", "0", 0, 0, 0},
        {" 1000", "200", 1000, 200, 0},
        {"1000 ", "200", 1000, 200, 0},
        {" \t1000\r\n", "200", 1000, 200, 0},
        {"18446744073709551615", "9223372036854775807", 18446744073709551615u, 9223372036854775807u, 0},
        {"1000", "-1", 1000, 0xFFFFFFFFFFFFFFFFu, 0},
        {"1000", "-200", 1000, 0xFFFFFFFFFFFFFF38u, 0},
        {"1000", "-9223372036854775808", 1000, 0x8000000000000000u, 0},
        {"1000", " 200", 1000, 0, 1},
        {"1000", "200 ", 1000, 0, 1},
        {"1000", "\t200", 1000, 0, 1},
        {"-1000", "200", 0, 200, 1},
        {" -1000 ", "200", 0, 200, 1},
        {"12abc", "12abc", 0, 0, 2},
        {"", "", 0, 0, 2},
        {"18446744073709551616", "9223372036854775808", 0, 0, 2},
        {"1000", "18446744073709551615", 1000, 0, 1},
        {"1000", "-9223372036854775809", 1000, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("total \"") + c.total + "\", free \"" + c.free + "\"");
        std::string printed;
        auto info = Read({{"FSTotalBytes", c.total}, {"FSFreeBytes", c.free}}, printed);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->DiskSize, c.diskSize);
        EXPECT_EQ(info->FreeDiskSpace, c.freeSpace);
        EXPECT_EQ(info->deviceName, std::nullopt);
        EXPECT_EQ(Lines(printed).size(), c.failureLines) << printed;
        ExpectNothingLeftOpen();
    }
}

// After a value that does not parse, the pairs that follow are still read.
TEST_F(DeviceInfoTest, ReadingGoesOnAfterABadValue) {
    std::string printed;
    auto info = Read({{"FSTotalBytes", "lots"}, {"Model", "iPhone1,1"}, {"FSFreeBytes", " 5"}, {"FSTotalBytes", "77"}},
                     printed);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->deviceName, std::optional<std::string>("iPhone"));
    EXPECT_EQ(info->DiskSize, 77u);
    EXPECT_EQ(info->FreeDiskSpace, 0u);
    EXPECT_EQ(Lines(printed).size(), 2u) << printed;
}

TEST_F(DeviceInfoTest, FailureLineNamesKindMessageAndOperation) {
    struct Case {
        const char* key;
        const char* value;
        const char* kind;
    };
    const Case cases[] = {
        {"FSTotalBytes", "12abc", "invalid_argument"},
        {"FSFreeBytes", "12abc", "invalid_argument"},
        {"FSTotalBytes", "18446744073709551616", "out_of_range"},
        {"FSFreeBytes", "9223372036854775808", "out_of_range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        std::string printed;
        ASSERT_TRUE(Read({{c.key, c.value}}, printed).has_value());
        ASSERT_EQ(Lines(printed).size(), 1u) << printed;
        const std::string line = Lines(printed).front();
        EXPECT_NE(line.find(c.kind), std::string::npos) << line;
        EXPECT_NE(line.find(std::string("\"") + c.value + "\""), std::string::npos) << line;
        EXPECT_NE(line.find("CVelkaro::GetDeviceInfo"), std::string::npos) << line;
        ExpectNothingLeftOpen();
    }
}

// The device's text must not break the line apart or reach the terminal raw.
TEST_F(DeviceInfoTest, ControlCharactersInABadValueStayOnOneLine) {
    std::string printed;
    ASSERT_TRUE(Read({{"FSFreeBytes", "12\n34\r\x1b[2J"}}, printed).has_value());
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_EQ(printed.find('\r'), std::string::npos);
    EXPECT_EQ(printed.find('\x1b'), std::string::npos);
}

TEST_F(DeviceInfoTest, ComputedDictionaryDescribesTheRootsFileSystem) {
    sim.RestoreDeviceInfo();
    ::testing::internal::CaptureStdout();
    auto info = velkaro.GetDeviceInfo();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->deviceName, std::optional<std::string>("iPhone"));
    EXPECT_EQ(info->DiskSize, std::filesystem::space(root.path()).capacity);
    EXPECT_GT(info->FreeDiskSpace, 0u);
    EXPECT_LE(info->FreeDiskSpace, info->DiskSize);
}

TEST_F(DeviceInfoTest, DeviceFailuresGiveNoRecordAndCloseTheDictionary) {
    const Pairs pairs = {{"Model", "iPhone1,1"}, {"FSTotalBytes", "1000"}, {"FSFreeBytes", "200"}};
    struct Case {
        const char* entry;
        std::uint32_t nth;
    };
    // A failed read would pass missing fields off as a device with no model and zeros.
    const Case cases[] = {
        {"AFCDeviceInfoOpen", 1}, {"AFCKeyValueRead", 1}, {"AFCKeyValueRead", 3}, {"AFCKeyValueRead", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " call " + std::to_string(c.nth));
        sim.FailEntry(c.entry, c.nth);
        std::string printed;
        EXPECT_EQ(Read(pairs, printed), std::nullopt);
        EXPECT_EQ(printed, "");
        sim.ClearFaults();
        ExpectNothingLeftOpen();
    }
}

TEST_F(DeviceInfoTest, FailingCloseStillGivesTheRecord) {
    sim.FailEntry("AFCKeyValueClose", 1);
    std::string printed;
    auto info = Read({{"Model", "iPod1,1"}, {"FSTotalBytes", "1000"}}, printed);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->deviceName, std::optional<std::string>("iPod"));
    EXPECT_EQ(info->DiskSize, 1000u);
}

TEST_F(DeviceInfoTest, WithoutAConnectionNothingReachesTheDevice) {
    ASSERT_TRUE(velkaro.CloseDown());
    sim.ClearLog();
    EXPECT_EQ(velkaro.GetDeviceInfo(), std::nullopt);
    EXPECT_EQ(sim.CallCount(), 0u);
}

// The partial library lacks AFCDeviceInfoOpen: no record, and no call to the rest.
class DeviceInfoWithoutEntryTest : public SimulatedDeviceTest {};

TEST_F(DeviceInfoWithoutEntryTest, MissingEntryPointGivesNoRecordWithoutCallingTheDevice) {
    SimDevice partial(PartialSimDevicePath());
    partial.Reset();
    partial.SetRoot(root.path());
    ASSERT_TRUE(velkaro.LoadLibraries(PartialSimDevicePath()));
    ASSERT_TRUE(velkaro.StartDeviceNotification());
    ASSERT_EQ(events->WaitFirst(), std::optional<bool>(true));
    partial.ClearLog();
    EXPECT_EQ(velkaro.GetDeviceInfo(), std::nullopt);
    EXPECT_EQ(partial.CallCount(), 0u);
    EXPECT_TRUE(velkaro.IsDirectory("/")) << "the session itself works";
    EXPECT_TRUE(velkaro.CloseDown());
    EXPECT_EQ(partial.OpenHandles(), 0u);
    partial.SetRoot("");
}

}  // namespace
}  // namespace velkaro_test

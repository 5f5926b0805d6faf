// Single-path probes and edits against the simulated device: what each
// reports for files, directories and missing paths, how st_size is read, and
// that nothing is left open or reaches the device without a connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

std::vector<std::string> EntryNames(const std::vector<VelkaroSimCall>& calls) {
    std::vector<std::string> names;
    for (const auto& call : calls) names.emplace_back(call.entry);
    return names;
}

class ProbesTest : public ConnectedDeviceTest {
protected:
    void SetUp() override {
        ConnectedDeviceTest::SetUp();
        if (HasFatalFailure()) return;
        MakeDeviceFolder("/dir/sub");
        MakeDeviceFolder("/empty-dir");
        PutDeviceFile("/empty.bin", {});
        PutDeviceFile("/ten.bin", Pattern(10));
        PutDeviceFile("/dir/file.txt", Pattern(12345));
        PutDeviceFile("/a b/caf\xc3\xa9.txt", Pattern(3));
        sim.ClearLog();
    }
    void TearDown() override {
        ExpectNothingLeftOpen();
        ConnectedDeviceTest::TearDown();
    }
};

TEST_F(ProbesTest, IsDirectoryAndFileExistsTellKindsApart) {
    struct Case {
        const char* path;
        bool directory;
        bool exists;
    };
    const Case cases[] = {
        {"/", true, true},
        {"/dir", true, true},
        {"/dir/", true, true},
        {"/dir/sub", true, true},
        {"/empty-dir", true, true},
        {"/ten.bin", false, true},
        {"/empty.bin", false, true},
        {"/dir/file.txt", false, true},
        {"/a b/caf\xc3\xa9.txt", false, true},
        {"/missing", false, false},
        {"/missing/child", false, false},
        {"/ten.bin/child", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(velkaro.IsDirectory(c.path), c.directory);
        EXPECT_EQ(velkaro.FileExists(c.path), c.exists);
        ExpectNothingLeftOpen();
    }
}

TEST_F(ProbesTest, FileSizeOfRealFiles) {
    struct Case {
        const char* path;
        std::uint32_t size;
        std::optional<std::uint64_t> size64;
    };
    const Case cases[] = {
        {"/ten.bin", 10, 10},
        {"/dir/file.txt", 12345, 12345},
        // An empty file and an unreadable size look alike only in 32 bits.
        {"/empty.bin", 0, 0},
        {"/missing", 0, std::nullopt},
        {"/dir/missing.txt", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(velkaro.GetFileSize(c.path), c.size);
        EXPECT_EQ(velkaro.GetFileSize64(c.path), c.size64);
        ExpectNothingLeftOpen();
    }
}

// The file holds 10 bytes; a raw value that is ignored would show as 10.
TEST_F(ProbesTest, FileSizeParsesRawStSizeStrictly) {
    struct Case {
        const char* label;
        std::optional<std::string> raw;  // nullopt: the key is left out
        std::uint32_t size;
        std::optional<std::uint64_t> size64;
    };
    const Case cases[] = {
        {"digits", "7", 7, 7},
        {"zero", "0", 0, 0},
        {"largest 32-bit", "4294967295", 4294967295u, 4294967295u},
        // Too large for 32 bits: never the low bits (1 and 1 GiB here).
        {"4 GiB + 1", "4294967297", 0, 4294967297u},
        {"5 GiB", "5368709120", 0, 5368709120u},
        {"largest 64-bit", "18446744073709551615", 0, 18446744073709551615u},
        {"past 64 bits", "18446744073709551616", 0, std::nullopt},
        // A "%u" scan would give 4294967295, 12 and 7.
        {"minus one", "-1", 0, std::nullopt},
        {"trailing junk", "12abc", 0, std::nullopt},
        {"leading blank", " 7", 0, std::nullopt},
        {"trailing blank", "7 ", 0, std::nullopt},
        {"plus sign", "+7", 0, std::nullopt},
        {"empty", "", 0, std::nullopt},
        {"no st_size key", std::nullopt, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sim.SetRawSize(c.raw);
        EXPECT_EQ(velkaro.GetFileSize("/ten.bin"), c.size);
        EXPECT_EQ(velkaro.GetFileSize64("/ten.bin"), c.size64);
        ExpectNothingLeftOpen();
    }
}

TEST_F(ProbesTest, DeviceFailuresGiveTheFailureResultAndCloseWhatWasOpened) {
    struct Case {
        const char* entry;
        std::uint32_t nth;
        std::optional<std::uint64_t> size64;
    };
    const Case cases[] = {
        {"AFCFileInfoOpen", 1, std::nullopt},
        // The first read fails before any key: no size, not "no st_size key".
        {"AFCKeyValueRead", 1, std::nullopt},
        // st_ifmt arrives, then the read that would bring st_size fails.
        {"AFCKeyValueRead", 2, std::nullopt},
        // st_size arrived; the size stands although a later read fails.
        {"AFCKeyValueRead", 3, 10},
        // A failing close still releases the dictionary; the size was read.
        {"AFCKeyValueClose", 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " call " + std::to_string(c.nth));
        sim.FailEntry(c.entry, c.nth);
        EXPECT_EQ(velkaro.GetFileSize64("/ten.bin"), c.size64);
        sim.ClearFaults();
        ExpectNothingLeftOpen();
    }
    sim.FailEntry("AFCFileInfoOpen", 1);
    EXPECT_FALSE(velkaro.FileExists("/ten.bin"));
    sim.FailEntry("AFCKeyValueClose", 1);
    EXPECT_TRUE(velkaro.FileExists("/ten.bin")) << "the information opened; the path exists";
}

TEST_F(ProbesTest, CreateDirectoryMakesOnlyNewDirectories) {
    struct Case {
        const char* path;
        bool created;
        bool createCalled;  // false: found existing and never asked to create
        bool directoryAfter;
    };
    const Case cases[] = {
        {"/new", true, true, true},
        {"/dir/sub/deeper", true, true, true},
        {"/dir", false, false, true},
        {"/", false, false, true},
        {"/ten.bin", false, true, false},        // a file has the name
        {"/missing/child", false, true, false},  // no parent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        sim.ClearLog();
        EXPECT_EQ(velkaro.CreateDirectory(c.path), c.created);
        EXPECT_EQ(sim.CallCount("AFCDirectoryCreate"), c.createCalled ? 1u : 0u);
        EXPECT_EQ(velkaro.IsDirectory(c.path), c.directoryAfter);
        ExpectNothingLeftOpen();
    }
    EXPECT_EQ(FolderNames(DevicePathOnHost("/dir")), (std::vector<std::string>{"file.txt", "sub"}));
    EXPECT_EQ(FolderNames(DevicePathOnHost("/dir/sub")), std::vector<std::string>{"deeper"});
    EXPECT_EQ(ReadBytes(DevicePathOnHost("/ten.bin")), Pattern(10)) << "a file was overwritten";
    EXPECT_FALSE(PathExists(DevicePathOnHost("/missing")));
}

TEST_F(ProbesTest, CreateDirectoryOnExistingOneOnlyProbesIt) {
    EXPECT_FALSE(velkaro.CreateDirectory("/dir"));
    EXPECT_EQ(EntryNames(sim.Calls()), (std::vector<std::string>{"AFCDirectoryOpen", "AFCDirectoryClose"}));
}

TEST_F(ProbesTest, CreateDirectoryReportsAFailedCreate) {
    sim.FailEntry("AFCDirectoryCreate", 1);
    EXPECT_FALSE(velkaro.CreateDirectory("/new"));
    EXPECT_FALSE(PathExists(DevicePathOnHost("/new")));
}

TEST_F(ProbesTest, DeleteRemovesFilesAndEmptyDirectoriesOnly) {
    struct Case {
        const char* path;
        bool removed;
    };
    const Case cases[] = {
        {"/ten.bin", true},  {"/empty-dir", true}, {"/dir/sub", true}, {"/dir", false},  // still holds file.txt
        {"/missing", false}, {"/ten.bin", false},                                        // gone already
        {"/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(velkaro.Delete(c.path), c.removed);
        ExpectNothingLeftOpen();
    }
    EXPECT_FALSE(PathExists(DevicePathOnHost("/ten.bin")));
    EXPECT_FALSE(PathExists(DevicePathOnHost("/empty-dir")));
    EXPECT_EQ(FolderNames(DevicePathOnHost("/dir")), std::vector<std::string>{"file.txt"});
    EXPECT_TRUE(PathExists(DevicePathOnHost("/empty.bin")));
}

TEST_F(ProbesTest, DeleteReportsAFailedRemove) {
    sim.FailEntry("AFCRemovePath", 1);
    EXPECT_FALSE(velkaro.Delete("/ten.bin"));
    EXPECT_TRUE(PathExists(DevicePathOnHost("/ten.bin")));
}

// After a close-down, nothing may reach the device library, not even the closed connection.
TEST_F(ProbesTest, WithoutAConnectionNothingReachesTheDevice) {
    ASSERT_TRUE(velkaro.CloseDown());
    sim.ClearLog();
    EXPECT_FALSE(velkaro.IsDirectory("/dir"));
    EXPECT_FALSE(velkaro.FileExists("/ten.bin"));
    EXPECT_EQ(velkaro.GetFileSize("/ten.bin"), 0u);
    EXPECT_EQ(velkaro.GetFileSize64("/ten.bin"), std::nullopt);
    EXPECT_FALSE(velkaro.CreateDirectory("/new"));
    EXPECT_FALSE(velkaro.Delete("/ten.bin"));
    EXPECT_EQ(sim.CallCount(), 0u);
    EXPECT_FALSE(PathExists(DevicePathOnHost("/new")));
    EXPECT_TRUE(PathExists(DevicePathOnHost("/ten.bin")));
}

}  // namespace
}  // namespace velkaro_test

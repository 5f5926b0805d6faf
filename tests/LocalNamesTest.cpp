// Names that cross sides: a device name (UTF-8) becomes a local file name in
// the local code page, and a local name becomes a device name, converted and
// never passed through. On Windows this runs twice: in the ANSI code page of
// the test process (1252 under wine), where names the code page cannot hold
// are refused, and in a process whose manifest makes the code page UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/LocalFiles.h"
#include "support/Fixtures.h"
#include "support/TestPlatform.h"

namespace velkaro_test {
namespace {

using Velkaro::FileCopyInfo;

struct Name {
    std::string utf8;
    bool in1252;  // Windows-1252 holds every character of it
};

const Name kNames[] = {
    {"caf\xC3\xA9 menu.txt", true},
    {"na\xC3\xAFve file.txt", true},
    {"\xC3\x89t\xC3\xA9 \xE2\x82\xAC 5.txt", true},  // the euro sign is 0x80 in 1252
    {"\xE6\x97\xA5\xE6\x9C\xAC.txt", false},         // CJK
    {"\xF0\x9F\x98\x80 smile.txt", false},           // an emoji, outside the basic plane
};

// Whether local paths can spell the name in this process.
bool LocalSideHolds(const Name& name) {
    switch (LocalCodePage()) {
        case 0:      // bytes
        case 65001:  // UTF-8
            return true;
        case 1252:
            return name.in1252;
        default:
            ADD_FAILURE() << "no expectations for code page " << LocalCodePage();
            return false;
    }
}

class LocalNamesTest : public ConnectedDeviceTest {
protected:
    // The local folder as the library takes local paths.
    std::string LocalFolder() const { return LocalSpelling(local.path()).value(); }
};

// The build says which code page a Windows test process must have.
TEST(LocalCodePageTest, IsTheOneTheBuildAskedFor) {
    const char* expected = std::getenv("VELKARO_TEST_CODE_PAGE");
    if (!Velkaro::platform::WindowsFileNames()) {
        EXPECT_EQ(LocalCodePage(), 0u);  // names are bytes
    } else if (!expected) {
        GTEST_SKIP() << "run by hand: the build names no code page";
    } else {
        EXPECT_EQ(LocalCodePage(), static_cast<unsigned>(std::stoul(expected)));
    }
}

TEST_F(LocalNamesTest, GetFileSpellsTheDeviceNameInTheLocalCodePage) {
    for (const Name& name : kNames) {
        SCOPED_TRACE(name.utf8);
        PutDeviceFile("/Notes/" + name.utf8, Pattern(100, 3));
        sim.ClearLog();
        const bool downloaded =
            velkaro.GetFile(FileCopyInfo("/Notes/" + name.utf8, LocalFolder(), Velkaro::SourceDevice));
        if (LocalSideHolds(name)) {
            EXPECT_TRUE(downloaded);
            EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{name.utf8});
            EXPECT_EQ(ReadBytes(local / name.utf8), Pattern(100, 3));
        } else {
            // Refused before the device is asked: no look-alike name, no "?".
            EXPECT_FALSE(downloaded);
            EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{});
            EXPECT_EQ(sim.CallCount(), 0u);
        }
        for (const std::string& left : FolderNames(local.path())) std::filesystem::remove(HostPath(local / left));
    }
    ExpectNothingLeftOpen();
}

TEST_F(LocalNamesTest, PutFileSpellsTheLocalNameInUtf8) {
    MakeDeviceFolder("/Inbox");
    for (const Name& name : kNames) {
        SCOPED_TRACE(name.utf8);
        if (!LocalSideHolds(name)) continue;  // no local path can name it here
        WriteBytes(local / name.utf8, Pattern(200, 5));
        const std::optional<std::string> source = LocalSpelling(local / name.utf8);
        ASSERT_TRUE(source.has_value());
        EXPECT_TRUE(velkaro.PutFile(FileCopyInfo(*source, "/Inbox", Velkaro::SourceLocal)));
        EXPECT_EQ(ReadBytes(DevicePathOnHost("/Inbox/" + name.utf8)), Pattern(200, 5));
        EXPECT_TRUE(velkaro.FileExists("/Inbox/" + name.utf8));
    }
    std::vector<std::string> expected;
    for (const Name& name : kNames) {
        if (LocalSideHolds(name)) expected.push_back(name.utf8);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(DevicePathOnHost("/Inbox")), expected);
    ExpectNothingLeftOpen();
}

// Bytes that are not UTF-8 are no device name: no local spelling, and a
// descriptor's download refuses them before it asks the device.
TEST_F(LocalNamesTest, ADeviceNameThatIsNotUtf8IsRefused) {
    const std::string names[] = {"latin\xE9.txt", "cut\xC3", "\xC0\xAF", "\xED\xA0\x80.txt"};
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_EQ(Velkaro::LocalTextFromDevice(name), std::nullopt);
        EXPECT_EQ(Velkaro::LocalTextFromDevice("/dir/" + name), std::nullopt);
        // Only a host that keeps names as bytes can hold such a file.
        if (!Velkaro::platform::WindowsFileNames()) PutDeviceFile("/" + name, Pattern(10));
        sim.ClearLog();
        EXPECT_FALSE(velkaro.GetFile(FileCopyInfo("/" + name, LocalFolder(), Velkaro::SourceDevice)));
        EXPECT_EQ(sim.CallCount(), 0u);
        EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(Velkaro::LocalTextFromDevice("caf\xC3\xA9"), LocalSpelling("caf\xC3\xA9"));
}

// Nor is a local name that is not UTF-8 where local names are bytes: it is
// refused, with its reason, before the device is asked.
TEST_F(LocalNamesTest, ALocalNameThatIsNotUtf8IsNotSentToTheDevice) {
    if (Velkaro::platform::WindowsFileNames()) GTEST_SKIP() << "local names here are text of the code page";
    MakeDeviceFolder("/Inbox");
    const std::string name = "latin\xE9.txt";
    EXPECT_EQ(Velkaro::DeviceTextFromLocal(name), std::nullopt);
    EXPECT_EQ(Velkaro::DeviceTextFromLocal("/Inbox/" + name), std::nullopt);
    WriteBytes(local / name, Pattern(10));
    sim.ClearLog();
    EXPECT_FALSE(velkaro.PutFile(FileCopyInfo(local / name, "/Inbox", Velkaro::SourceLocal)));
    EXPECT_EQ(sim.CallCount(), 0u);
    const std::optional<Velkaro::SFailure> failure = velkaro.LastFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Reason, Velkaro::FailureReason::UnsafeName) << failure->Text();
    EXPECT_EQ(FolderNames(DevicePathOnHost("/Inbox")), std::vector<std::string>{});
    EXPECT_EQ(Velkaro::DeviceTextFromLocal("caf\xC3\xA9"), std::optional<std::string>("caf\xC3\xA9"));
}

// Both ways through one process: what went down comes back under its name.
TEST_F(LocalNamesTest, ANameMakesTheRoundTripUnchanged) {
    MakeDeviceFolder("/Back");
    for (const Name& name : kNames) {
        SCOPED_TRACE(name.utf8);
        if (!LocalSideHolds(name)) continue;
        PutDeviceFile("/" + name.utf8, Pattern(50, 8));
        ASSERT_TRUE(velkaro.GetFile(FileCopyInfo("/" + name.utf8, LocalFolder(), Velkaro::SourceDevice)));
        ASSERT_TRUE(
            velkaro.PutFile(FileCopyInfo(LocalSpelling(local / name.utf8).value(), "/Back", Velkaro::SourceLocal)));
        EXPECT_EQ(ReadBytes(DevicePathOnHost("/Back/" + name.utf8)), Pattern(50, 8));
    }
    ExpectNothingLeftOpen();
}

}  // namespace
}  // namespace velkaro_test

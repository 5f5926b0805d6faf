// Finding and loading the device library: default path, registry value,
// and what a library lacking entry points leaves in the table.
#include <gtest/gtest.h>

#include "binding/BindingState.h"
#include "support/Fixtures.h"
#include "support/TestPlatform.h"

namespace velkaro_test {
namespace {

using Velkaro::CVelkaro;

class DiscoveryTest : public ::testing::Test {
protected:
    TempFolder scratch;
    DiscoverySetup discovery{scratch.path()};
    CVelkaro velkaro;
};

TEST_F(DiscoveryTest, DefaultPathWinsAndTheRegistryIsNeverRead) {
    discovery.PlaceAtDefaultPath(SimDevicePath());
    discovery.SetRegistryNonText();  // reading it would throw
    EXPECT_TRUE(velkaro.LoadLibraries());
    EXPECT_EQ(velkaro.LibraryPath(), discovery.DefaultPath());
    EXPECT_NE(Velkaro::Api().lpfAFCFileRefOpen, nullptr);
}

TEST_F(DiscoveryTest, RegistryValueNamingAFileLoadsThatFile) {
    discovery.SetRegistryText(SimDevicePath());
    EXPECT_TRUE(velkaro.LoadLibraries());
    EXPECT_EQ(velkaro.LibraryPath(), SimDevicePath());
    EXPECT_NE(Velkaro::Api().lpfAMDeviceNotificationSubscribe, nullptr);
}

TEST_F(DiscoveryTest, NoLibraryFoundGivesFalse) {
    struct Case {
        const char* name;
        void (*arrange)(DiscoverySetup&, const std::string& scratchFolder);
    };
    const Case cases[] = {
        {"value naming no file",
         [](DiscoverySetup& d, const std::string& s) { d.SetRegistryText(s + "/missing.dll"); }},
        {"value naming a folder", [](DiscoverySetup& d, const std::string& s) { d.SetRegistryText(s); }},
        {"empty value", [](DiscoverySetup& d, const std::string&) { d.SetRegistryText(""); }},
        {"absent value", [](DiscoverySetup& d, const std::string&) { d.RemoveRegistryValue(); }},
        {"absent key", [](DiscoverySetup& d, const std::string&) { d.RemoveRegistryKey(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(discovery, scratch.path());
        EXPECT_FALSE(velkaro.LoadLibraries());
    }
}

TEST_F(DiscoveryTest, NonTextRegistryValueRaisesInvalidConversion) {
    discovery.SetRegistryNonText();
    EXPECT_THROW(velkaro.LoadLibraries(), Velkaro::InvalidConversion);
}

TEST_F(DiscoveryTest, SecondCallLoadsAgainAndRefillsTheTable) {
    discovery.SetRegistryText(PartialSimDevicePath());
    ASSERT_TRUE(velkaro.LoadLibraries());
    EXPECT_EQ(Velkaro::Api().lpfAFCFileRefSeek, nullptr);

    discovery.SetRegistryText(SimDevicePath());
    ASSERT_TRUE(velkaro.LoadLibraries());
    EXPECT_EQ(velkaro.LibraryPath(), SimDevicePath());
    EXPECT_NE(Velkaro::Api().lpfAFCFileRefSeek, nullptr);
}

// The partial library is the simulated device without a few exports.
TEST(EntryPointTable, LibraryLackingEntriesLoadsWithThoseEntriesNull) {
    CVelkaro velkaro;
    ASSERT_TRUE(velkaro.LoadLibraries(PartialSimDevicePath()));
    const Velkaro::EntryPointTable& t = Velkaro::Api();
    EXPECT_EQ(t.lpfAFCFileRefSeek, nullptr);
    EXPECT_EQ(t.lpfAFCRenamePath, nullptr);
    EXPECT_EQ(t.lpfAFCDeviceInfoOpen, nullptr);
    EXPECT_NE(t.lpfAFCFileRefOpen, nullptr);
    EXPECT_NE(t.lpfAMDeviceNotificationSubscribe, nullptr);
}

TEST(EntryPointTable, NamesAreTheTwentySixInLookupOrder) {
    const std::vector<std::string> names(std::begin(Velkaro::kEntryPointNames), std::end(Velkaro::kEntryPointNames));
    const std::vector<std::string> expected = {"AMDeviceNotificationSubscribe",
                                               "AMDeviceConnect",
                                               "AMDeviceIsPaired",
                                               "AMDeviceValidatePairing",
                                               "AMDeviceStartSession",
                                               "AMDeviceStartService",
                                               "AFCConnectionOpen",
                                               "AFCDirectoryOpen",
                                               "AFCDirectoryRead",
                                               "AFCDirectoryCreate",
                                               "AFCConnectionClose",
                                               "AMDeviceStopSession",
                                               "AMDeviceDisconnect",
                                               "AMDeviceRelease",
                                               "AFCFileRefOpen",
                                               "AFCFileInfoOpen",
                                               "AFCKeyValueRead",
                                               "AFCKeyValueClose",
                                               "AFCDeviceInfoOpen",
                                               "AFCFileRefClose",
                                               "AFCFileRefRead",
                                               "AFCDirectoryClose",
                                               "AFCRemovePath",
                                               "AFCFileRefWrite",
                                               "AFCRenamePath",
                                               "AFCFileRefSeek"};
    EXPECT_EQ(names, expected);
    static_assert(sizeof(Velkaro::EntryPointTable) == 26 * sizeof(void*));
}

TEST(EntryPointTable, MissingOrUnloadableLibraryGivesFalse) {
    CVelkaro velkaro;
    TempFolder scratch;
    WriteBytes(scratch / "not-a-library.dll", Pattern(64));
    EXPECT_FALSE(velkaro.LoadLibraries(scratch / "absent.dll"));
    EXPECT_FALSE(velkaro.LoadLibraries(""));
    EXPECT_FALSE(velkaro.LoadLibraries(scratch / "not-a-library.dll"));
}

}  // namespace
}  // namespace velkaro_test

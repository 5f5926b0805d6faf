// Directory listing against the simulated device: the device's order, the
// "*" marking of subdirectories, the filters, the paths probed, and no list
// for a directory that does not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

using Names = std::vector<std::string>;

class ListingTest : public ConnectedDeviceTest {
protected:
    void SetUp() override {
        ConnectedDeviceTest::SetUp();
        if (HasFatalFailure()) return;
        MakeDeviceFolder("/Photos/sub");
        MakeDeviceFolder("/Photos/alpha");
        PutDeviceFile("/Photos/zeta.jpg", Pattern(5));
        PutDeviceFile("/Photos/mid.png", Pattern(6));
        MakeDeviceFolder("/empty");
        PutDeviceFile("/file.bin", Pattern(4));
        sim.ClearLog();
    }
    void TearDown() override {
        ExpectNothingLeftOpen();
        ConnectedDeviceTest::TearDown();
    }

    // Paths handed to AFCDirectoryOpen since the log was last cleared.
    Names OpenedPaths() {
        Names paths;
        for (const auto& call : sim.CallsOf("AFCDirectoryOpen")) paths.emplace_back(call.path);
        return paths;
    }
};

// The host folder's order is the host's; raw entries fix the device's order.
TEST_F(ListingTest, KeepsTheDeviceOrderAndSkipsDotEntriesWherever) {
    sim.SetRawListing({"zeta.jpg", "sub", ".", "mid.png", "..", "alpha", "...", ".hidden"});
    EXPECT_EQ(velkaro.GetDirectoryListing("/Photos", 0),
              (Names{"zeta.jpg", "sub*", "mid.png", "alpha*", "...", ".hidden"}));
}

TEST_F(ListingTest, FiltersByTypes) {
    // "star*" is a file whose own name ends in "*" (no host file system allows
    // creating one everywhere, so the device only reports it).
    sim.SetRawListing({"zeta.jpg", "sub", "star*", "alpha", "mid.png"});
    struct Case {
        std::int32_t types;
        Names expected;
    };
    const Case cases[] = {
        {1, {"zeta.jpg", "mid.png"}},
        {2, {"sub*", "star*", "alpha*"}},
        {0, {"zeta.jpg", "sub*", "star*", "alpha*", "mid.png"}},
        {3, {"zeta.jpg", "sub*", "star*", "alpha*", "mid.png"}},
        {-1, {"zeta.jpg", "sub*", "star*", "alpha*", "mid.png"}},
        {INT32_MIN, {"zeta.jpg", "sub*", "star*", "alpha*", "mid.png"}},
        {INT32_MAX, {"zeta.jpg", "sub*", "star*", "alpha*", "mid.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types);
        EXPECT_EQ(velkaro.GetDirectoryListing("/Photos", c.types), c.expected);
        ExpectNothingLeftOpen();
    }
}

TEST_F(ListingTest, RealDirectoryListsEveryEntryOnce) {
    auto listed = velkaro.GetDirectoryListing("/Photos", 0);
    ASSERT_TRUE(listed.has_value());
    std::sort(listed->begin(), listed->end());
    EXPECT_EQ(*listed, (Names{"alpha*", "mid.png", "sub*", "zeta.jpg"}));
}

// One open for the directory, then one probe per entry, every call anew.
TEST_F(ListingTest, ProbesEachEntryUnderTheGivenPath) {
    sim.SetRawListing({"zeta.jpg", "sub"});
    ASSERT_TRUE(velkaro.GetDirectoryListing("/Photos", 0).has_value());
    ASSERT_TRUE(velkaro.GetDirectoryListing("/Photos", 0).has_value());
    EXPECT_EQ(OpenedPaths(), (Names{"/Photos", "/Photos/zeta.jpg", "/Photos/sub",  //
                                    "/Photos", "/Photos/zeta.jpg", "/Photos/sub"}));
}

TEST_F(ListingTest, RootEntriesAreProbedWithTwoSlashes) {
    sim.SetRawListing({"Photos", "file.bin"});
    EXPECT_EQ(velkaro.GetDirectoryListing("/", 0), (Names{"Photos*", "file.bin"}));
    EXPECT_EQ(OpenedPaths(), (Names{"/", "//Photos", "//file.bin"}));
}

TEST_F(ListingTest, StarsAreTrimmedAtTheEndsOnly) {
    sim.SetRawListing({"sub"});
    struct Case {
        const char* dir;
        const char* opened;
        std::optional<Names> expected;
    };
    const Case cases[] = {
        {"/Photos*", "/Photos", Names{"sub*"}},
        {"**/Photos**", "/Photos", Names{"sub*"}},
        {"*/Photos", "/Photos", Names{"sub*"}},
        {"/Pho*tos", "/Pho*tos", std::nullopt},  // a "*" inside stays, and names nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        sim.ClearLog();
        EXPECT_EQ(velkaro.GetDirectoryListing(c.dir, 0), c.expected);
        Names opened = OpenedPaths();
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.front(), c.opened);
        ExpectNothingLeftOpen();
    }
}

TEST_F(ListingTest, EmptyDirectoryGivesAnEmptyListAndNoDirectoryGivesNone) {
    struct Case {
        const char* dir;
        std::optional<Names> expected;
    };
    const Case cases[] = {
        {"/empty", Names{}},
        {"/missing", std::nullopt},
        {"/missing/deeper", std::nullopt},
        {"/file.bin", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(velkaro.GetDirectoryListing(c.dir, 0), c.expected);
        ExpectNothingLeftOpen();
    }
}

TEST_F(ListingTest, EmptyRawListingGivesAnEmptyList) {
    sim.SetRawListing({});
    EXPECT_EQ(velkaro.GetDirectoryListing("/Photos", 0), Names{});
    EXPECT_EQ(OpenedPaths(), Names{"/Photos"});
}

// A read that fails part-way would otherwise pass a truncated listing off as whole.
TEST_F(ListingTest, FailedReadGivesNoListAndClosesTheDirectory) {
    sim.SetRawListing({"zeta.jpg", "sub", "mid.png"});
    for (std::uint32_t nth : {1u, 2u, 3u, 5u, 6u}) {
        SCOPED_TRACE(nth);
        sim.FailEntry("AFCDirectoryRead", nth);
        EXPECT_EQ(velkaro.GetDirectoryListing("/Photos", 0), std::nullopt);
        sim.ClearFaults();
        ExpectNothingLeftOpen();
    }
}

TEST_F(ListingTest, FailedOpenOfTheDirectoryGivesNoList) {
    sim.FailEntry("AFCDirectoryOpen", 1);
    EXPECT_EQ(velkaro.GetDirectoryListing("/Photos", 0), std::nullopt);
    EXPECT_EQ(sim.CallCount("AFCDirectoryRead"), 0u);
}

TEST_F(ListingTest, WithoutAConnectionNothingReachesTheDevice) {
    ASSERT_TRUE(velkaro.CloseDown());
    sim.ClearLog();
    EXPECT_EQ(velkaro.GetDirectoryListing("/Photos", 0), std::nullopt);
    EXPECT_EQ(sim.CallCount(), 0u);
}

}  // namespace
}  // namespace velkaro_test

// Bounds on one answer of the device: a dictionary or a listing that never
// ends, or one that passes the bounds, fails the read at the bound instead of
// running on, and leaves nothing open.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/DeviceHandles.h"
#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Velkaro::kMaxDictionaryPairs;

// `count` pairs: what a file's dictionary needs, then keys nobody reads.
Pairs Filled(std::size_t count) {
    Pairs pairs{{"st_ifmt", "S_IFREG"}, {"st_size", "10"}};
    while (pairs.size() < count) pairs.emplace_back("filler" + std::to_string(pairs.size()), "1");
    return pairs;
}

class AnswerBoundsTest : public ConnectedDeviceTest {
protected:
    void SetUp() override {
        ConnectedDeviceTest::SetUp();
        if (HasFatalFailure()) return;
        PutDeviceFile("/f.bin", Pattern(10));
        MakeDeviceFolder("/dir");
        sim.ClearLog();
    }
    void TearDown() override {
        ExpectNothingLeftOpen();
        ConnectedDeviceTest::TearDown();
    }
};

TEST_F(AnswerBoundsTest, DictionariesUpToTheBoundAreReadAndOnePastItFails) {
    struct Case {
        std::size_t pairs;
        bool read;
    };
    for (const Case& c : {Case{kMaxDictionaryPairs, true}, Case{kMaxDictionaryPairs + 1, false}}) {
        SCOPED_TRACE(c.pairs);
        Pairs pairs = Filled(c.pairs);
        sim.SetDeviceInfo(pairs);
        sim.SetRawFileInfo("/f.bin", pairs);
        EXPECT_EQ(velkaro.GetDeviceInfo().has_value(), c.read);
        std::optional<Pairs> dictionary = velkaro.GetDeviceInfoDictionary();
        EXPECT_EQ(dictionary.has_value(), c.read);
        if (dictionary) {
            EXPECT_EQ(dictionary->size(), c.pairs);
        }
        EXPECT_EQ(velkaro.Stat("/f.bin").has_value(), c.read);
        EXPECT_EQ(velkaro.GetDirectoryEntries("/").has_value(), c.read);
        // The size is taken at its key, long before the bound.
        EXPECT_EQ(velkaro.GetFileSize64("/f.bin"), std::optional<std::uint64_t>(10));
        ExpectNothingLeftOpen();
    }
}

TEST_F(AnswerBoundsTest, ADictionaryThatNeverEndsFailsEveryReaderAtTheBound) {
    sim.SetEndlessDictionary(true);
    struct Case {
        const char* label;
        std::function<bool()> succeeds;
    };
    const Case cases[] = {
        {"GetDeviceInfo", [&] { return velkaro.GetDeviceInfo().has_value(); }},
        {"GetDeviceInfoDictionary", [&] { return velkaro.GetDeviceInfoDictionary().has_value(); }},
        {"Stat", [&] { return velkaro.Stat("/f.bin").has_value(); }},
        {"GetDirectoryEntries", [&] { return velkaro.GetDirectoryEntries("/").has_value(); }},
        {"GetFileSize64 without st_size",
         [&] {
             sim.SetRawSize(std::nullopt);
             bool sized = velkaro.GetFileSize64("/f.bin").has_value();
             sim.ClearRawSize();
             return sized;
         }},
        {"GetFile", [&] { return velkaro.GetFile("/f.bin", local / "f.bin"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sim.ClearLog();
        EXPECT_FALSE(c.succeeds());
        // Every pair up to the bound, and the one past it.
        EXPECT_EQ(sim.CallCount("AFCKeyValueRead"), kMaxDictionaryPairs + 1);
        ExpectNothingLeftOpen();
    }
    EXPECT_TRUE(FolderNames(local.path()).empty());

    // The size comes before the dictionary's end, which is never asked for.
    sim.ClearLog();
    EXPECT_EQ(velkaro.GetFileSize("/f.bin"), 10u);
    EXPECT_EQ(sim.CallCount("AFCKeyValueRead"), 2u);
    EXPECT_TRUE(velkaro.FileExists("/f.bin"));
}

// The listing bounds are far too large for a test to reach through the
// device: the guard that every listing reads through is given small ones.
TEST_F(AnswerBoundsTest, ListingsStopAtTheirBounds) {
    struct Case {
        const char* label;
        std::optional<std::vector<SimText>> raw;  // nullopt: the real, empty, folder
        std::uint32_t endlessBytes;
        Velkaro::ListingBounds bounds;
        std::size_t delivered;  // names handed out, "." and ".." included
        bool exceeded;
    };
    const Case cases[] = {
        {"entries at the bound", std::vector<SimText>{"a", "b", "c"}, 0, {5, 1 << 20}, 5, false},
        {"one entry past it", std::vector<SimText>{"a", "b", "c", "d"}, 0, {5, 1 << 20}, 5, true},
        // ".", ".." and "abc" are six bytes.
        {"name bytes at the bound", std::vector<SimText>{"abc"}, 0, {100, 6}, 3, false},
        {"one byte past it", std::vector<SimText>{"abcd"}, 0, {100, 6}, 2, true},
        {"never-ending short names", std::nullopt, 8, {1000, 1 << 30}, 1000, true},
        // 3 + 15 × 4096 bytes fit in 64 KiB; the sixteenth long name does not.
        {"never-ending long names", std::nullopt, 4096, {1 << 20, 1 << 16}, 17, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.raw) {
            sim.SetRawListing(*c.raw);
        } else {
            sim.RestoreListing();
        }
        sim.SetEndlessListing(c.endlessBytes);
        {
            Velkaro::DeviceLink link(Velkaro::DeviceDirectory::kOpenNeeds | Velkaro::DeviceDirectory::kNextNeeds);
            ASSERT_TRUE(link);
            Velkaro::DeviceDirectory directory(link, c.bounds);
            ASSERT_TRUE(directory.Open("/dir"));
            std::size_t delivered = 0;
            const char* name = nullptr;
            while (directory.Next(name)) ++delivered;
            EXPECT_EQ(delivered, c.delivered);
            EXPECT_EQ(directory.exceeded(), c.exceeded);
            EXPECT_EQ(directory.failed(), c.exceeded);
        }
        ExpectNothingLeftOpen();
    }
}

// The knob itself: after the folder's own names, names of the length asked
// for keep coming, far past anything the rows above read.
TEST_F(AnswerBoundsTest, TheNeverEndingListingKeepsGoing) {
    sim.SetEndlessListing(5);
    Velkaro::DeviceLink link(Velkaro::DeviceDirectory::kOpenNeeds | Velkaro::DeviceDirectory::kNextNeeds);
    ASSERT_TRUE(link);
    Velkaro::DeviceDirectory directory(link, Velkaro::ListingBounds{});
    ASSERT_TRUE(directory.Open("/dir"));
    std::vector<std::string> names;
    const char* name = nullptr;
    while (names.size() < 20'000 && directory.Next(name)) names.emplace_back(name);
    ASSERT_EQ(names.size(), 20'000u);
    EXPECT_EQ(names[0], ".");
    EXPECT_EQ(names[1], "..");
    EXPECT_EQ(names[2], "eeee1");
    EXPECT_EQ(names[19'999], "19998");
    EXPECT_FALSE(directory.failed());
}

}  // namespace
}  // namespace velkaro_test

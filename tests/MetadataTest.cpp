// Metadata from the device: Stat's record of one path, the entries of a
// directory each with its record, Rename, and the whole device-information
// dictionary, over real host files and raw dictionaries of the simulated
// device, with its failures and without the entry points.
#include <gtest/gtest.h>

#include <stdexcept>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/Fixtures.h"
#include "support/TestPlatform.h"

namespace Velkaro {
// Readable failures for records compared whole.
void PrintTo(const SFileInfo& info, std::ostream* out) {
    *out << "{kind " << static_cast<int>(info.Kind) << ", size " << info.Size << ", mtime "
         << (info.ModificationTime ? std::to_string(*info.ModificationTime) : "-") << ", birth "
         << (info.BirthTime ? std::to_string(*info.BirthTime) : "-") << ", links " << info.LinkCount << ", blocks "
         << info.Blocks << ", target " << info.LinkTarget.value_or("-") << "}";
}
}  // namespace Velkaro

namespace velkaro_test {
namespace {

using Velkaro::EntryKind;
using Velkaro::SFileInfo;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// Whole seconds, which every host's file times keep.
constexpr std::int64_t kFileTime = 1'700'000'123'000'000'000;
const std::string kCafe = "caf\xc3\xa9.jpg";

SFileInfo Record(EntryKind kind, std::uint64_t size, std::optional<std::int64_t> time, std::uint64_t links,
                 std::uint64_t blocks, std::optional<std::string> target = std::nullopt) {
    SFileInfo info;
    info.Kind = kind;
    info.Size = size;
    info.ModificationTime = time;
    info.BirthTime = time;
    info.LinkCount = links;
    info.Blocks = blocks;
    info.LinkTarget = std::move(target);
    return info;
}

// The record with its times taken out, for a file whose times the test did
// not set; both must be there.
SFileInfo Timeless(SFileInfo info) {
    EXPECT_TRUE(info.ModificationTime.has_value());
    EXPECT_TRUE(info.BirthTime.has_value());
    info.ModificationTime.reset();
    info.BirthTime.reset();
    return info;
}

// A dictionary as a device sends one, with the keys in its own order.
Pairs Dictionary(const char* format, const char* size, Pairs more = {}) {
    Pairs pairs{{"st_ifmt", format},
                {"st_size", size},
                {"st_nlink", "1"},
                {"st_blocks", "8"},
                {"st_mtime", "1000000000000000001"},
                {"st_birthtime", "999999999000000000"}};
    pairs.insert(pairs.end(), more.begin(), more.end());
    return pairs;
}

class MetadataTest : public ConnectedDeviceTest {
protected:
    void SetUp() override {
        ConnectedDeviceTest::SetUp();
        if (HasFatalFailure()) return;
        MakeDeviceFolder("/Camera/photo");
        PutDeviceFile("/Camera/" + kCafe, Pattern(3));
        PutDeviceFile("/dir/file.txt", Pattern(12345));
        PutDeviceFile("/a.txt", Pattern(10, 1));
        PutDeviceFile("/b.txt", Pattern(20, 2));
        MakeDeviceFolder("/empty");
        // The test platform names files in the system's code page: an ASCII name only.
        SetModificationTimeNanos(DevicePathOnHost("/dir/file.txt"), kFileTime);
        sim.ClearLog();
    }
    void TearDown() override {
        ExpectNothingLeftOpen();
        ConnectedDeviceTest::TearDown();
    }

    Names InfoPaths() const {
        Names paths;
        for (const auto& call : sim.CallsOf("AFCFileInfoOpen")) paths.emplace_back(call.path);
        return paths;
    }
};

TEST_F(MetadataTest, StatDescribesFilesDirectoriesAndMissingPaths) {
    struct Case {
        std::string path;
        std::optional<SFileInfo> expected;
    };
    // The simulated device gives a directory 34 bytes per entry, "." and ".." included.
    const Case cases[] = {
        {"/dir/file.txt", Record(EntryKind::File, 12345, kFileTime, 1, 25)},
        {"/missing", std::nullopt},
        {"/missing/child", std::nullopt},
        {"/dir/file.txt/child", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        sim.ClearLog();
        EXPECT_EQ(velkaro.Stat(c.path), c.expected);
        EXPECT_EQ(InfoPaths(), Names{c.path}) << "one information query";
    }
    std::optional<SFileInfo> cafe = velkaro.Stat("/Camera/" + kCafe);
    ASSERT_TRUE(cafe.has_value());
    EXPECT_EQ(Timeless(*cafe), Record(EntryKind::File, 3, std::nullopt, 1, 1));
    std::optional<SFileInfo> directory = velkaro.Stat("/Camera");
    ASSERT_TRUE(directory.has_value());
    EXPECT_EQ(directory->Kind, EntryKind::Directory);
    EXPECT_EQ(directory->Size, 34u * 4);
    EXPECT_FALSE(directory->LinkTarget.has_value());
}

TEST_F(MetadataTest, StatReadsWhatTheDeviceSays) {
    const SFileInfo base = [] {
        SFileInfo info = Record(EntryKind::File, 0, 1'000'000'000'000'000'001, 1, 8);
        info.BirthTime = 999'999'999'000'000'000;
        return info;
    }();
    auto with = [&](EntryKind kind, std::uint64_t size, std::optional<std::string> target = std::nullopt) {
        SFileInfo info = base;
        info.Kind = kind;
        info.Size = size;
        info.LinkTarget = std::move(target);
        return info;
    };
    struct Case {
        const char* label;
        Pairs pairs;
        std::optional<SFileInfo> expected;
    };
    const Case cases[] = {
        {"link", Dictionary("S_IFLNK", "13", {{"LinkTarget", "/dir/file.txt"}}),
         with(EntryKind::SymbolicLink, 13, "/dir/file.txt")},
        {"link without a target", Dictionary("S_IFLNK", "13"), with(EntryKind::SymbolicLink, 13)},
        {"directory", Dictionary("S_IFDIR", "102"), with(EntryKind::Directory, 102)},
        {"device node", Dictionary("S_IFCHR", "0"), with(EntryKind::Other, 0)},
        {"pipe", Dictionary("S_IFIFO", "0"), with(EntryKind::Other, 0)},
        {"unknown format", Dictionary("S_IFWHT", "0"), with(EntryKind::Other, 0)},
        {"format in another case", Dictionary("s_ifreg", "0"), with(EntryKind::Other, 0)},
        {"past 32 bits", Dictionary("S_IFREG", "5368709120"), with(EntryKind::File, 5368709120u)},
        {"largest 64-bit", Dictionary("S_IFREG", "18446744073709551615"), with(EntryKind::File, 18446744073709551615u)},
        {"the first of a key counts", Dictionary("S_IFREG", "7", {{"st_size", "9"}, {"st_ifmt", "S_IFDIR"}}),
         with(EntryKind::File, 7)},
        {"no st_ifmt", Pairs{{"st_size", "7"}}, std::nullopt},
        {"no st_size", Pairs{{"st_ifmt", "S_IFREG"}}, std::nullopt},
        {"a size that does not parse", Dictionary("S_IFREG", "12abc"), std::nullopt},
        {"a negative size", Dictionary("S_IFREG", "-1"), std::nullopt},
        {"empty", Pairs{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sim.SetRawFileInfo("/raw", c.pairs);
        EXPECT_EQ(velkaro.Stat("/raw"), c.expected);
    }

    // What does not parse is left out; the record stands.
    sim.SetRawFileInfo("/raw", {{"st_ifmt", "S_IFREG"},
                                {"st_size", "5"},
                                {"st_mtime", "soon"},
                                {"st_birthtime", "99999999999999999999"},
                                {"st_nlink", "-2"},
                                {"st_blocks", ""}});
    EXPECT_EQ(velkaro.Stat("/raw"), Record(EntryKind::File, 5, std::nullopt, 0, 0));
}

TEST_F(MetadataTest, StatGivesNothingWhenTheDeviceFails) {
    struct Case {
        const char* entry;
        std::uint32_t nth;
        bool record;
    };
    // The file's dictionary holds six pairs; the seventh read ends it.
    const Case cases[] = {
        {"AFCFileInfoOpen", 1, false},
        {"AFCKeyValueRead", 1, false},
        {"AFCKeyValueRead", 2, false},
        {"AFCKeyValueRead", 4, false},
        {"AFCKeyValueRead", 7, false},
        // A failing close still releases the dictionary; everything was read.
        {"AFCKeyValueClose", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " call " + std::to_string(c.nth));
        sim.FailEntry(c.entry, c.nth);
        EXPECT_EQ(velkaro.Stat("/dir/file.txt").has_value(), c.record);
        sim.ClearFaults();
        ExpectNothingLeftOpen();
    }
}

TEST_F(MetadataTest, EntriesKeepAFileNamedWithAStarApartFromADirectory) {
    // No host allows a "*" in a file name everywhere: the device only reports it.
    sim.SetRawListing({"photo", "photo*", kCafe});
    sim.SetRawFileInfo("/Camera/photo*", Dictionary("S_IFREG", "42"));
    std::optional<std::vector<Velkaro::SDirectoryEntry>> entries = velkaro.GetDirectoryEntries("/Camera");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].Name, "photo");
    EXPECT_EQ((*entries)[0].Info.Kind, EntryKind::Directory);
    EXPECT_EQ((*entries)[1].Name, "photo*");
    EXPECT_EQ((*entries)[1].Info.Kind, EntryKind::File);
    EXPECT_EQ((*entries)[1].Info.Size, 42u);
    EXPECT_EQ((*entries)[2].Name, kCafe);
    EXPECT_EQ(Timeless((*entries)[2].Info), Record(EntryKind::File, 3, std::nullopt, 1, 1));
    // One information query per entry and no directory probes.
    EXPECT_EQ(InfoPaths(), (Names{"/Camera/photo", "/Camera/photo*", "/Camera/" + kCafe}));
    EXPECT_EQ(sim.CallCount("AFCDirectoryOpen"), 1u);

    // The marked listing cannot tell the two apart.
    EXPECT_EQ(velkaro.GetDirectoryListing("/Camera", 0), (Names{"photo*", "photo*", kCafe}));
}

TEST_F(MetadataTest, EntriesOfRealFoldersAndPathsQueried) {
    struct Case {
        const char* dir;
        std::optional<Names> names;
        Names queried;
    };
    const Case cases[] = {
        {"/Camera/", Names{kCafe, "photo"}, {"/Camera/" + kCafe, "/Camera/photo"}},
        {"/dir", Names{"file.txt"}, {"/dir/file.txt"}},
        {"/empty", Names{}, {}},
        {"/missing", std::nullopt, {}},
        {"/dir/file.txt", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        sim.ClearLog();
        std::optional<std::vector<Velkaro::SDirectoryEntry>> entries = velkaro.GetDirectoryEntries(c.dir);
        ASSERT_EQ(entries.has_value(), c.names.has_value());
        if (!entries) continue;
        // The host's order is its own: compare sorted.
        Names names;
        for (const auto& entry : *entries) names.push_back(entry.Name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, *c.names);
        Names queried = InfoPaths();
        std::sort(queried.begin(), queried.end());
        EXPECT_EQ(queried, c.queried);
    }
    sim.SetRawListing({"a.txt"});
    sim.ClearLog();
    ASSERT_TRUE(velkaro.GetDirectoryEntries("/").has_value());
    EXPECT_EQ(InfoPaths(), Names{"/a.txt"}) << "no doubled separator at the root";
}

TEST_F(MetadataTest, EntriesFailWholeWhenAnyPartFails) {
    sim.SetRawListing({"photo", kCafe});
    struct Case {
        const char* entry;
        std::uint32_t nth;
    };
    // Reads 1-4 bring ".", "..", photo and the café; the fifth ends the listing.
    const Case cases[] = {
        {"AFCDirectoryOpen", 1}, {"AFCDirectoryRead", 1}, {"AFCDirectoryRead", 3}, {"AFCDirectoryRead", 5},
        {"AFCFileInfoOpen", 1},  {"AFCFileInfoOpen", 2},  {"AFCKeyValueRead", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " call " + std::to_string(c.nth));
        sim.FailEntry(c.entry, c.nth);
        EXPECT_EQ(velkaro.GetDirectoryEntries("/Camera"), std::nullopt);
        sim.ClearFaults();
        ExpectNothingLeftOpen();
    }
    // An entry the device lists but cannot describe (gone since) fails it too.
    sim.SetRawListing({"photo", "vanished"});
    EXPECT_EQ(velkaro.GetDirectoryEntries("/Camera"), std::nullopt);
}

TEST_F(MetadataTest, EachEntryIsHandedOverAsItIsReadAndAnUnreadableOneWithoutItsRecord) {
    using Seen = std::vector<std::pair<std::string, std::optional<EntryKind>>>;
    sim.SetRawListing({"photo", "vanished", kCafe});
    auto visit = [&](Seen& seen, std::size_t stopAfter) {
        return velkaro.ForEachDirectoryEntry("/Camera", [&](const std::string& name, const Velkaro::SFileInfo* info) {
            seen.emplace_back(name, info ? std::optional<EntryKind>(info->Kind) : std::nullopt);
            return seen.size() < stopAfter;
        });
    };
    Seen seen;
    EXPECT_TRUE(visit(seen, 99));
    EXPECT_EQ(seen, (Seen{{"photo", EntryKind::Directory}, {"vanished", std::nullopt}, {kCafe, EntryKind::File}}));
    ExpectNothingLeftOpen();

    // Stopped after the first: nothing more is asked of the device.
    seen.clear();
    sim.ClearLog();
    EXPECT_TRUE(visit(seen, 1));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(InfoPaths(), Names{"/Camera/photo"});
    ExpectNothingLeftOpen();

    // Reads 1-5 bring ".", "..", photo, vanished and the café.
    struct Case {
        const char* entry;
        std::uint32_t nth;
        bool listed;
        std::size_t handed;
    };
    const Case cases[] = {
        {"AFCDirectoryOpen", 1, false, 0},
        {"AFCDirectoryRead", 4, false, 1},
        {"AFCFileInfoOpen", 1, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " call " + std::to_string(c.nth));
        seen.clear();
        sim.FailEntry(c.entry, c.nth);
        EXPECT_EQ(visit(seen, 99), c.listed);
        sim.ClearFaults();
        EXPECT_EQ(seen.size(), c.handed);
        if (!c.listed) {
            EXPECT_TRUE(velkaro.LastFailure().has_value());
        }
        ExpectNothingLeftOpen();
    }
    EXPECT_EQ(seen.front(), (std::pair<std::string, std::optional<EntryKind>>{"photo", std::nullopt}));

    // The visitor's exception reaches the caller; the directory is closed.
    EXPECT_THROW(
        velkaro.ForEachDirectoryEntry(
            "/Camera", [](const std::string&, const Velkaro::SFileInfo*) -> bool { throw std::runtime_error("x"); }),
        std::runtime_error);
    ExpectNothingLeftOpen();
}

TEST_F(MetadataTest, RenameMovesReplacesAndRefuses) {
    struct Case {
        const char* label;
        const char* from;
        const char* to;
        bool renamed;
    };
    const Case cases[] = {
        {"over an existing file", "/a.txt", "/b.txt", true},
        {"onto a missing folder", "/b.txt", "/nowhere/b.txt", false},
        {"a missing source", "/missing", "/c.txt", false},
        {"a directory to a new name", "/empty", "/Camera/empty", true},
        {"into a new name with a non-ASCII letter", "/b.txt", "/dir/caf\xc3\xa9.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sim.ClearLog();
        EXPECT_EQ(velkaro.Rename(c.from, c.to), c.renamed);
        auto calls = sim.CallsOf("AFCRenamePath");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(std::string(calls[0].path), std::string(c.from) + "\n" + c.to);
    }
    EXPECT_EQ(FolderNames(root.path()), (Names{"Camera", "dir"}));
    EXPECT_EQ(FolderNames(DevicePathOnHost("/dir")), (Names{"caf\xc3\xa9.txt", "file.txt"}));
    EXPECT_EQ(ReadBytes(DevicePathOnHost("/dir/caf\xc3\xa9.txt")), Pattern(10, 1)) << "a.txt replaced b.txt";
    EXPECT_TRUE(velkaro.IsDirectory("/Camera/empty"));

    sim.FailEntry("AFCRenamePath", 1);
    EXPECT_FALSE(velkaro.Rename("/dir/file.txt", "/dir/moved.txt"));
    EXPECT_EQ(FolderNames(DevicePathOnHost("/dir")), (Names{"caf\xc3\xa9.txt", "file.txt"}));
}

TEST_F(MetadataTest, DeviceInfoDictionaryComesWholeAndUnchanged) {
    const Pairs raw{{"Model", "iPhone14,2"},    {"FSTotalBytes", " 128000000000 "},
                    {"FSFreeBytes", "-5"},      {"FSBlockSize", "4096"},
                    {"model", "again"},         {"", ""},
                    {"caf\xc3\xa9", "\x01\x7f"}};
    sim.SetDeviceInfo(raw);
    EXPECT_EQ(velkaro.GetDeviceInfoDictionary(), raw);
    sim.SetDeviceInfo(Pairs{});
    EXPECT_EQ(velkaro.GetDeviceInfoDictionary(), Pairs{});

    sim.RestoreDeviceInfo();
    std::optional<Pairs> computed = velkaro.GetDeviceInfoDictionary();
    ASSERT_TRUE(computed.has_value());
    ASSERT_EQ(computed->size(), 4u);
    EXPECT_EQ((*computed)[0], (std::pair<std::string, std::string>{"Model", "iPhone1,2"}));
    EXPECT_EQ((*computed)[3], (std::pair<std::string, std::string>{"FSBlockSize", "4096"}));

    struct Case {
        const char* entry;
        std::uint32_t nth;
        bool pairs;
    };
    const Case cases[] = {
        {"AFCDeviceInfoOpen", 1, false}, {"AFCKeyValueRead", 1, false}, {"AFCKeyValueRead", 3, false},
        {"AFCKeyValueRead", 5, false},   {"AFCKeyValueClose", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " call " + std::to_string(c.nth));
        sim.FailEntry(c.entry, c.nth);
        EXPECT_EQ(velkaro.GetDeviceInfoDictionary().has_value(), c.pairs);
        sim.ClearFaults();
        ExpectNothingLeftOpen();
    }
}

TEST_F(MetadataTest, WithoutAConnectionNothingReachesTheDevice) {
    ASSERT_TRUE(velkaro.CloseDown());
    sim.ClearLog();
    EXPECT_EQ(velkaro.Stat("/a.txt"), std::nullopt);
    EXPECT_EQ(velkaro.GetDirectoryEntries("/"), std::nullopt);
    EXPECT_FALSE(velkaro.Rename("/a.txt", "/c.txt"));
    EXPECT_EQ(velkaro.GetDeviceInfoDictionary(), std::nullopt);
    EXPECT_EQ(sim.CallCount(), 0u);
    EXPECT_TRUE(PathExists(DevicePathOnHost("/a.txt")));
}

// The partial library lacks AFCRenamePath and AFCDeviceInfoOpen: both fail
// without calling the device; Stat and the entries still work.
class MetadataWithoutEntriesTest : public SimulatedDeviceTest {};

TEST_F(MetadataWithoutEntriesTest, MissingEntryPointsFailCleanly) {
    SimDevice partial(PartialSimDevicePath());
    partial.Reset();
    partial.SetRoot(root.path());
    PutDeviceFile("/a.txt", Pattern(10));
    ASSERT_TRUE(velkaro.LoadLibraries(PartialSimDevicePath()));
    ASSERT_TRUE(velkaro.StartDeviceNotification());
    ASSERT_EQ(events->WaitFirst(), std::optional<bool>(true));
    partial.ClearLog();
    EXPECT_FALSE(velkaro.Rename("/a.txt", "/b.txt"));
    EXPECT_EQ(velkaro.GetDeviceInfoDictionary(), std::nullopt);
    EXPECT_EQ(partial.CallCount(), 0u);
    EXPECT_EQ(FolderNames(root.path()), Names{"a.txt"});
    std::optional<SFileInfo> info = velkaro.Stat("/a.txt");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->Size, 10u);
    std::optional<std::vector<Velkaro::SDirectoryEntry>> entries = velkaro.GetDirectoryEntries("/");
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].Name, "a.txt");
    EXPECT_TRUE(velkaro.CloseDown());
    EXPECT_EQ(partial.OpenHandles(), 0u);
    partial.SetRoot("");
}

}  // namespace
}  // namespace velkaro_test

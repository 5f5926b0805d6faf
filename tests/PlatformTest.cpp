// The platform layers on their own: local files and renames, then the registry
// value and the Program Files folder, on whichever platform the build is for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/LocalFiles.h"
#include "platform/Platform.h"
#include "support/Fixtures.h"
#include "support/TestPlatform.h"

namespace velkaro_test {
namespace {

namespace platform = Velkaro::platform;
namespace fs = std::filesystem;
using platform::LocalFile;
using platform::RegistryLookup;

const char* const kKey = "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared";
const char* const kValue = "iTunesMobileDeviceDLL";

// A registry lookup as one comparable value.
using Found = std::pair<RegistryLookup::Kind, std::string>;
Found Registered(const std::string& key) {
    RegistryLookup found = platform::MachineRegistryText(key, kValue);
    return {found.kind, std::move(found.text)};
}

std::vector<std::uint8_t> ReadAll(LocalFile& file, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::optional<std::size_t> got = file.Read(bytes.data(), bytes.size());
    if (!got) return {};
    bytes.resize(*got);
    return bytes;
}

TEST(LocalFileTest, CreateNewRefusesEveryExistingName) {
    TempFolder scratch;
    WriteBytes(scratch / "taken", Pattern(8));
    fs::create_directory(scratch / "folder");
    EXPECT_FALSE(LocalFile::CreateNew(scratch / "taken").IsOpen());
    EXPECT_FALSE(LocalFile::CreateNew(scratch / "folder").IsOpen());
    EXPECT_EQ(ReadBytes(scratch / "taken"), Pattern(8)) << "a refused create emptied the file";

    LocalFile fresh = LocalFile::CreateNew(scratch / "fresh");
    ASSERT_TRUE(fresh.IsOpen());
    EXPECT_TRUE(fresh.Write(Pattern(5).data(), 5));
    EXPECT_TRUE(fresh.FlushToDisk());
    EXPECT_TRUE(fresh.Close());
    EXPECT_EQ(ReadBytes(scratch / "fresh"), Pattern(5));
}

TEST(LocalFileTest, CreateReplacementTakesThePermissionsOfTheFileItReplaces) {
    TempFolder scratch;
    WriteBytes(scratch / "private", Pattern(8));
    MakePrivate(scratch / "private");
    WriteBytes(scratch / "plain", Pattern(8));
    {
        LocalFile file = LocalFile::CreateReplacement(scratch / "new private", scratch / "private");
        ASSERT_TRUE(file.IsOpen());
        EXPECT_TRUE(file.Write(Pattern(4).data(), 4));
    }
    EXPECT_EQ(PermissionsOf(scratch / "new private"), PermissionsOf(scratch / "private"));
    EXPECT_EQ(ReadBytes(scratch / "new private"), Pattern(4));

    // Nothing to replace: the default, as any new file gets.
    EXPECT_TRUE(LocalFile::CreateReplacement(scratch / "new", scratch / "absent").IsOpen());
    EXPECT_EQ(PermissionsOf(scratch / "new"), PermissionsOf(scratch / "plain"));

    // Like CreateNew, it never opens a name that is taken.
    EXPECT_FALSE(LocalFile::CreateReplacement(scratch / "plain", scratch / "private").IsOpen());
    EXPECT_EQ(ReadBytes(scratch / "plain"), Pattern(8));

    if (!platform::WindowsFileNames()) {
        // The rename replaces a link, not what it points to: that lends nothing.
        fs::create_symlink(HostPath(scratch / "private"), HostPath(scratch / "link"));
        EXPECT_TRUE(LocalFile::CreateReplacement(scratch / "new beside a link", scratch / "link").IsOpen());
        EXPECT_EQ(PermissionsOf(scratch / "new beside a link"), PermissionsOf(scratch / "plain"));
    }
}

TEST(LocalFileTest, OpenWritePathEmptiesAnExistingFile) {
    TempFolder scratch;
    WriteBytes(scratch / "f", Pattern(100));
    LocalFile file = LocalFile::OpenWritePath(HostPath(scratch / "f"));
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Length(), std::optional<std::uint64_t>(0));
    EXPECT_TRUE(file.Write(Pattern(3, 7).data(), 3));
    EXPECT_EQ(file.Length(), std::optional<std::uint64_t>(3));
    file.Close();
    EXPECT_EQ(ReadBytes(scratch / "f"), Pattern(3, 7));
}

TEST(LocalFileTest, MissingFilesDoNotOpen) {
    TempFolder scratch;
    EXPECT_FALSE(LocalFile::OpenRead(scratch / "absent").IsOpen());
    EXPECT_FALSE(LocalFile::OpenRead("").IsOpen());
    EXPECT_FALSE(LocalFile::OpenReadPath(HostPath(scratch / "absent")).IsOpen());
    EXPECT_FALSE(LocalFile::OpenWritePath(HostPath(scratch / "no-folder" + platform::LocalSeparator() + "f")).IsOpen());
}

TEST(LocalFileTest, ReadAtTakesItsOffsetAndStopsAtTheEnd) {
    TempFolder scratch;
    const std::vector<std::uint8_t> content = Pattern(1000);
    WriteBytes(scratch / "f", content);
    LocalFile file = LocalFile::OpenRead(scratch / "f");
    ASSERT_TRUE(file.IsOpen());
    ASSERT_EQ(file.Length(), std::optional<std::uint64_t>(1000));
    struct Case {
        std::uint64_t offset;
        std::size_t count;
        std::size_t expected;
    };
    const Case cases[] = {{0, 1000, 1000}, {10, 20, 20}, {990, 20, 10}, {1000, 5, 0}, {5000, 5, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", count " + std::to_string(c.count));
        std::vector<std::uint8_t> bytes(c.count);
        std::optional<std::size_t> got = file.ReadAt(bytes.data(), bytes.size(), c.offset);
        ASSERT_EQ(got, std::optional<std::size_t>(c.expected));
        bytes.resize(*got);
        const auto from = content.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(c.offset, 1000));
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(c.expected)));
    }
}

TEST(LocalFileTest, SeekPlacesTheNextReadAndTheEndReadsZero) {
    TempFolder scratch;
    const std::vector<std::uint8_t> content = Pattern(64);
    WriteBytes(scratch / "f", content);
    LocalFile file = LocalFile::OpenRead(scratch / "f");
    ASSERT_TRUE(file.Seek(60));
    EXPECT_EQ(ReadAll(file, 10), std::vector<std::uint8_t>(content.begin() + 60, content.end()));
    EXPECT_EQ(ReadAll(file, 10), std::vector<std::uint8_t>{});
    ASSERT_TRUE(file.Seek(0));
    EXPECT_EQ(ReadAll(file, 64), content);
}

TEST(LocalFileTest, MoveHandsTheFileOverAndClosesOnce) {
    TempFolder scratch;
    LocalFile first = LocalFile::OpenWritePath(HostPath(scratch / "f"));
    ASSERT_TRUE(first.IsOpen());
    LocalFile second = std::move(first);
    EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_TRUE(second.Write("ab", 2));
    LocalFile third;
    third = std::move(second);
    EXPECT_TRUE(third.Write("c", 1));
    EXPECT_TRUE(third.Close());
    EXPECT_TRUE(third.Close()) << "closing a closed file is a no-op";
    EXPECT_EQ(ReadBytes(scratch / "f"), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

TEST(LocalFileTest, SetModificationTimeSetsTheStampSince1970) {
    TempFolder scratch;
    // Whole 100 ns ticks, which every file system here keeps exactly.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"2009-02-13 23:31:30.1234567", 1'234'567'890'123'456'700},
        {"just before the next second", 1'234'567'890'999'999'900},
        {"before 1970", -14'182'939'876'543'200},
        {"the epoch", 0},
    };
    for (const auto& [label, nanoseconds] : cases) {
        SCOPED_TRACE(label);
        LocalFile file = LocalFile::OpenWritePath(HostPath(scratch / "f"));
        ASSERT_TRUE(file.IsOpen());
        EXPECT_TRUE(file.Write("x", 1));
        EXPECT_TRUE(file.SetModificationTime(nanoseconds));
        // Closing writes nothing more, so the stamp must survive it.
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(ModificationTimeNanos(scratch / "f"), nanoseconds);
    }
}

TEST(PlatformFilesTest, RenameReplacingReplacesTheTargetWhole) {
    TempFolder scratch;
    WriteBytes(scratch / "new", Pattern(10, 2));
    WriteBytes(scratch / "old", Pattern(5000, 3));
    EXPECT_TRUE(platform::RenameReplacing(scratch / "new", scratch / "old"));
    EXPECT_EQ(ReadBytes(scratch / "old"), Pattern(10, 2));
    EXPECT_FALSE(PathExists(scratch / "new"));

    EXPECT_TRUE(platform::RenameReplacing(scratch / "old", scratch / "fresh")) << "no target to replace";
    EXPECT_EQ(FolderNames(scratch.path()), std::vector<std::string>{"fresh"});
    EXPECT_FALSE(platform::RenameReplacing(scratch / "absent", scratch / "fresh"));
    EXPECT_EQ(ReadBytes(scratch / "fresh"), Pattern(10, 2)) << "a failed rename touched the target";
}

TEST(PlatformFilesTest, RemoveFileRemovesFilesOnly) {
    TempFolder scratch;
    WriteBytes(scratch / "f", Pattern(3));
    fs::create_directory(scratch / "folder");
    EXPECT_TRUE(platform::RemoveFile(scratch / "f"));
    EXPECT_FALSE(platform::RemoveFile(scratch / "f"));
    EXPECT_FALSE(platform::RemoveFile(scratch / "folder"));
    EXPECT_EQ(FolderNames(scratch.path()), std::vector<std::string>{"folder"});
}

TEST(PlatformFilesTest, FileExistsOnlyForFiles) {
    TempFolder scratch;
    WriteBytes(scratch / "f", {});
    fs::create_directory(scratch / "folder");
    struct Case {
        std::string path;
        bool exists;
    };
    const Case cases[] = {
        {scratch / "f", true},
        {scratch / "folder", false},
        {scratch / "absent", false},
        {scratch / "f" + platform::LocalSeparator() + "child", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::FileExists(c.path), c.exists);
    }
}

// Names pass through the system's code page both ways, so a name that one
// call made is the name that the next one finds.
TEST(PlatformFilesTest, EightBitNamesReachTheSameFileEveryWay) {
    TempFolder scratch;
    const std::string first = scratch / "caf\xc3\xa9 \xe2\x82\xac.bin";
    const std::string second = scratch / "\xc3\xa9t\xc3\xa9.bin";
    LocalFile file = LocalFile::CreateNew(first);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Write(Pattern(7).data(), 7));
    file.Close();
    EXPECT_TRUE(platform::FileExists(first));
    EXPECT_TRUE(platform::RenameReplacing(first, second));
    EXPECT_FALSE(platform::FileExists(first));
    LocalFile back = LocalFile::OpenRead(second);
    ASSERT_TRUE(back.IsOpen());
    EXPECT_EQ(ReadAll(back, 100), Pattern(7));
    back.Close();
    EXPECT_TRUE(platform::RemoveFile(second));
    EXPECT_EQ(FolderNames(scratch.path()), std::vector<std::string>{});
}

TEST(PlatformFilesTest, RandomTokensAreHexAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string token = platform::RandomToken();
        // Safe in any file name, on any file system.
        ASSERT_FALSE(token.empty());
        ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

// ---- Lookups beneath a folder ----------------------------------------------

using platform::BeneathStatus;
using Lookup = std::pair<BeneathStatus, fs::file_type>;
Lookup AsPair(platform::BeneathLookup found) { return {found.status, found.type}; }

// A folder with a file, a folder inside a folder, links to both and a
// neighbour that the links and ".." could reach.
class BeneathTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(outside / "secret", Pattern(4));
        root = outside / "root";
        fs::create_directories(HostPath(root + "/d/e"));
        WriteBytes(root + "/f", Pattern(3));
        std::error_code ec;
        fs::create_directory_symlink(HostPath(root + "/d"), HostPath(root + "/dl"), ec);
        if (!ec) fs::create_symlink(HostPath(outside / "secret"), HostPath(root + "/d/out"), ec);
        links = !ec;
    }

    TempFolder outside;
    std::string root;
    bool links = false;
};

// Where the system has no such walk, every lookup says so and the caller walks.
TEST_F(BeneathTest, WithoutTheSystemsWalkEveryLookupIsUnsupported) {
    if (platform::WalksBeneath()) GTEST_SKIP() << "this system walks beneath a folder";
    EXPECT_EQ(platform::LinkTypeBeneath(root, "f").status, BeneathStatus::Unsupported);
    EXPECT_EQ(platform::FolderBeneath(root, "d").status, BeneathStatus::Unsupported);
    EXPECT_EQ(platform::DirectoryNamesBeneath(root, "d"), std::nullopt);
}

TEST_F(BeneathTest, LookupsTellWhatThePathIsAndRefuseLinksAndClimbing) {
    if (!platform::WalksBeneath()) GTEST_SKIP() << "no walk beneath a folder on this system";
    using enum BeneathStatus;
    using fs::file_type;
    struct Case {
        const char* relative;
        Lookup type;    // LinkTypeBeneath
        Lookup folder;  // FolderBeneath
        bool needsLinks;
    };
    const Case cases[] = {
        {"f", {Found, file_type::regular}, {NotFolder, file_type::none}, false},
        {"d", {Found, file_type::directory}, {Found, file_type::directory}, false},
        {"d/e", {Found, file_type::directory}, {Found, file_type::directory}, false},
        {"d/e/../../f", {Found, file_type::regular}, {NotFolder, file_type::none}, false},
        {"d/..", {Found, file_type::directory}, {Found, file_type::directory}, false},
        {"missing", {Found, file_type::not_found}, {Missing, file_type::not_found}, false},
        {"d/missing", {Found, file_type::not_found}, {Missing, file_type::not_found}, false},
        {"missing/x", {Missing, file_type::not_found}, {Missing, file_type::not_found}, false},
        {"f/x", {NotFolder, file_type::none}, {NotFolder, file_type::none}, false},
        {"f/..", {NotFolder, file_type::none}, {NotFolder, file_type::none}, false},
        {"..", {Refused, file_type::none}, {Refused, file_type::none}, false},
        {"d/../..", {Refused, file_type::none}, {Refused, file_type::none}, false},
        {"../root/f", {Refused, file_type::none}, {Refused, file_type::none}, false},
        {"dl", {Found, file_type::symlink}, {Refused, file_type::none}, true},
        {"dl/e", {Refused, file_type::none}, {Refused, file_type::none}, true},
        {"d/out", {Found, file_type::symlink}, {Refused, file_type::none}, true},
        {"dl/..", {Refused, file_type::none}, {Refused, file_type::none}, true},
    };
    for (const Case& c : cases) {
        if (c.needsLinks && !links) continue;
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(AsPair(platform::LinkTypeBeneath(root, c.relative)), c.type);
        EXPECT_EQ(AsPair(platform::FolderBeneath(root, c.relative)), c.folder);
    }
    // An absolute path is refused, never looked up on the host.
    EXPECT_EQ(platform::LinkTypeBeneath(root, outside / "secret").status, Refused);
    EXPECT_EQ(platform::FolderBeneath(root, outside.path()).status, Refused);
}

TEST_F(BeneathTest, NamesAreReadThroughTheSameWalk) {
    if (!platform::WalksBeneath()) GTEST_SKIP() << "no walk beneath a folder on this system";
    auto sorted = [](std::optional<std::vector<std::string>> names) {
        if (names) std::sort(names->begin(), names->end());
        return names;
    };
    std::vector<std::string> top{"d", "f"};
    std::vector<std::string> inner{"e"};
    if (links) {
        top = {"d", "dl", "f"};
        inner = {"e", "out"};
    }
    EXPECT_EQ(sorted(platform::DirectoryNamesBeneath(root, "")), top);
    EXPECT_EQ(sorted(platform::DirectoryNamesBeneath(root, "d")), inner);
    EXPECT_EQ(sorted(platform::DirectoryNamesBeneath(root, "d/e/..")), inner);
    EXPECT_EQ(platform::DirectoryNamesBeneath(root, "f"), std::nullopt);
    EXPECT_EQ(platform::DirectoryNamesBeneath(root, "missing"), std::nullopt);
    EXPECT_EQ(platform::DirectoryNamesBeneath(root, ".."), std::nullopt);
    if (links) {
        EXPECT_EQ(platform::DirectoryNamesBeneath(root, "dl"), std::nullopt);
    }
}

// The folder is held open between lookups: one removed, or moved away, and
// another made at its path is the one looked in from then on.
TEST_F(BeneathTest, AFolderMadeAgainAtThePathIsTheOneLookedIn) {
    if (!platform::WalksBeneath()) GTEST_SKIP() << "no walk beneath a folder on this system";
    ASSERT_EQ(platform::LinkTypeBeneath(root, "f").type, fs::file_type::regular);
    fs::remove_all(HostPath(root));
    EXPECT_EQ(platform::LinkTypeBeneath(root, "f").type, fs::file_type::not_found);
    EXPECT_EQ(platform::FolderBeneath(root, "d").status, BeneathStatus::Missing);
    EXPECT_EQ(platform::DirectoryNamesBeneath(root, ""), std::nullopt);

    fs::create_directory(HostPath(root));
    WriteBytes(root + "/g", Pattern(1));
    EXPECT_EQ(platform::LinkTypeBeneath(root, "g").type, fs::file_type::regular);
    EXPECT_EQ(platform::DirectoryNamesBeneath(root, ""), std::vector<std::string>{"g"});

    fs::rename(HostPath(root), HostPath(outside / "moved"));
    fs::create_directories(HostPath(root + "/h"));
    EXPECT_EQ(platform::FolderBeneath(root, "h").status, BeneathStatus::Found);
    EXPECT_EQ(platform::DirectoryNamesBeneath(root, ""), std::vector<std::string>{"h"});
}

// Named for the discovery tests' lock: they change the machine's registry
// and Program Files on Windows.
class DiscoveryPlatformTest : public ::testing::Test {
protected:
    TempFolder scratch;
    DiscoverySetup discovery{scratch.path()};
};

TEST_F(DiscoveryPlatformTest, RegistryTextComesBackExactly) {
    const std::string longValue = std::string(300, 'x') + "\\" + std::string(400, 'y') + ".dll";
    const std::string cases[] = {
        "C:\\Program Files\\Common Files\\Apple\\iTunesMobileDevice.dll",
        longValue,  // more than a first guess of the size holds
        "C:\\caf\xc3\xa9\\lib.dll",
        "",  // present and empty: not absent
    };
    for (const std::string& value : cases) {
        SCOPED_TRACE(value.substr(0, 40));
        discovery.SetRegistryText(value);
        EXPECT_EQ(Registered(kKey), Found(RegistryLookup::Kind::Text, value));
    }
}

TEST_F(DiscoveryPlatformTest, AbsentRegistryKeyOrValueIsAbsent) {
    const Found absent(RegistryLookup::Kind::Absent, "");
    discovery.RemoveRegistryValue();
    EXPECT_EQ(Registered(kKey), absent);
    discovery.RemoveRegistryKey();
    EXPECT_EQ(Registered(kKey), absent);
    EXPECT_EQ(Registered(""), absent);
}

// Reported, not thrown: the loader turns it into InvalidConversion.
TEST_F(DiscoveryPlatformTest, NonTextRegistryValueIsReportedAsNotText) {
    discovery.SetRegistryNonText();
    EXPECT_EQ(Registered(kKey), Found(RegistryLookup::Kind::NotText, ""));
}

// UTF-16LE bytes of ASCII text, as the registry stores strings.
std::string Utf16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// One table for the real registry and the export-file stand-in: each kind of
// value reads the same on both.
TEST_F(DiscoveryPlatformTest, EveryKindOfValueReadsAsTheRegistryGivesIt) {
    using Kind = RegistryLookup::Kind;
    struct Case {
        const char* label;
        std::uint32_t type;
        std::string data;
        Found expected;
    };
    const Case cases[] = {
        {"string", 1, Utf16(std::string("C:\\x.dll") + '\0'), {Kind::Text, "C:\\x.dll"}},
        {"string without its NUL", 1, Utf16("C:\\x.dll"), {Kind::Text, "C:\\x.dll"}},
        {"string with two NULs", 1, Utf16(std::string("a.dll\0b.dll", 11) + '\0'), {Kind::Text, "a.dll"}},
        {"empty string", 1, "", {Kind::Text, ""}},
        {"expandable string, not expanded",
         2,
         Utf16(std::string("%ProgramFiles%\\x.dll") + '\0'),
         {Kind::Text, "%ProgramFiles%\\x.dll"}},
        {"expandable string with an odd last byte", 2, Utf16("x.dll") + 'y', {Kind::Text, "x.dll"}},
        {"multi-string", 7, Utf16(std::string("x.dll\0\0", 7)), {Kind::NotText, ""}},
        {"dword", 4, std::string("\x01\0\0\0", 4), {Kind::NotText, ""}},
        {"qword", 11, std::string(8, '\0'), {Kind::NotText, ""}},
        {"binary holding text", 3, Utf16("x.dll"), {Kind::NotText, ""}},
        {"no type", 0, Utf16("x.dll"), {Kind::NotText, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        discovery.SetRegistryValue(c.type, c.data);
        EXPECT_EQ(Registered(kKey), c.expected);
    }
}

TEST_F(DiscoveryPlatformTest, DefaultPathStartsInTheProgramFilesFolder) {
    const std::string folder = platform::ProgramFilesFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(discovery.DefaultPath().substr(0, folder.size() + 1), folder + platform::LocalSeparator());
    discovery.PlaceAtDefaultPath(SimDevicePath());
    EXPECT_TRUE(platform::FileExists(discovery.DefaultPath()));
}

}  // namespace
}  // namespace velkaro_test

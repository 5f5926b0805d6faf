// The copy descriptor: which name is cut from which kind of source path.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/LocalFiles.h"
#include "velkaro/Velkaro.h"

namespace velkaro_test {
namespace {

using Velkaro::FileCopyInfo;

enum class Only { Anywhere, WindowsLeg, PosixLeg };

struct NameCase {
    const char* label;
    Only only;
    std::string source;
    std::int32_t location;
    std::optional<std::string> name;
};

bool RunsHere(Only only) {
    const bool windows = Velkaro::platform::LocalSeparator() == '\\';
    return only == Only::Anywhere || (only == Only::WindowsLeg) == windows;
}

TEST(FileCopyInfoTest, CutsTheNameAtTheSeparatorOfTheSourceSide) {
    const NameCase cases[] = {
        {"device file", Only::Anywhere, "/DCIM/100APPLE/IMG_0001.JPG", Velkaro::SourceDevice, "IMG_0001.JPG"},
        {"device file at the root", Only::Anywhere, "/a", Velkaro::SourceDevice, "a"},
        {"device folder path", Only::Anywhere, "/DCIM/", Velkaro::SourceDevice, ""},
        {"device path of separators", Only::Anywhere, "//", Velkaro::SourceDevice, ""},
        {"device name without folder", Only::Anywhere, "IMG_0001.JPG", Velkaro::SourceDevice, std::nullopt},
        {"empty device path", Only::Anywhere, "", Velkaro::SourceDevice, std::nullopt},
        {"backslash is part of a device name", Only::Anywhere, "/x\\y.jpg", Velkaro::SourceDevice, "x\\y.jpg"},
        {"dot names are kept for the caller to judge", Only::Anywhere, "/dir/..", Velkaro::SourceDevice, ".."},
        {"local name without folder", Only::Anywhere, "song.mp3", Velkaro::SourceLocal, std::nullopt},
        {"empty local path", Only::Anywhere, "", Velkaro::SourceLocal, std::nullopt},

        {"Windows file", Only::WindowsLeg, "C:\\Music\\song.mp3", Velkaro::SourceLocal, "song.mp3"},
        {"Windows folder path", Only::WindowsLeg, "C:\\Music\\", Velkaro::SourceLocal, ""},
        {"Windows share", Only::WindowsLeg, "\\\\host\\share\\a b.m4a", Velkaro::SourceLocal, "a b.m4a"},
        {"device path as a Windows local path", Only::WindowsLeg, "/DCIM/IMG.JPG", Velkaro::SourceLocal, std::nullopt},

        {"POSIX file", Only::PosixLeg, "/home/u/song.mp3", Velkaro::SourceLocal, "song.mp3"},
        {"POSIX folder path", Only::PosixLeg, "/home/u/", Velkaro::SourceLocal, ""},
        {"POSIX folder path, doubled separator", Only::PosixLeg, "/home/u//", Velkaro::SourceLocal, ""},
        {"Windows path on POSIX has no separator", Only::PosixLeg, "C:\\Music\\song.mp3", Velkaro::SourceLocal,
         std::nullopt},
    };
    for (const NameCase& c : cases) {
        if (!RunsHere(c.only)) continue;
        SCOPED_TRACE(c.label);
        const FileCopyInfo info(c.source, "destination", c.location);
        EXPECT_EQ(info.FileName(), c.name);
        EXPECT_EQ(info.FullSourcePath, c.source);
        EXPECT_EQ(info.DestinationDirectory, "destination");
        EXPECT_EQ(info.Source(), c.location);
    }
}

TEST(FileCopyInfoTest, RefusesAnUnknownSourceLocation) {
    for (std::int32_t location :
         {2, -1, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(location);
        EXPECT_THROW(FileCopyInfo("/DCIM/a.jpg", "x", location), std::invalid_argument);
    }
}

}  // namespace
}  // namespace velkaro_test

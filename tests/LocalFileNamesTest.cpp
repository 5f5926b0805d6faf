// The one rule for names that become local file names, shared by the
// library, the command-line host and the simulated device: with and without
// Windows' limits, on every platform.
#include <gtest/gtest.h>

#include <string>

#include "platform/LocalFileNames.h"
#include "platform/LocalFiles.h"
#include "velkaro/Velkaro.h"

namespace velkaro_test {
namespace {

namespace platform = Velkaro::platform;

struct Case {
    std::string name;
    bool safeAnywhere;  // under the portable checks
    bool safeOnWindows;
    bool windowsDevice;
};

const Case kCases[] = {
    {"photo.jpg", true, true, false},
    {"caf\xC3\xA9 menu.txt", true, true, false},
    {".hidden", true, true, false},
    {"x..y", true, true, false},
    {"", false, false, false},
    {".", false, false, false},
    {"..", false, false, false},
    {"a/b", false, false, false},
    {"a\nb", false, false, false},
    {"a\x7f", false, false, false},
    {"a\\b", true, false, false},
    {"a:b", true, false, false},
    {"a*b", true, false, false},
    {"x.", true, false, false},
    {"x ", true, false, false},
    // Device names, the stem before the first dot deciding, in any case.
    {"CON", true, false, true},
    {"nul.txt", true, false, true},
    {"Aux", true, false, true},
    {"PRN.tar.gz", true, false, true},
    {"nul .txt", true, false, true},
    {"CONIN$", true, false, true},
    {"conout$", true, false, true},
    {"CONOUT$.log", true, false, true},
    {"COM0", true, false, true},
    {"com1", true, false, true},
    {"COM9.txt", true, false, true},
    {"LPT0", true, false, true},
    {"lpt9.log", true, false, true},
    {"COM\xC2\xB9", true, false, true},
    {"lpt\xC2\xB2.txt", true, false, true},
    {"Com\xC2\xB3", true, false, true},
    // Near misses are ordinary names.
    {"COM10", true, true, false},
    {"COM", true, true, false},
    {"LPT", true, true, false},
    {"console", true, true, false},
    {"CONIN", true, true, false},
    {"conin$x", true, true, false},
    {"nul_", true, true, false},
    {"my.nul", true, true, false},
    {"COMx", true, true, false},
    {"COM\xC2\xB9"
     "0",
     true, true, false},
    {"COM\xE2\x81\xB4", true, true, false},  // superscript four
    {"COM\xC2\xB0", true, true, false},      // degree sign, beside the superscripts
    // Windows' short form of a long name opens that long file, whatever it is.
    {"PROGRA~1", true, false, false},
    {"REPORT~1.TXT", true, false, false},
    {"a~b.txt", true, false, false},
    {"REPO~4M8.TXT", true, false, false},
    {"~1", true, false, false},
    {"IMG~2.JPEG", true, true, false},  // an extension of four: no short form
    {"report for 2026~1.txt", true, true, false},
    {"~$letter.docx", true, true, false},
    {"backup~", true, true, false},    // nothing after the "~"
    {"a.b~1.txt", true, true, false},  // two dots
};

TEST(LocalFileNames, WindowsShortNameForm) {
    for (const Case& c : kCases) {
        SCOPED_TRACE("\"" + c.name + "\"");
        const bool shortForm =
            !c.safeOnWindows && c.safeAnywhere && !c.windowsDevice && c.name.find('~') != std::string::npos;
        EXPECT_EQ(platform::IsWindowsShortNameForm(c.name), shortForm);
    }
}

TEST(LocalFileNames, WindowsDeviceNames) {
    for (const Case& c : kCases) {
        SCOPED_TRACE("\"" + c.name + "\"");
        EXPECT_EQ(platform::IsWindowsDeviceName(c.name), c.windowsDevice);
    }
}

TEST(LocalFileNames, SafeNamesWithAndWithoutWindowsRules) {
    for (const Case& c : kCases) {
        SCOPED_TRACE("\"" + c.name + "\"");
        EXPECT_EQ(platform::IsSafeFileName(c.name, false), c.safeAnywhere);
        EXPECT_EQ(platform::IsSafeFileName(c.name, true), c.safeOnWindows);
    }
}

// What hosts are given is the same rule, with this platform's limits.
TEST(LocalFileNames, ThePublicCheckIsThisPlatformsRule) {
    const bool windows = platform::WindowsFileNames();
    for (const Case& c : kCases) {
        SCOPED_TRACE("\"" + c.name + "\"");
        EXPECT_EQ(Velkaro::IsSafeLocalFileName(c.name), windows ? c.safeOnWindows : c.safeAnywhere);
    }
}

}  // namespace
}  // namespace velkaro_test

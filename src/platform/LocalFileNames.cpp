/*
 * Judges names by their text alone, without a look at the disk and with no state kept between
 * calls. IsSafeFileName first refuses what is bad under either rule set, then, under windowsRules,
 * asks the device-name and short-form tests too. Those two can be called alone and apply Windows'
 * rules on every platform.
 */
#include "platform/LocalFileNames.h"

#include <array>

namespace Velkaro::platform {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// Windows takes ¹ ² ³ for port numbers as it does 1 2 3.
bool IsPortNumber(std::string_view digit) {
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool IsWindowsDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (std::string_view device : kPlain) {
        if (EqualsIgnoringAsciiCase(stem, device)) return true;
    }
    if (stem.size() < 4) return false;
    const std::string_view port = stem.substr(0, 3);
    // The whole rest must be one port number: "com1" leaves "1" and matches, "com10" leaves "10"
    // and does not.
    return (EqualsIgnoringAsciiCase(port, "com") || EqualsIgnoringAsciiCase(port, "lpt")) &&
           IsPortNumber(stem.substr(3));
}

bool IsWindowsShortNameForm(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    // Without the npos test, dot + 1 would wrap to 0 and make the whole name its own extension.
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    // The length limit alone would pass "A~1.B.C", whose extension "B.C" has 3 characters; the
    // second dot rules it out.
    if (base.empty() || base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string_view::npos)
        return false;
    const std::size_t tilde = base.find('~');
    return tilde != std::string_view::npos && tilde + 1 < base.size();
}

bool IsSafeFileName(std::string_view name, bool windowsRules) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
        // characters.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/') return false;
        if (windowsRules && std::string_view("\\<>:\"|?*").find(c) != std::string_view::npos) return false;
    }
    if (windowsRules &&
        (name.back() == '.' || name.back() == ' ' || IsWindowsDeviceName(name) || IsWindowsShortNameForm(name)))
        return false;
    return true;
}

}  // namespace Velkaro::platform

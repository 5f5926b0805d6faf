// The registry-export (.reg) reader that stands in for the registry where
// there is none: which value a lookup finds, and what it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/RegistryFile.h"

namespace velkaro_test {
namespace {

using Velkaro::platform::LookupRegistryValue;
using Velkaro::platform::RegistryLookup;
using Kind = RegistryLookup::Kind;

constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared";
constexpr const char* kValue = "iTunesMobileDeviceDLL";

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
const std::string kKeyLine = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared]\r\n";

// regedit's UTF-16LE with a byte-order mark, from UTF-8 text.
std::string Utf16le(std::string_view utf8) {
    std::string out = "\xFF\xFE";
    auto unit = [&out](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        std::uint32_t cp = length == 1 ? byte : byte & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += length;
        if (cp < 0x10000) {
            unit(cp);
        } else {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

struct Case {
    const char* label;
    std::string content;
    Kind kind;
    std::string text;  // for Kind::Text
};

void ExpectLookups(const Case* begin, const Case* end, const char* valueName = kValue) {
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->label);
        RegistryLookup found = LookupRegistryValue(c->content, kKey, valueName);
        EXPECT_EQ(found.kind, c->kind);
        EXPECT_EQ(found.text, c->kind == Kind::Text ? c->text : std::string());
    }
}

TEST(RegistryFile, FindsTextValuesAndUnescapesThem) {
    const Case cases[] = {
        {"plain", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"C:\\\\Apple\\\\iTunesMobileDevice.dll\"\r\n",
         Kind::Text, "C:\\Apple\\iTunesMobileDevice.dll"},
        {"escaped quote", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"say \\\"hi\\\"\"\r\n", Kind::Text,
         "say \"hi\""},
        {"empty text", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"\"\r\n", Kind::Text, ""},
        {"brackets, equals and semicolon inside", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"a=[b];c\"\r\n",
         Kind::Text, "a=[b];c"},
        {"REGEDIT4 with LF only",
         "REGEDIT4\n\n" + std::string(kKey).insert(0, "[") + "]\n" + "\"iTunesMobileDeviceDLL\"=\"C:\\\\x.dll\"\n",
         Kind::Text, "C:\\x.dll"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"x.dll\"\r\n",
         Kind::Text, "x.dll"},
        {"key and value name in another case",
         kHeader + "[hkey_local_machine\\software\\APPLE INC.\\Apple Mobile Device Support\\shared]\r\n" +
             "\"itunesmobiledevicedll\"=\"x.dll\"\r\n",
         Kind::Text, "x.dll"},
        {"blanks around the equals sign", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\" = \"x.dll\"\r\n", Kind::Text,
         "x.dll"},
        {"among other values and keys",
         kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"iTunesMobileDeviceDLL\"=\"wrong key\"\r\n\r\n" +
             kKeyLine + "; a comment\r\n\"Other\"=\"no\"\r\n\"iTunesMobileDeviceDLL\"=\"right\"\r\n" +
             "\"Version\"=dword:00000001\r\n\r\n" +
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared\\Sub]\r\n" +
             "\"iTunesMobileDeviceDLL\"=\"subkey\"\r\n",
         Kind::Text, "right"},
        {"a later line for the value wins",
         kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"first\"\r\n\r\n" + kKeyLine +
             "\"iTunesMobileDeviceDLL\"=\"second\"\r\n",
         Kind::Text, "second"},
    };
    ExpectLookups(std::begin(cases), std::end(cases));
}

TEST(RegistryFile, ReadsUtf16WithAByteOrderMark) {
    const Case cases[] = {
        {"ASCII", Utf16le(kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"C:\\\\x.dll\"\r\n"), Kind::Text,
         "C:\\x.dll"},
        {"beyond ASCII", Utf16le(kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"C:\\\\Ger\xC3\xA4t\\\\x.dll\"\r\n"),
         Kind::Text, "C:\\Ger\xC3\xA4t\\x.dll"},
        {"outside the basic plane",
         Utf16le(kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"\xF0\x9F\x8D\x8E.dll\"\r\n"), Kind::Text,
         "\xF0\x9F\x8D\x8E.dll"},
        {"non-text value", Utf16le(kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=dword:00000001\r\n"), Kind::NotText,
         ""},
    };
    ExpectLookups(std::begin(cases), std::end(cases));
}

TEST(RegistryFile, MissingAndDeletedValuesAreAbsent) {
    const std::string set = "\"iTunesMobileDeviceDLL\"=\"x.dll\"\r\n";
    const std::string deleteKey =
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared]\r\n";
    const Case cases[] = {
        {"empty file", "", Kind::Absent, ""},
        {"no such key", kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n" + set, Kind::Absent, ""},
        {"key without the value", kHeader + kKeyLine + "\"Other\"=\"x.dll\"\r\n", Kind::Absent, ""},
        {"value name only a prefix", kHeader + kKeyLine + "\"iTunesMobileDevice\"=\"x.dll\"\r\n", Kind::Absent, ""},
        {"only under a subkey",
         kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared\\Sub]\r\n" + set,
         Kind::Absent, ""},
        {"value deleted with =-", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=-\r\n", Kind::Absent, ""},
        {"set, then deleted with =-", kHeader + kKeyLine + set + "\"iTunesMobileDeviceDLL\"=-\r\n", Kind::Absent, ""},
        {"deleted with =-, then set", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=-\r\n" + set, Kind::Text,
         "x.dll"},
        {"values under a deleted key", kHeader + deleteKey + set, Kind::Absent, ""},
        {"set, then its key deleted", kHeader + kKeyLine + set + "\r\n" + deleteKey, Kind::Absent, ""},
        {"set, then a parent key deleted",
         kHeader + kKeyLine + set + "\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.]\r\n", Kind::Absent, ""},
        {"set, then a sibling key deleted",
         kHeader + kKeyLine + set +
             "\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\"
             "SharedOther]\r\n",
         Kind::Text, "x.dll"},
        {"key deleted, then made again", kHeader + deleteKey + kKeyLine + set, Kind::Text, "x.dll"},
        {"commented out", kHeader + kKeyLine + ";" + set, Kind::Absent, ""},
    };
    ExpectLookups(std::begin(cases), std::end(cases));
}

TEST(RegistryFile, NonTextValuesAreToldApart) {
    const Case cases[] = {
        {"dword", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=dword:00000001\r\n", Kind::NotText, ""},
        {"qword", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=hex(b):01,00,00,00,00,00,00,00\r\n", Kind::NotText,
         ""},
        {"binary", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=hex:63,00,3a,00\r\n", Kind::NotText, ""},
        {"multi-string over continued lines",
         kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=hex(7):63,00,3a,00,\\\r\n  5c,00,00,00,\\\r\n  00,00\r\n",
         Kind::NotText, ""},
        {"unterminated text", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"C:\\\\x.dll\r\n", Kind::NotText, ""},
        {"text replaced by a dword",
         kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"x.dll\"\r\n" +
             "\"iTunesMobileDeviceDLL\"=dword:00000002\r\n",
         Kind::NotText, ""},
    };
    ExpectLookups(std::begin(cases), std::end(cases));
}

// regedit writes string values that hold a NUL or want expanding as hex; the
// registry gives them as text (expandable ones unexpanded), up to a NUL.
TEST(RegistryFile, HexStringValuesAreText) {
    const std::string value = "\"iTunesMobileDeviceDLL\"=";
    const Case cases[] = {
        {"expandable string", kHeader + kKeyLine + value + "hex(2):63,00,3a,00,00,00\r\n", Kind::Text, "c:"},
        {"expandable string unexpanded", kHeader + kKeyLine + value + "hex(2):25,00,41,00,25,00,00,00\r\n", Kind::Text,
         "%A%"},
        {"string as hex", kHeader + kKeyLine + value + "hex(1):78,00,2e,00,64,00,00,00\r\n", Kind::Text, "x.d"},
        {"upper-case digits and blanks", kHeader + kKeyLine + value + "hex(2): 4A, 00 ,4b,00\r\n", Kind::Text, "JK"},
        {"over continued lines", kHeader + kKeyLine + value + "hex(2):43,00,3a,00,\\\r\n  5c,00,78,00,00,00\r\n",
         Kind::Text, "C:\\x"},
        {"ends at the first NUL", kHeader + kKeyLine + value + "hex(2):61,00,00,00,62,00,00,00\r\n", Kind::Text, "a"},
        {"no bytes", kHeader + kKeyLine + value + "hex(2):\r\n", Kind::Text, ""},
        {"odd last byte dropped", kHeader + kKeyLine + value + "hex(2):61,00,62\r\n", Kind::Text, "a"},
        {"beyond ASCII", kHeader + kKeyLine + value + "hex(2):e9,00,3c,d8,4e,df,00,00\r\n", Kind::Text,
         "\xC3\xA9\xF0\x9F\x8D\x8E"},
        {"REGEDIT4 spells it in 8-bit text", "REGEDIT4\r\n\r\n" + kKeyLine + value + "hex(2):63,3a,5c,78,00\r\n",
         Kind::Text, "c:\\x"},
        {"malformed bytes", kHeader + kKeyLine + value + "hex(2):6g,00\r\n", Kind::NotText, ""},
        {"malformed type", kHeader + kKeyLine + value + "hex(z):61,00\r\n", Kind::NotText, ""},
        {"binary stays binary", kHeader + kKeyLine + value + "hex(3):61,00\r\n", Kind::NotText, ""},
    };
    ExpectLookups(std::begin(cases), std::end(cases));
}

// Continued hex lines must not swallow the value that follows them.
TEST(RegistryFile, ValueAfterContinuedHexLinesIsFound) {
    const std::string content = kHeader + kKeyLine + "\"Blob\"=hex:01,02,03,\\\r\n  04,05,06,\\\r\n  07\r\n" +
                                "\"iTunesMobileDeviceDLL\"=\"x.dll\"\r\n";
    const Case cases[] = {{"after a blob", content, Kind::Text, "x.dll"}};
    ExpectLookups(std::begin(cases), std::end(cases));
}

TEST(RegistryFile, DefaultValueAnswersToEmptyNameAndAt) {
    const Case cases[] = {
        {"default value", kHeader + kKeyLine + "@=\"default.dll\"\r\n\"iTunesMobileDeviceDLL\"=\"named.dll\"\r\n",
         Kind::Text, "default.dll"},
        {"no default value", kHeader + kKeyLine + "\"iTunesMobileDeviceDLL\"=\"named.dll\"\r\n", Kind::Absent, ""},
    };
    ExpectLookups(std::begin(cases), std::end(cases), "");
    ExpectLookups(std::begin(cases), std::end(cases), "@");
}

}  // namespace
}  // namespace velkaro_test

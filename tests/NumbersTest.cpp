// Number and text rules for values that come from the device: a lenient
// parser here turns junk into a plausible size.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "text/Case.h"
#include "text/Numbers.h"
#include "text/Utf8.h"

namespace velkaro_test {
namespace {

using namespace std::string_view_literals;
using Velkaro::text::ContainsIgnoringAsciiCase;
using Velkaro::text::ParseDigits;
using Velkaro::text::ParseSigned64Exact;
using Velkaro::text::ParseUnsigned64Trimmed;
using Velkaro::text::ToLowerAscii;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// How a throwing parser is expected to end.
enum class Outcome { Value, NotANumber, TooLarge };

TEST(ParseDigits, AcceptsOnlyWholeDecimalDigitStrings) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"7", 7},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967296u},
        {"5368709120", 5368709120u},
        {"18446744073709551615", kU64Max},
        // A "%u" scan reads a prefix or wraps a sign; each of these is junk.
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"12abc", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"1 2", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"7\0"sv, std::nullopt},
        {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE in UTF-8
        // One past the largest, and far past it: never a wrapped value.
        {"18446744073709551616", std::nullopt},
        {"18446744073709551620", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(ParseDigits(c.text), c.expected);
    }
}

TEST(ParseUnsigned64Trimmed, TrimsWhiteSpaceThenNeedsDigitsOnly) {
    struct Case {
        std::string_view text;
        Outcome outcome;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"42", Outcome::Value, 42},
        {" 42", Outcome::Value, 42},
        {"42 ", Outcome::Value, 42},
        {" \t42\r\n", Outcome::Value, 42},
        {"\v\f0\f", Outcome::Value, 0},
        {"18446744073709551615", Outcome::Value, kU64Max},
        {"", Outcome::NotANumber, 0},
        {" \t ", Outcome::NotANumber, 0},
        {"-1", Outcome::NotANumber, 0},
        {" -1 ", Outcome::NotANumber, 0},
        {"4 2", Outcome::NotANumber, 0},
        {"12abc", Outcome::NotANumber, 0},
        {"12\0"sv, Outcome::NotANumber, 0},
        {"18446744073709551616", Outcome::TooLarge, 0},
        {" 99999999999999999999 ", Outcome::TooLarge, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        switch (c.outcome) {
            case Outcome::Value:
                EXPECT_EQ(ParseUnsigned64Trimmed(c.text), c.expected);
                break;
            case Outcome::NotANumber:
                EXPECT_THROW(ParseUnsigned64Trimmed(c.text), std::invalid_argument);
                break;
            case Outcome::TooLarge:
                EXPECT_THROW(ParseUnsigned64Trimmed(c.text), std::out_of_range);
                break;
        }
    }
}

TEST(ParseSigned64Exact, TakesAnOptionalMinusAndDigitsWithNothingAround) {
    struct Case {
        std::string_view text;
        Outcome outcome;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"0", Outcome::Value, 0},
        {"-0", Outcome::Value, 0},
        {"123", Outcome::Value, 123},
        {"-1", Outcome::Value, -1},
        {"-5368709120", Outcome::Value, -5368709120},
        {"9223372036854775807", Outcome::Value, kI64Max},
        {"-9223372036854775808", Outcome::Value, kI64Min},
        {"", Outcome::NotANumber, 0},
        {"-", Outcome::NotANumber, 0},
        {"--5", Outcome::NotANumber, 0},
        {"- 5", Outcome::NotANumber, 0},
        {"5-", Outcome::NotANumber, 0},
        {" 5", Outcome::NotANumber, 0},
        {"5 ", Outcome::NotANumber, 0},
        {"\t-5", Outcome::NotANumber, 0},
        {"12abc", Outcome::NotANumber, 0},
        {"9223372036854775808", Outcome::TooLarge, 0},
        {"-9223372036854775809", Outcome::TooLarge, 0},
        {"18446744073709551615", Outcome::TooLarge, 0},
        {"-99999999999999999999999", Outcome::TooLarge, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        switch (c.outcome) {
            case Outcome::Value:
                EXPECT_EQ(ParseSigned64Exact(c.text), c.expected);
                break;
            case Outcome::NotANumber:
                EXPECT_THROW(ParseSigned64Exact(c.text), std::invalid_argument);
                break;
            case Outcome::TooLarge:
                EXPECT_THROW(ParseSigned64Exact(c.text), std::out_of_range);
                break;
        }
    }
}

// The message names the value but stays short whatever the device sends.
TEST(ParseFailureMessage, QuotesTheValueCutToAReadableLength) {
    const std::string junk = "x" + std::string(5000, '9');
    for (auto parse : {+[](std::string_view v) { ParseUnsigned64Trimmed(v); },
                       +[](std::string_view v) { (void)ParseSigned64Exact(v); }}) {
        try {
            parse(junk);
            ADD_FAILURE() << "junk parsed";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("\"x999"), std::string::npos) << message;
            EXPECT_LT(message.size(), 200u);
        }
    }
}

TEST(ToLowerAscii, LowersAsciiLettersOnly) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", ""},
        {"FSFreeBytes", "fsfreebytes"},
        {"MODEL", "model"},
        {"st_size", "st_size"},
        {"A-Z@[`{", "a-z@[`{"},            // the neighbours of the letter ranges stay
        {"\xc3\x84pfel", "\xc3\x84pfel"},  // bytes above 0x7F pass unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(ToLowerAscii(c.text), c.expected);
    }
}

TEST(ContainsIgnoringAsciiCase, FindsTheNeedleInAnyCaseMix) {
    struct Case {
        std::string_view haystack;
        bool expected;
    };
    const Case cases[] = {
        {"iPhone1,1", true}, {"IPHONE", true},   {"iphone", true}, {"my iPhOnE 3G", true}, {"iPod1,1", false},
        {"iPhon", false},    {"i Phone", false}, {"", false},      {"iPad2,1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.haystack));
        EXPECT_EQ(ContainsIgnoringAsciiCase(c.haystack, "iPhone"), c.expected);
    }
}

TEST(Utf8Test, IsUtf8AcceptsWellFormedTextOnly) {
    struct Case {
        std::string_view text;
        bool utf8;
    };
    const Case cases[] = {
        {""sv, true},
        {"plain"sv, true},
        {"caf\xC3\xA9"sv, true},
        {"\xE2\x82\xAC"sv, true},       // U+20AC
        {"\xF0\x9F\x98\x80"sv, true},   // U+1F600
        {"\xF4\x8F\xBF\xBF"sv, true},   // U+10FFFF, the last
        {"\xED\x9F\xBF"sv, true},       // U+D7FF, just below the surrogates
        {"a\0b"sv, true},               // NUL is a character; names refuse it elsewhere
        {"latin\xE9"sv, false},         // a Latin-1 byte
        {"\xA9"sv, false},              // a stray continuation byte
        {"\xC3"sv, false},              // cut short
        {"\xE2\x82"sv, false},          // cut short
        {"\xC3\x28"sv, false},          // no continuation where one is due
        {"\xC0\xAF"sv, false},          // overlong "/"
        {"\xE0\x80\xAF"sv, false},      // overlong "/"
        {"\xF0\x80\x80\xAF"sv, false},  // overlong "/"
        {"\xED\xA0\x80"sv, false},      // a surrogate
        {"\xF4\x90\x80\x80"sv, false},  // past U+10FFFF
        {"\xF5\x80\x80\x80"sv, false},  // no such lead byte
        {"\xFF"sv, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Velkaro::text::IsUtf8(c.text), c.utf8) << testing::PrintToString(std::string(c.text));
    }
}

TEST(Utf8Test, PrefixEndsBetweenCharacters) {
    struct Case {
        std::string_view text;
        std::size_t maxBytes;
        std::string_view prefix;
    };
    const Case cases[] = {
        {"short"sv, 100, "short"sv},
        {"abcdef"sv, 3, "abc"sv},
        {"a\xC3\xA9"sv, 3, "a\xC3\xA9"sv},
        {"a\xC3\xA9"sv, 2, "a"sv},
        {"\xE2\x82\xAC\xE2\x82\xAC"sv, 5, "\xE2\x82\xAC"sv},
        {"\xE2\x82\xAC\xE2\x82\xAC"sv, 4, "\xE2\x82\xAC"sv},
        {"\xE2\x82\xAC\xE2\x82\xAC"sv, 3, "\xE2\x82\xAC"sv},
        {"\xF0\x9F\x98\x80!"sv, 3, ""sv},
        {"\xF0\x9F\x98\x80!"sv, 4, "\xF0\x9F\x98\x80"sv},
        {"x"sv, 0, ""sv},
        {"ab\xA9\xA9\xA9\xA9\xA9"sv, 6, "ab\xA9\xA9\xA9\xA9"sv},  // not UTF-8: cut as bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " to " + std::to_string(c.maxBytes));
        EXPECT_EQ(Velkaro::text::Utf8Prefix(c.text, c.maxBytes), c.prefix);
    }
}

}  // namespace
}  // namespace velkaro_test

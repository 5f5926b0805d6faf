// The number and text rules for values that come from the device, against
// reference readings done with 128-bit arithmetic.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "text/Case.h"
#include "text/Numbers.h"

namespace {

using Velkaro::text::ContainsIgnoringAsciiCase;
using Velkaro::text::ParseDigits;
using Velkaro::text::ParseSigned64Exact;
using Velkaro::text::ParseUnsigned64Trimmed;
using Velkaro::text::ToLowerAscii;

// Both the reference reading and Run end in one of these, so a check can compare the two directly.
enum class Outcome { Value, Invalid, OutOfRange };

struct Expected {
    Outcome outcome;
    unsigned __int128 magnitude;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Digits only, at least one; the magnitude saturates just above 2^64.
Expected ReadDigits(std::string_view s) {
    if (s.empty()) return {Outcome::Invalid, 0};
    // This is 2^65. Clamping to it keeps the next step within 10 * 2^65 + 9, so no input length
    // overflows 128 bits, and a clamped value never falls back into range.
    const unsigned __int128 ceiling = static_cast<unsigned __int128>(UINT64_MAX) * 2 + 2;
    unsigned __int128 value = 0;
    for (char c : s) {
        // A bad character outranks overflow: thirty 9s followed by "x" are Invalid, not
        // OutOfRange, because the loop reads on after clamping.
        if (!IsDigit(c)) return {Outcome::Invalid, 0};
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > ceiling) value = ceiling;
    }
    return {value > UINT64_MAX ? Outcome::OutOfRange : Outcome::Value, value};
}

// Turns the parser's exceptions into an Outcome; the parsed value leaves through the lambda's
// capture. An exception of another type is not caught here.
template <typename F>
Outcome Run(F&& parse) {
    try {
        parse();
        return Outcome::Value;
    } catch (const std::invalid_argument&) {
        return Outcome::Invalid;
    } catch (const std::out_of_range&) {
        return Outcome::OutOfRange;
    }
}

void CheckDigits(std::string_view s) {
    Expected expected = ReadDigits(s);
    std::optional<std::uint64_t> parsed = ParseDigits(s);
    // An empty optional stands for both Invalid and OutOfRange, so the two are not told apart
    // here.
    FUZZ_CHECK(parsed.has_value() == (expected.outcome == Outcome::Value));
    if (parsed) FUZZ_CHECK(*parsed == static_cast<std::uint64_t>(expected.magnitude));
}

void CheckUnsignedTrimmed(std::string_view s) {
    std::string_view trimmed = s;
    while (!trimmed.empty() && IsSpace(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && IsSpace(trimmed.back())) trimmed.remove_suffix(1);
    // Only the ends are trimmed: " 42\n" reads as 42, "4 2" is Invalid, and so is a text of blanks
    // alone, which becomes empty.
    Expected expected = ReadDigits(trimmed);
    std::uint64_t value = 0;
    Outcome outcome = Run([&] { value = ParseUnsigned64Trimmed(s); });
    FUZZ_CHECK(outcome == expected.outcome);
    if (outcome == Outcome::Value) FUZZ_CHECK(value == static_cast<std::uint64_t>(expected.magnitude));
}

void CheckSignedExact(std::string_view s) {
    // One leading '-' is taken off and the rest must be digits, so "-", "--5", "+5" and " 5" are
    // all Invalid.
    bool negative = !s.empty() && s.front() == '-';
    Expected expected = ReadDigits(negative ? s.substr(1) : s);
    // The negative side reaches one further: 9223372036854775808 is a Value after '-' and
    // OutOfRange without it.
    const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
    if (expected.outcome == Outcome::Value && expected.magnitude > limit) expected.outcome = Outcome::OutOfRange;
    std::int64_t value = 0;
    Outcome outcome = Run([&] { value = ParseSigned64Exact(s); });
    FUZZ_CHECK(outcome == expected.outcome);
    if (outcome == Outcome::Value) {
        // Negated in 128 bits because the magnitude of INT64_MIN, 2^63, does not fit in a positive
        // int64_t.
        __int128 want =
            negative ? -static_cast<__int128>(expected.magnitude) : static_cast<__int128>(expected.magnitude);
        FUZZ_CHECK(static_cast<__int128>(value) == want);
    }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void CheckCase(std::string_view haystack, std::string_view needle) {
    std::string lowered = ToLowerAscii(haystack);
    FUZZ_CHECK(lowered.size() == haystack.size());
    for (std::size_t i = 0; i < haystack.size(); ++i) FUZZ_CHECK(lowered[i] == Lower(haystack[i]));

    bool found = false;
    // An empty needle is found at 0, even in an empty haystack; one longer than the haystack never
    // enters the loop. Adding, not subtracting, the sizes avoids unsigned wraparound.
    for (std::size_t at = 0; !found && at + needle.size() <= haystack.size(); ++at) {
        std::size_t i = 0;
        while (i < needle.size() && Lower(haystack[at + i]) == Lower(needle[i])) ++i;
        found = i == needle.size();
    }
    FUZZ_CHECK(ContainsIgnoringAsciiCase(haystack, needle) == found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    CheckDigits(whole);
    CheckUnsignedTrimmed(whole);
    CheckSignedExact(whole);

    // Starts again from the first byte, so the same input also drives the case check. The needle
    // comes first because the haystack takes all that is left.
    FuzzedDataProvider provider(data, size);
    std::string needle = provider.ConsumeRandomLengthString(16);
    std::string haystack = provider.ConsumeRemainingBytesAsString();
    CheckCase(haystack, needle);
    return 0;
}

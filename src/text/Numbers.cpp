#include "text/Numbers.h"

#include <stdexcept>
#include <string>

namespace Velkaro::text {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string Quoted(std::string_view value) {
    constexpr std::size_t kShown = 64;  // a hostile device may send anything
    // Appended piecewise: gcc 12 at -O3 warns falsely (-Wrestrict) on "\"" + std::string.
    std::string out(1, '"');
    out.append(value.substr(0, kShown));
    if (value.size() > kShown) out += "...";
    out += '"';
    return out;
}

}  // namespace

std::optional<std::uint64_t> ParseDigits(std::string_view value) {
    if (value.empty()) return std::nullopt;
    std::uint64_t result = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

std::uint64_t ParseUnsigned64Trimmed(std::string_view value) {
    std::string_view trimmed = value;
    while (!trimmed.empty() && IsSpace(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && IsSpace(trimmed.back())) trimmed.remove_suffix(1);
    if (trimmed.empty() || trimmed.find_first_not_of("0123456789") != std::string_view::npos)
        throw std::invalid_argument(Quoted(value) + " is not an unsigned decimal number");
    std::optional<std::uint64_t> parsed = ParseDigits(trimmed);
    if (!parsed) throw std::out_of_range(Quoted(value) + " does not fit in 64 bits");
    return *parsed;
}

std::int64_t ParseSigned64Exact(std::string_view value) {
    bool negative = !value.empty() && value.front() == '-';
    std::string_view digits = negative ? value.substr(1) : value;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        throw std::invalid_argument(Quoted(value) + " is not a decimal number");
    std::optional<std::uint64_t> magnitude = ParseDigits(digits);
    constexpr auto kMaxMagnitude = static_cast<std::uint64_t>(INT64_MAX);
    if (!magnitude || *magnitude > kMaxMagnitude + (negative ? 1 : 0))
        throw std::out_of_range(Quoted(value) + " does not fit in 64 bits");
    if (!negative) return static_cast<std::int64_t>(*magnitude);
    // -(2^63) has no positive counterpart; negate in unsigned arithmetic.
    return static_cast<std::int64_t>(~*magnitude + 1);
}

}  // namespace Velkaro::text

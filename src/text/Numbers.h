// Number rules for values that come from the device: a lenient parser would
// turn junk into a plausible size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Velkaro::text {

// A value made wholly of decimal digits that fits in 64 bits; else absent.
std::optional<std::uint64_t> ParseDigits(std::string_view value);

// White space trimmed at both ends, then an unsigned decimal number.
// Throws std::invalid_argument or std::out_of_range.
std::uint64_t ParseUnsigned64Trimmed(std::string_view value);
// An optional minus sign and decimal digits, nothing around them.
// Throws std::invalid_argument or std::out_of_range.
std::int64_t ParseSigned64Exact(std::string_view value);

}  // namespace Velkaro::text

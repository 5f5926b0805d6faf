// UTF-8 rules for names: device names must be UTF-8, and a name shortened
// for a temporary file must stay so.
#pragma once

#include <cstddef>
#include <string_view>

namespace Velkaro::text {

// Well-formed UTF-8: no stray continuation byte, no sequence cut short, no
// overlong form, no surrogate, nothing past U+10FFFF.
bool IsUtf8(std::string_view value);

// The longest start of `value` of at most `maxBytes` bytes that ends between
// two characters, never inside one.
std::string_view Utf8Prefix(std::string_view value, std::size_t maxBytes);

}  // namespace Velkaro::text

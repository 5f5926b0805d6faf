// ASCII case rules: device keys and models, and reserved local names, compare
// without regard to case, whatever the host's locale.
#pragma once

#include <string>
#include <string_view>

namespace Velkaro::text {

std::string ToLowerAscii(std::string_view value);
bool ContainsIgnoringAsciiCase(std::string_view haystack, std::string_view needle);

}  // namespace Velkaro::text

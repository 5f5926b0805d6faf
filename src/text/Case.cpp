#include "text/Case.h"

namespace Velkaro::text {

std::string ToLowerAscii(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ContainsIgnoringAsciiCase(std::string_view haystack, std::string_view needle) {
    return ToLowerAscii(haystack).find(ToLowerAscii(needle)) != std::string::npos;
}

}  // namespace Velkaro::text

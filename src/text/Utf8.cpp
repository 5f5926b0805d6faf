#include "text/Utf8.h"

namespace Velkaro::text {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool IsUtf8(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size()) {
        const auto lead = static_cast<unsigned char>(value[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range rules out overlong forms, surrogates and
        // values past U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (value.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(value[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (!IsContinuation(static_cast<unsigned char>(value[i + k]))) return false;
        }
        i += length;
    }
    return true;
}

std::string_view Utf8Prefix(std::string_view value, std::size_t maxBytes) {
    if (value.size() <= maxBytes) return value;
    std::size_t cut = maxBytes;
    // A character is at most four bytes: back over its continuation bytes
    // to its lead, which then starts after the cut.
    for (int back = 0; back < 3 && cut > 0 && IsContinuation(static_cast<unsigned char>(value[cut])); ++back) --cut;
    if (IsContinuation(static_cast<unsigned char>(value[cut]))) cut = maxBytes;  // not UTF-8 there: bytes it is
    return value.substr(0, cut);
}

}  // namespace Velkaro::text

#include "Json.h"

#include <cstdio>

namespace velkaro_cli {

std::string JsonText(const nlohmann::ordered_json& document) {
    std::string text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Outside strings the text is ASCII, so any of these is inside a string,
    // where an escape means the same character.
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned code) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
        out += escaped;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
        if (byte == 0x7F) {
            escape(0x7F);
        } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            escape(next(1));
            i += 1;
        } else if (byte == 0xE2 && next(1) == 0x80 && next(2) >= 0xAA && next(2) <= 0xAE) {
            escape(0x2000u + (next(2) - 0x80u));
            i += 2;
        } else if (byte == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9) {
            escape(0x2040u + (next(2) - 0x80u));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void PrintJson(const nlohmann::ordered_json& document) {
    std::string text = JsonText(document);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace velkaro_cli

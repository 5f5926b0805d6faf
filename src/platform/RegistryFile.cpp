#include "platform/RegistryFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Velkaro::platform {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// `key` is `path` itself or one of the keys above it.
bool IsSameOrParentKey(std::string_view key, std::string_view path) {
    if (key.size() > path.size() || !EqualsIgnoringCase(key, path.substr(0, key.size()))) return false;
    return key.size() == path.size() || path[key.size()] == '\\';
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// UTF-16LE units to UTF-8; an odd last byte is not a unit and is dropped.
// With `untilNul`, the text ends at the first NUL unit, as a string value does.
std::string Utf8FromUtf16le(std::string_view bytes, bool untilNul) {
    std::string out;
    auto unitAt = [&bytes](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t unit = unitAt(i);
        if (unit == 0 && untilNul) break;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            std::uint32_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, unit);
    }
    return out;
}

// regedit writes UTF-16LE with a BOM; everything else is taken as 8-bit text.
std::string ToEightBit(std::string_view content) {
    if (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
        static_cast<unsigned char>(content[1]) == 0xFE) {
        return Utf8FromUtf16le(content.substr(2), false);
    }
    if (content.size() >= 3 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    return std::string(content);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "hex(N):" gives type N (hexadecimal), "hex:" binary (3); absent otherwise.
std::optional<std::uint32_t> HexType(std::string_view& rest) {
    if (rest.substr(0, 4) == "hex:") {
        rest.remove_prefix(4);
        return 3;
    }
    if (rest.substr(0, 4) != "hex(") return std::nullopt;
    std::size_t close = rest.find("):", 4);
    if (close == std::string_view::npos || close == 4 || close > 12) return std::nullopt;
    std::uint32_t type = 0;
    for (char c : rest.substr(4, close - 4)) {
        int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        type = type * 16 + static_cast<std::uint32_t>(digit);
    }
    rest.remove_prefix(close + 2);
    return type;
}

// "63,00,3a,00" (blanks allowed) as bytes; absent when malformed.
std::optional<std::string> HexBytes(std::string_view list) {
    std::string bytes;
    list = Trim(list);
    while (!list.empty()) {
        list = Trim(list);
        if (list.size() < 2 || HexDigit(list[0]) < 0 || HexDigit(list[1]) < 0) return std::nullopt;
        bytes += static_cast<char>(HexDigit(list[0]) * 16 + HexDigit(list[1]));
        list = Trim(list.substr(2));
        if (list.empty()) break;
        if (list.front() != ',') return std::nullopt;
        list.remove_prefix(1);
    }
    return bytes;
}

// REG_SZ and REG_EXPAND_SZ read as text, the latter unexpanded, up to the
// first NUL: what the registry itself gives for them.
constexpr std::uint32_t kString = 1;
constexpr std::uint32_t kExpandableString = 2;

// Parses a quoted string at the start of `s`; returns the rest after the quote.
std::optional<std::string_view> ReadQuoted(std::string_view s, std::string& out) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            out += s[++i];
        } else if (c == '"') {
            return s.substr(i + 1);
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

// A value line whose data is spelled in hex ("name"=hex:..., @=hex(2):...).
bool IsHexValue(std::string_view line) {
    std::string name;
    std::string_view rest;
    if (!line.empty() && line.front() == '@') {
        rest = line.substr(1);
    } else if (auto after = ReadQuoted(line, name)) {
        rest = *after;
    } else {
        return false;
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=') return false;
    return Trim(rest.substr(1)).substr(0, 3) == "hex";
}

// Lines, with "\" continuations (used by hex values) joined.
std::vector<std::string> LogicalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = Trim(std::string_view(text).substr(start, end - start));
        // A backslash at the end of a text value is the text's own.
        bool continues = !line.empty() && line.back() == '\\' && (!current.empty() || IsHexValue(line));
        if (continues) {
            current.append(line.substr(0, line.size() - 1));
        } else {
            current.append(line);
            lines.push_back(std::move(current));
            current.clear();
        }
        start = end + 1;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

}  // namespace

RegistryLookup LookupRegistryValue(std::string_view fileContent, std::string_view keyPath, std::string_view valueName) {
    if (valueName == "@") valueName = "";
    const std::string text = ToEightBit(fileContent);
    bool inKey = false;
    bool unicode = true;  // until a first line "REGEDIT4" says otherwise
    bool first = true;
    RegistryLookup found;
    for (const std::string& raw : LogicalLines(text)) {
        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';') continue;
        if (std::exchange(first, false) && line == "REGEDIT4") unicode = false;
        if (line.front() == '[') {
            std::size_t close = line.rfind(']');
            std::string_view key = close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1);
            if (!key.empty() && key.front() == '-') {
                // "[-KEY]" deletes the key with its subkeys, and so whatever was set there before.
                if (IsSameOrParentKey(key.substr(1), keyPath)) found = RegistryLookup{};
                inKey = false;
            } else {
                inKey = EqualsIgnoringCase(key, keyPath);
            }
            continue;
        }
        if (!inKey) continue;
        std::string name;
        std::string_view rest;
        if (line.front() == '@') {
            rest = line.substr(1);
        } else {
            auto after = ReadQuoted(line, name);
            if (!after) continue;
            rest = *after;
        }
        if (!EqualsIgnoringCase(name, valueName)) continue;
        rest = Trim(rest);
        if (rest.empty() || rest.front() != '=') continue;
        rest = Trim(rest.substr(1));
        RegistryLookup value;
        if (rest == "-") {
            value.kind = RegistryLookup::Kind::Absent;
        } else if (!rest.empty() && rest.front() == '"') {
            std::string unescaped;
            if (ReadQuoted(rest, unescaped)) {
                value.kind = RegistryLookup::Kind::Text;
                value.text = std::move(unescaped);
            } else {
                value.kind = RegistryLookup::Kind::NotText;
            }
        } else if (std::optional<std::uint32_t> type = HexType(rest);
                   type && (*type == kString || *type == kExpandableString)) {
            // A version 5 export spells the data in UTF-16LE, a REGEDIT4 one in 8-bit text.
            std::optional<std::string> bytes = HexBytes(rest);
            if (bytes) {
                value.kind = RegistryLookup::Kind::Text;
                value.text = unicode ? Utf8FromUtf16le(*bytes, true) : bytes->substr(0, bytes->find('\0'));
            } else {
                value.kind = RegistryLookup::Kind::NotText;
            }
        } else {
            value.kind = RegistryLookup::Kind::NotText;  // dword:, hex:, other hex(n):
        }
        found = std::move(value);  // a later line for the same value wins, as on import
    }
    return found;
}

}  // namespace Velkaro::platform

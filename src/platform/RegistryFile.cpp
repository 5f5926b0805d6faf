#include "platform/RegistryFile.h"

#include <cstdint>
#include <optional>
#include <string>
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

// regedit writes UTF-16LE with a BOM; everything else is taken as 8-bit text.
std::string ToEightBit(std::string_view content) {
    if (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
        static_cast<unsigned char>(content[1]) == 0xFE) {
        std::string out;
        for (std::size_t i = 2; i + 1 < content.size(); i += 2) {
            std::uint32_t unit = static_cast<unsigned char>(content[i]) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(content[i + 1])) << 8);
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < content.size()) {
                std::uint32_t low = static_cast<unsigned char>(content[i + 2]) |
                                    (static_cast<std::uint32_t>(static_cast<unsigned char>(content[i + 3])) << 8);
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
    if (content.size() >= 3 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    return std::string(content);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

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

// Lines, with "\" continuations (used by hex values) joined.
std::vector<std::string> LogicalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = Trim(std::string_view(text).substr(start, end - start));
        bool continues = !line.empty() && line.back() == '\\' && line.front() != '"' && line.front() != '@';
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
    RegistryLookup found;
    for (const std::string& raw : LogicalLines(text)) {
        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';') continue;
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
        } else {
            value.kind = RegistryLookup::Kind::NotText;  // dword:, hex:, hex(n):
        }
        found = std::move(value);  // a later line for the same value wins, as on import
    }
    return found;
}

}  // namespace Velkaro::platform

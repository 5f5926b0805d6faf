#include "Names.h"

#include <chrono>
#include <cstdio>

#include <velkaro/Velkaro.h>

#include "Host.h"

namespace velkaro_cli {
namespace {

bool IsSeparator(char c) { return c == '/' || c == host::LocalSeparator(); }

// Length of the UTF-8 sequence at `text[i]`, or 0 when it is not one; the
// code point goes to `code`.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return 0;
    code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

bool MustEscape(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

bool IsPortableSafeName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/') return false;
    }
    return true;
}

std::string UnsafeNameReason(std::string_view name) {
    if (name.empty()) return "the device gave an empty name";
    if (name == "." || name == "..") return "the name \"" + std::string(name) + "\" would leave its folder";
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '/') return "the name holds a \"/\"";
        if (byte < 0x20 || byte == 0x7F) return "the name holds a control character";
    }
    std::string text(name);
    if (!Velkaro::IsSafeLocalFileName(text)) return "not a valid file name on this system";
    if (!Velkaro::LocalTextFromDevice(text)) return "the local code page cannot spell the name";
    return "";
}

std::string TrimDevicePath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string JoinDevicePath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string DeviceBaseName(const std::string& path) {
    std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string DeviceParent(const std::string& path) {
    std::size_t cut = path.rfind('/');
    if (cut == std::string::npos || cut == 0) return "/";
    return path.substr(0, cut);
}

std::string BackslashHint(const std::string& devicePath) {
    if (devicePath.find('\\') == std::string::npos) return "";
    return " (device paths use \"/\", not \"\\\")";
}

std::string JoinLocalPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (IsSeparator(dir.back())) return dir + name;
    return dir + host::LocalSeparator() + name;
}

std::string LocalBaseName(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && IsSeparator(path[end - 1])) --end;
    std::size_t cut = end;
    while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
    return path.substr(cut, end - cut);
}

std::string LocalParent(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && IsSeparator(path[end - 1])) --end;
    std::size_t cut = end;
    while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
    if (cut == 0) return ".";
    // Keeps the root's own separator: the parent of "/x" is "/".
    std::size_t keep = cut;
    while (keep > 1 && IsSeparator(path[keep - 1])) --keep;
    return path.substr(0, keep == 1 && IsSeparator(path[0]) ? 1 : keep);
}

bool EndsWithSeparator(const std::string& path) { return !path.empty() && IsSeparator(path.back()); }

std::string Printable(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t code = 0;
        std::size_t length = DecodeUtf8(name, i, code);
        char escaped[16];
        if (length == 0) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x",
                          static_cast<unsigned>(static_cast<unsigned char>(name[i])));
            out += escaped;
            ++i;
            continue;
        }
        if (MustEscape(code)) {
            if (code < 0x80) {
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(code));
            } else {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
            }
            out += escaped;
        } else {
            out.append(name.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string Grouped(std::uint64_t count) {
    std::string digits = std::to_string(count);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string UtcTime(std::int64_t nanoseconds, bool precise) {
    using namespace std::chrono;
    // Floors, so that times before 1970 still fall on the right day.
    auto time = sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(nanoseconds));
    sys_days day = floor<days>(time);
    year_month_day date(day);
    auto inDay = time - day;
    auto h = duration_cast<hours>(inDay);
    auto m = duration_cast<minutes>(inDay - h);
    auto sec = duration_cast<seconds>(inDay - h - m);
    auto ns = duration_cast<std::chrono::nanoseconds>(inDay - h - m - sec);
    char text[64];
    if (precise) {
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld.%09lld UTC", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<long>(h.count()), static_cast<long>(m.count()), static_cast<long>(sec.count()),
                      static_cast<long long>(ns.count()));
    } else {
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<long>(h.count()), static_cast<long>(m.count()));
    }
    return text;
}

}  // namespace velkaro_cli

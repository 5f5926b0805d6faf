#include "transfer/LocalNames.h"

#include <array>

#include "platform/LocalFiles.h"
#include "text/Case.h"

namespace Velkaro::local {
namespace {

bool IsReservedWindowsName(std::string_view name) {
    // The stem before the first dot decides: "nul.txt" is the device too.
    std::string stem = text::ToLowerAscii(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    for (std::string_view reserved : kPlain) {
        if (stem == reserved) return true;
    }
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
        return true;
    return false;
}

std::size_t LastSeparator(const std::string& path) {
    return platform::WindowsFileNames() ? path.find_last_of("\\/") : path.rfind(platform::LocalSeparator());
}

}  // namespace

bool IsSafeFileName(std::string_view name, bool windowsRules) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/') return false;
        if (windowsRules && std::string_view("\\<>:\"|?*").find(c) != std::string_view::npos) return false;
    }
    if (windowsRules && (name.back() == '.' || name.back() == ' ' || IsReservedWindowsName(name))) return false;
    return true;
}

std::string DirectoryPart(const std::string& path) {
    std::size_t cut = LastSeparator(path);
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string NamePart(const std::string& path) {
    std::size_t cut = LastSeparator(path);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace Velkaro::local

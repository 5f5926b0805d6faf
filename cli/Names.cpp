#include "Names.h"

#include <cstdio>

#include "Host.h"

namespace velkaro_cli {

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

std::string JoinLocalPath(const std::string& dir, const std::string& name) {
    char separator = host::LocalSeparator();
    if (dir.empty()) return name;
    if (dir.back() == separator || dir.back() == '/') return dir + name;
    return dir + separator + name;
}

std::string Printable(std::string_view name) {
    std::string out;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace velkaro_cli

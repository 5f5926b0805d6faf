#include "transfer/LocalNames.h"

#include "platform/LocalFileNames.h"
#include "platform/LocalFiles.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {
namespace local {
namespace {

std::size_t LastSeparator(const std::string& path) {
    return platform::WindowsFileNames() ? path.find_last_of("\\/") : path.rfind(platform::LocalSeparator());
}

}  // namespace

std::optional<std::string> LocalFileName(std::string_view deviceName) {
    // Checked in the device's spelling, where the rule's superscript digits are UTF-8.
    if (!platform::IsSafeFileName(deviceName, platform::WindowsFileNames())) return std::nullopt;
    return platform::LocalTextFromUtf8(deviceName);
}

std::optional<std::string> DeviceFileName(std::string_view localName) { return platform::Utf8FromLocalText(localName); }

std::string DirectoryPart(const std::string& path) {
    std::size_t cut = LastSeparator(path);
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string NamePart(const std::string& path) {
    std::size_t cut = LastSeparator(path);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace local

std::optional<std::string> LocalTextFromDevice(const std::string& deviceText) {
    return platform::LocalTextFromUtf8(deviceText);
}

std::optional<std::string> DeviceTextFromLocal(const std::string& localText) {
    return platform::Utf8FromLocalText(localText);
}

bool IsSafeLocalFileName(const std::string& deviceName) {
    return platform::IsSafeFileName(deviceName, platform::WindowsFileNames());
}

}  // namespace Velkaro

// Device kind, capacity and free space from the device-information dictionary,
// and the dictionary itself.
#include "filesystem/DeviceHandles.h"
#include "support/Failure.h"
#include "text/Case.h"
#include "text/Numbers.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {

std::optional<SDeviceInfo> CVelkaro::GetDeviceInfo() {
    DeviceLink link(DeviceDictionary::kOpenDeviceInfoNeeds | DeviceDictionary::kNextNeeds);
    if (!link) return std::nullopt;
    DeviceDictionary info(link);
    if (!info.OpenDeviceInfo()) return std::nullopt;

    SDeviceInfo result;
    const char* rawKey = nullptr;
    const char* value = nullptr;
    while (info.Next(rawKey, value)) {
        std::string key = text::ToLowerAscii(rawKey);
        try {
            if (key == "model") {
                result.deviceName = text::ContainsIgnoringAsciiCase(value, "iphone") ? "iPhone" : "iPod";
            } else if (key == "fstotalbytes") {
                result.DiskSize = text::ParseUnsigned64Trimmed(value);
            } else if (key == "fsfreebytes") {
                // Kept as the bit pattern of the signed number the device sent.
                result.FreeDiskSpace = static_cast<std::uint64_t>(text::ParseSigned64Exact(value));
            }
        } catch (const std::invalid_argument&) {
            WriteFailure(std::current_exception(), "GetDeviceInfo");
        } catch (const std::out_of_range&) {
            WriteFailure(std::current_exception(), "GetDeviceInfo");
        }
    }
    // A failed read would pass missing fields off as zeros.
    if (info.failed()) return std::nullopt;
    return result;
}

std::optional<std::vector<std::pair<std::string, std::string>>> CVelkaro::GetDeviceInfoDictionary() {
    try {
        DeviceLink link(DeviceDictionary::kOpenDeviceInfoNeeds | DeviceDictionary::kNextNeeds);
        if (!link) return std::nullopt;
        DeviceDictionary info(link);
        if (!info.OpenDeviceInfo()) return std::nullopt;
        std::vector<std::pair<std::string, std::string>> pairs;
        const char* key = nullptr;
        const char* value = nullptr;
        while (info.Next(key, value)) pairs.emplace_back(key, value);
        if (info.failed()) return std::nullopt;
        return pairs;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace Velkaro

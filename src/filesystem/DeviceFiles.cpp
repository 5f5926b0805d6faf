#include "filesystem/DeviceFiles.h"

#include <cstring>
#include <limits>

#include "text/Numbers.h"

namespace Velkaro::device {

std::optional<FileInfo> ReadFileInfo(const DeviceLink& link, const std::string& path) {
    DeviceDictionary info(link);
    if (!info.OpenFileInfo(path.c_str())) return std::nullopt;
    FileInfo result;
    bool sizeSeen = false;
    const char* key = nullptr;
    const char* value = nullptr;
    while (info.Next(key, value)) {
        // The first "st_size" counts, even when it does not parse.
        if (!sizeSeen && std::strcmp(key, "st_size") == 0) {
            sizeSeen = true;
            result.size = text::ParseDigits(value);
        } else if (!result.modifiedNanos && std::strcmp(key, "st_mtime") == 0) {
            std::optional<std::uint64_t> nanos = text::ParseDigits(value);
            if (nanos && *nanos <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                result.modifiedNanos = static_cast<std::int64_t>(*nanos);
        }
    }
    if (info.failed()) return std::nullopt;
    return result;
}

bool IsDirectory(const DeviceLink& link, const std::string& path) {
    DeviceDirectory directory(link);
    return directory.Open(path.c_str());
}

bool Exists(const DeviceLink& link, const std::string& path) {
    DeviceDictionary info(link);
    return info.OpenFileInfo(path.c_str());
}

bool MakeDirectory(const DeviceLink& link, const std::string& path) {
    return link.Table(kMakeDirectoryNeeds).lpfAFCDirectoryCreate(link.connection(), path.c_str()) == 0;
}

bool Remove(const DeviceLink& link, const std::string& path) {
    return link.Table(kRemoveNeeds).lpfAFCRemovePath(link.connection(), path.c_str()) == 0;
}

bool Rename(const DeviceLink& link, const std::string& from, const std::string& to) {
    return link.Table(kRenameNeeds).lpfAFCRenamePath(link.connection(), from.c_str(), to.c_str()) == 0;
}

}  // namespace Velkaro::device

#include "filesystem/DeviceFiles.h"

#include <cstring>
#include <limits>

#include "binding/Handles.h"
#include "text/Numbers.h"

namespace Velkaro::device {

std::optional<FileInfo> ReadFileInfo(afc_connection* connection, const std::string& path) {
    const EntryPointTable& t = Api();
    if (!Resolved(t.lpfAFCFileInfoOpen, t.lpfAFCKeyValueRead, t.lpfAFCKeyValueClose)) return std::nullopt;
    DeviceDictionary info;
    if (!info.OpenFileInfo(connection, path.c_str())) return std::nullopt;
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

bool IsDirectory(afc_connection* connection, const std::string& path) {
    if (!Resolved(Api().lpfAFCDirectoryOpen, Api().lpfAFCDirectoryClose)) return false;
    DeviceDirectory directory(connection);
    return directory.Open(path.c_str());
}

bool Exists(afc_connection* connection, const std::string& path) {
    if (!Resolved(Api().lpfAFCFileInfoOpen, Api().lpfAFCKeyValueClose)) return false;
    DeviceDictionary info;
    return info.OpenFileInfo(connection, path.c_str());
}

bool Remove(afc_connection* connection, const std::string& path) {
    return Api().lpfAFCRemovePath && Api().lpfAFCRemovePath(connection, path.c_str()) == 0;
}

bool Rename(afc_connection* connection, const std::string& from, const std::string& to) {
    return Api().lpfAFCRenamePath && Api().lpfAFCRenamePath(connection, from.c_str(), to.c_str()) == 0;
}

}  // namespace Velkaro::device

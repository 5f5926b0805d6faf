// Single-path probes and edits: directory test, existence, size, create, delete.
#include <limits>

#include "binding/Handles.h"
#include "filesystem/DeviceFiles.h"

namespace Velkaro {

bool CVelkaro::IsDirectory(const std::string& path) {
    ConnectionLease connection;
    return connection && device::IsDirectory(connection.get(), path);
}

bool CVelkaro::FileExists(const std::string& filePath) {
    try {
        ConnectionLease connection;
        return connection && device::Exists(connection.get(), filePath);
    } catch (...) {
        return false;
    }
}

std::optional<std::uint64_t> CVelkaro::GetFileSize64(const std::string& deviceSource) {
    try {
        ConnectionLease connection;
        if (!connection) return std::nullopt;
        std::optional<device::FileInfo> info = device::ReadFileInfo(connection.get(), deviceSource);
        return info ? info->size : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::uint32_t CVelkaro::GetFileSize(const std::string& deviceSource) {
    std::optional<std::uint64_t> size = GetFileSize64(deviceSource);
    // 0 rather than the low 32 bits of a size that does not fit.
    if (!size || *size > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint32_t>(*size);
}

bool CVelkaro::CreateDirectory(const std::string& newDirPath) {
    ConnectionLease connection;
    const EntryPointTable& t = Api();
    if (!connection || !Resolved(t.lpfAFCDirectoryOpen, t.lpfAFCDirectoryClose, t.lpfAFCDirectoryCreate)) return false;
    if (device::IsDirectory(connection.get(), newDirPath)) return false;
    return t.lpfAFCDirectoryCreate(connection.get(), newDirPath.c_str()) == 0;
}

bool CVelkaro::Delete(const std::string& path) {
    ConnectionLease connection;
    return connection && device::Remove(connection.get(), path);
}

}  // namespace Velkaro

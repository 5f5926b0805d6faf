// Single-path probes and edits: directory test, existence, size, metadata,
// create, delete, rename.
#include <limits>

#include "filesystem/DeviceFiles.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {

bool CVelkaro::IsDirectory(const std::string& path) {
    DeviceLink link(device::kIsDirectoryNeeds);
    return link && device::IsDirectory(link, path);
}

bool CVelkaro::FileExists(const std::string& filePath) {
    try {
        DeviceLink link(device::kExistsNeeds);
        return link && device::Exists(link, filePath);
    } catch (...) {
        return false;
    }
}

std::optional<std::uint64_t> CVelkaro::GetFileSize64(const std::string& deviceSource) {
    try {
        DeviceLink link(device::kReadFileSizeNeeds);
        if (!link) return std::nullopt;
        return device::ReadFileSize(link, deviceSource);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SFileInfo> CVelkaro::Stat(const std::string& devicePath) {
    try {
        DeviceLink link(device::kReadFileInfoNeeds);
        if (!link) return std::nullopt;
        std::optional<device::FileInfo> info = device::ReadFileInfo(link, devicePath);
        return info ? device::Describe(*info) : std::nullopt;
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
    DeviceLink link(device::kIsDirectoryNeeds | device::kMakeDirectoryNeeds);
    if (!link) return false;
    if (device::IsDirectory(link, newDirPath)) return false;
    return device::MakeDirectory(link, newDirPath);
}

bool CVelkaro::Delete(const std::string& path) {
    DeviceLink link(device::kRemoveNeeds);
    return link && device::Remove(link, path);
}

bool CVelkaro::Rename(const std::string& from, const std::string& to) {
    // A library without AFCRenamePath leaves the link unusable: false, nothing called.
    DeviceLink link(device::kRenameNeeds);
    return link && device::Rename(link, from, to);
}

}  // namespace Velkaro

#include "filesystem/DeviceFiles.h"

#include <cstring>
#include <limits>

#include "text/Numbers.h"

namespace Velkaro::device {

namespace {

std::optional<std::int64_t> ParseNanos(const char* value) {
    std::optional<std::uint64_t> nanos = text::ParseDigits(value);
    if (!nanos || *nanos > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*nanos);
}

EntryKind KindOf(const std::string& format) {
    if (format == "S_IFREG") return EntryKind::File;
    if (format == "S_IFDIR") return EntryKind::Directory;
    if (format == "S_IFLNK") return EntryKind::SymbolicLink;
    return EntryKind::Other;
}

}  // namespace

std::optional<FileInfo> ReadFileInfo(const DeviceLink& link, const std::string& path) {
    DeviceDictionary info(link);
    if (!info.OpenFileInfo(path.c_str())) return std::nullopt;
    FileInfo result;
    bool sizeSeen = false;
    bool modifiedSeen = false;
    bool birthSeen = false;
    bool linksSeen = false;
    bool blocksSeen = false;
    const char* key = nullptr;
    const char* value = nullptr;
    // The first pair of a key counts, even when its value does not parse.
    auto first = [&key](const char* name, bool& seen) {
        if (seen || std::strcmp(key, name) != 0) return false;
        seen = true;
        return true;
    };
    while (info.Next(key, value)) {
        if (first("st_size", sizeSeen)) {
            result.size = text::ParseDigits(value);
        } else if (first("st_mtime", modifiedSeen)) {
            result.modifiedNanos = ParseNanos(value);
        } else if (first("st_birthtime", birthSeen)) {
            result.birthNanos = ParseNanos(value);
        } else if (first("st_nlink", linksSeen)) {
            result.links = text::ParseDigits(value);
        } else if (first("st_blocks", blocksSeen)) {
            result.blocks = text::ParseDigits(value);
        } else if (!result.format && std::strcmp(key, "st_ifmt") == 0) {
            result.format = value;
        } else if (!result.linkTarget && std::strcmp(key, "LinkTarget") == 0) {
            result.linkTarget = value;
        }
    }
    if (info.failed()) return std::nullopt;
    return result;
}

std::optional<SFileInfo> Describe(const FileInfo& info) {
    if (!info.format || !info.size) return std::nullopt;
    SFileInfo record;
    record.Kind = KindOf(*info.format);
    record.Size = *info.size;
    record.ModificationTime = info.modifiedNanos;
    record.BirthTime = info.birthNanos;
    record.LinkCount = info.links.value_or(0);
    record.Blocks = info.blocks.value_or(0);
    record.LinkTarget = info.linkTarget;
    return record;
}

std::optional<std::uint64_t> ReadFileSize(const DeviceLink& link, const std::string& path) {
    DeviceDictionary info(link);
    if (!info.OpenFileInfo(path.c_str())) return std::nullopt;
    const char* key = nullptr;
    const char* value = nullptr;
    while (info.Next(key, value)) {
        if (std::strcmp(key, "st_size") == 0) return text::ParseDigits(value);
    }
    return std::nullopt;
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

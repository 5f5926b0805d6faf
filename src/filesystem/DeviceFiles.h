// Single-path device operations through the caller's link, shared by the
// public probes and the transfers (which must not take the lease twice).
// Beside each stands what it needs of the entry-point table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "filesystem/DeviceHandles.h"

namespace Velkaro::device {

// A path's information dictionary as read; the first pair of each key counts.
struct FileInfo {
    std::optional<std::uint64_t> size;          // st_size, when it parses
    std::optional<std::int64_t> modifiedNanos;  // st_mtime, when it parses
    std::optional<std::int64_t> birthNanos;     // st_birthtime, when it parses
    std::optional<std::string> format;          // st_ifmt as given
    std::optional<std::uint64_t> links;         // st_nlink, when it parses
    std::optional<std::uint64_t> blocks;        // st_blocks, when it parses
    std::optional<std::string> linkTarget;      // LinkTarget as given
};

// The path's information; absent when it cannot be opened or read whole.
inline constexpr EntrySet kReadFileInfoNeeds = DeviceDictionary::kOpenFileInfoNeeds | DeviceDictionary::kNextNeeds;
std::optional<FileInfo> ReadFileInfo(const DeviceLink& link, const std::string& path);

// The public record of what was read; absent without st_ifmt or a size.
std::optional<SFileInfo> Describe(const FileInfo& info);

// st_size alone: the pairs are read up to the first "st_size" and no further,
// so a read failing after it does not lose the size. Absent when the path's
// information cannot be opened, has no such key before a failed read or its
// end, or the value does not parse.
inline constexpr EntrySet kReadFileSizeNeeds = kReadFileInfoNeeds;
std::optional<std::uint64_t> ReadFileSize(const DeviceLink& link, const std::string& path);

inline constexpr EntrySet kIsDirectoryNeeds = DeviceDirectory::kOpenNeeds;
bool IsDirectory(const DeviceLink& link, const std::string& path);

// True for a file or a directory.
inline constexpr EntrySet kExistsNeeds = DeviceDictionary::kOpenFileInfoNeeds;
bool Exists(const DeviceLink& link, const std::string& path);

inline constexpr EntrySet kMakeDirectoryNeeds{Entry::AFCDirectoryCreate};
bool MakeDirectory(const DeviceLink& link, const std::string& path);

// A file or an empty directory.
inline constexpr EntrySet kRemoveNeeds{Entry::AFCRemovePath};
bool Remove(const DeviceLink& link, const std::string& path);

// Replaces a file at `to` where the device does so.
inline constexpr EntrySet kRenameNeeds{Entry::AFCRenamePath};
bool Rename(const DeviceLink& link, const std::string& from, const std::string& to);

}  // namespace Velkaro::device

// Device paths mapped into the root folder, and the host facts the device
// reports about them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SimState.h"

namespace velkaro_sim {

struct Resolved {
    std::uint32_t status = status::kOk;
    std::filesystem::path host;
    bool isRoot = false;
    // What `host` is, links not followed, as read while resolving: callers
    // need not look it up again (every look-up walks the whole host path).
    std::filesystem::file_type type = std::filesystem::file_type::none;
    // The rest of what the same look read, where it read it.
    std::optional<Velkaro::platform::LinkFacts> facts;
};

// Resolves `devicePath` inside `root` one component at a time. Empty and "."
// components are skipped, so "//name" is "/name" and a path without a leading
// "/" is taken from the root. ".." goes up one level; at the root it is
// refused. Refused everywhere: a component that is a symbolic link, and one
// holding '\\' or ':' (Windows would read those as separators or drives). On
// a Windows host also a name ending in '.' or ' ' and a device name (NUL, COM1.txt).
// Every component before the last must be an existing directory. Where the
// host can, the whole path is looked up in one walk of the system's.
Resolved ResolveDevicePath(const std::string& root, const char* devicePath);

// The host file of `devicePath` opened for reading in one walk, where the
// host has one and the path names a regular file; otherwise not open, and the
// caller resolves the path to find out why.
Velkaro::platform::LocalFile OpenDeviceFileToRead(const std::string& root, const char* devicePath);

// A device directory as AFCDirectoryOpen finds it: status kOk with where its
// names are to be read, or the status ResolveDevicePath and the type give.
struct FoundDirectory {
    std::uint32_t status = status::kOk;
    DirectorySource source;
};
FoundDirectory FindDeviceDirectory(const std::string& root, const char* devicePath);

// The components of a device path joined by "/", "" and "." dropped, as the
// system's walk takes them; kRefused for a forbidden one.
std::uint32_t RelativePath(const char* devicePath, std::string& relative);

// The names of a directory found before, "." and ".." first, then in the
// order the host gives them, or the raw-listing knob's names when it was set.
// Absent when it cannot be read.
std::optional<std::vector<Text>> ReadDeviceDirectory(const DirectorySource& source);

// The file-information pairs of an existing host path: st_ifmt, st_size,
// st_nlink, st_blocks, st_mtime, st_birthtime.
// `rawSizeSet` replaces st_size by `rawSize`, or leaves it out when that is null.
// `facts`, when given, are what resolving the path read of it.
std::optional<std::vector<Pair>> FileInfo(const std::filesystem::path& host,
                                          const std::optional<Velkaro::platform::LinkFacts>& facts, bool rawSizeSet,
                                          const Text& rawSize);

// Model, FSTotalBytes, FSFreeBytes and FSBlockSize of the root's file system.
std::optional<std::vector<Pair>> DeviceInfo(const std::string& root);

// Held while a host directory is enumerated and while a host entry is removed
// or renamed: on a Windows host an open enumeration makes the removal of that
// folder fail, which no device call of another thread may do. Exclusive even
// between enumerations: with a shared lock, removals under wine still failed.
std::mutex& HostTreeLock();

}  // namespace velkaro_sim

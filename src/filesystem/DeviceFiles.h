// Single-path device operations on a connection the caller holds, shared by
// the public probes and the transfers (which must not take the lease twice).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "session/SessionState.h"

namespace Velkaro::device {

struct FileInfo {
    std::optional<std::uint64_t> size;           // st_size, when it parses
    std::optional<std::int64_t> modifiedNanos;   // st_mtime, when it parses
};

// The path's information; absent when it cannot be opened (missing path or
// missing entry points).
std::optional<FileInfo> ReadFileInfo(afc_connection* connection, const std::string& path);
bool IsDirectory(afc_connection* connection, const std::string& path);
bool Exists(afc_connection* connection, const std::string& path);
bool Remove(afc_connection* connection, const std::string& path);
bool Rename(afc_connection* connection, const std::string& from, const std::string& to);

}  // namespace Velkaro::device

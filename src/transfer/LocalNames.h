// Names that cross between the device and the local side: which device names
// may become local file names, and each side's spelling of a name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Velkaro::local {

// The local spelling of the device name `deviceName` (UTF-8) as one local file
// name: absent when the name is not a safe local file name here (the rule of
// platform/LocalFileNames.h) or the local code page cannot hold it.
std::optional<std::string> LocalFileName(std::string_view deviceName);
// The device spelling (UTF-8) of a local name; absent when it cannot be read
// in the local code page.
std::optional<std::string> DeviceFileName(std::string_view localName);

// The folder part of a local path, with its separator ("" when there is none).
std::string DirectoryPart(const std::string& path);
// The part after the last separator.
std::string NamePart(const std::string& path);

}  // namespace Velkaro::local

// Rules for local file names and paths that come from the device.
#pragma once

#include <string>
#include <string_view>

namespace Velkaro::local {

// False for a name that could leave its directory or name a device: empty,
// "." or "..", a separator or control character, and under `windowsRules`
// also < > : " | ? *, a trailing dot or space, or a reserved device name.
bool IsSafeFileName(std::string_view name, bool windowsRules);

// The folder part of a local path, with its separator ("" when there is none).
std::string DirectoryPart(const std::string& path);
// The part after the last separator.
std::string NamePart(const std::string& path);

}  // namespace Velkaro::local

// Device paths and local names as the command-line host joins and checks them.
#pragma once

#include <string>
#include <string_view>

namespace velkaro_cli {

// `path` without trailing "/" (the root stays "/").
std::string TrimDevicePath(std::string path);
// `dir` + "/" + `name`, without doubling the "/" after the root.
std::string JoinDevicePath(const std::string& dir, const std::string& name);
// The last component of a trimmed device path; "" for the root.
std::string DeviceBaseName(const std::string& path);
// The folder holding a trimmed device path; "/" for top-level entries.
std::string DeviceParent(const std::string& path);

// `dir` + local separator + `name`, without doubling a trailing separator.
std::string JoinLocalPath(const std::string& dir, const std::string& name);

// The name as shown in messages: control characters escaped, so that a name
// from the device cannot rewrite the terminal.
std::string Printable(std::string_view name);

}  // namespace velkaro_cli

// Device paths and local names as the command-line host joins and checks them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velkaro_cli {

// Not empty, not "." or "..", and free of "/" and control characters: a name
// that stays inside its folder on every platform.
bool IsPortableSafeName(std::string_view name);
// Why the device name `name` cannot be a local file name here (unsafe, or
// not to be spelled in the local code page); empty when it can.
std::string UnsafeNameReason(std::string_view name);

// `path` without trailing "/" (the root stays "/").
std::string TrimDevicePath(std::string path);
// `dir` + "/" + `name`, without doubling the "/" after the root.
std::string JoinDevicePath(const std::string& dir, const std::string& name);
// The last component of a trimmed device path; "" for the root.
std::string DeviceBaseName(const std::string& path);
// The folder holding a trimmed device path; "/" for top-level entries.
std::string DeviceParent(const std::string& path);
// A note for a failure on a device path written with "\": empty otherwise.
std::string BackslashHint(const std::string& devicePath);

// `dir` + local separator + `name`, without doubling a trailing separator.
std::string JoinLocalPath(const std::string& dir, const std::string& name);
// The last component of a local path, trailing separators ignored.
std::string LocalBaseName(const std::string& path);
// The folder holding a local path: "." for a bare name.
std::string LocalParent(const std::string& path);
// True when the path ends in a separator ("dir/").
bool EndsWithSeparator(const std::string& path);

// The name as shown on a terminal: C0 and C1 controls, the bidirectional
// overrides and bytes that are not UTF-8 escaped, so that a name from the
// device can neither rewrite the terminal nor reorder the line it is on.
std::string Printable(std::string_view name);

// "1,204": thousands separated, as in the summaries.
std::string Grouped(std::uint64_t count);

// A time in nanoseconds since 1970 as UTC: "2026-12-31 10:27" in listings,
// "2026-12-31 10:27:03.123456789 UTC" with `precise`.
std::string UtcTime(std::int64_t nanoseconds, bool precise);

}  // namespace velkaro_cli

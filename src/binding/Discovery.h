// Where the device library and its support folder are registered, for the
// loader and for the report of what it saw.
#pragma once

namespace Velkaro::discovery {

inline constexpr char kLibraryKey[] = "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared";
inline constexpr char kLibraryValue[] = "iTunesMobileDeviceDLL";
inline constexpr char kSupportKey[] = "SOFTWARE\\Apple Inc.\\Apple Application Support";
inline constexpr char kSupportValue[] = "InstallDir";
// The library's dependencies' own, which the support folder should hold.
inline constexpr char kCoreFoundationFile[] = "CoreFoundation.dll";
inline constexpr char kServiceName[] = "com.apple.afc";

}  // namespace Velkaro::discovery

// Reads values out of a Windows registry export (.reg) text, the stand-in for
// the registry where there is none. Portable so that it is tested everywhere.
#pragma once

#include <string_view>

#include "platform/Platform.h"

namespace Velkaro::platform {

// Finds `valueName` ("" or "@" for the default value) under the key
// `keyPath`, given with its hive ("HKEY_LOCAL_MACHINE\\SOFTWARE\\..."). Keys and
// value names compare without regard to ASCII case. Accepts "REGEDIT4" and
// "Windows Registry Editor Version 5.00" texts in UTF-8 or UTF-16LE with a BOM.
// As the registry does: string and expandable-string values are text (the
// latter unexpanded, "hex(2):" as the export writes it) up to the first NUL;
// every other kind is NotText.
RegistryLookup LookupRegistryValue(std::string_view fileContent, std::string_view keyPath, std::string_view valueName);

}  // namespace Velkaro::platform

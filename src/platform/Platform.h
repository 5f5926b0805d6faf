// What the binding needs of the operating system: where the device library
// is (Program Files, the registry), whether a file is there, and loading it.
// PlatformWindows.cpp uses the real Windows calls; PlatformPosix.cpp stands in
// for them elsewhere. The build picks one; nothing else sees a platform.
// Local files have their own layer, LocalFiles.h.
#pragma once

#include <string>

namespace Velkaro::platform {

// The Program Files special folder; "" when the system has none.
std::string ProgramFilesFolder();

// A registry value as found: absent, text, or something that is not text.
struct RegistryLookup {
    enum class Kind { Absent, Text, NotText } kind = Kind::Absent;
    std::string text;  // the value, for Kind::Text
};
// A value under HKEY_LOCAL_MACHINE; Absent when the key or the value is.
RegistryLookup MachineRegistryText(const std::string& key, const std::string& valueName);

// True when something other than a folder has the name, links followed.
bool FileExists(const std::string& path);

// Dynamic libraries. A null result means failure.
void* LoadLibraryAt(const std::string& path);
// The system's text for why LoadLibraryAt just failed on this thread.
std::string LoadErrorText();
void* FindSymbol(void* library, const char* name);
// An export of a module that the process has already loaded, without loading it.
void* FindLoadedSymbol(const char* moduleName, const char* symbol);

}  // namespace Velkaro::platform

// What the binding needs of the operating system: where the device library
// is (Program Files, the registry), whether a file is there, and loading it.
// PlatformWindows.cpp uses the real Windows calls; PlatformPosix.cpp stands in
// for them elsewhere. The build picks one; nothing else sees a platform.
// Local files have their own layer, LocalFiles.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Velkaro::platform {

// The Program Files special folder; "" when the system has none.
std::string ProgramFilesFolder();
// Where ProgramFilesFolder and MachineRegistryText look, in words, for a
// report: the system's own places, or the stand-ins and what they are set to.
std::string ProgramFilesSource();
std::string RegistrySource();

// A registry value as found: absent, text, or something that is not text.
struct RegistryLookup {
    enum class Kind { Absent, Text, NotText } kind = Kind::Absent;
    std::string text;  // the value, for Kind::Text
};
// A value under HKEY_LOCAL_MACHINE; Absent when the key or the value is.
RegistryLookup MachineRegistryText(const std::string& key, const std::string& valueName);

// True when something other than a folder has the name, links followed.
bool FileExists(const std::string& path);

// A library loaded, or why not: the system's error number (0 where the
// system gives none) and its text.
struct LoadedLibrary {
    void* handle = nullptr;
    std::uint32_t error = 0;
    std::string errorText;
};
// Loads `path` with its own folder and `dependencyFolders` searched for the
// libraries it imports, beside the system's usual places, and without changing
// the process's search path or current folder. Folders that cannot be added
// are left out. Outside Windows the loader's own rules apply and the folders
// are not used.
LoadedLibrary LoadLibraryWithDependencies(const std::string& path, const std::vector<std::string>& dependencyFolders);

// Dynamic libraries. A null result means failure.
void* LoadLibraryAt(const std::string& path);
void* FindSymbol(void* library, const char* name);
// An export of a module that the process has already loaded, without loading it.
void* FindLoadedSymbol(const char* moduleName, const char* symbol);

// Up to `bytes` of the start of the running executable's image, which holds
// its header; "" when it cannot be read.
std::string ProcessImageHead(std::size_t bytes);

}  // namespace Velkaro::platform

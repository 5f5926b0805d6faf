// POSIX platform layer, standing in for the Windows one.
// Sections: Program Files and registry stand-ins (VELKARO_PROGRAM_FILES,
// VELKARO_REGISTRY); files; libraries.
#include "platform/Platform.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/RegistryFile.h"

namespace Velkaro::platform {

std::string ProgramFilesFolder() {
    const char* folder = std::getenv("VELKARO_PROGRAM_FILES");
    return folder ? folder : "";
}

RegistryLookup MachineRegistryText(const std::string& key, const std::string& valueName) {
    const char* file = std::getenv("VELKARO_REGISTRY");
    if (!file || !*file) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // Through a string stream: gcc 12 at -O3 warns falsely (-Wnull-dereference) on istreambuf_iterator.
    std::ostringstream text;
    text << in.rdbuf();
    return LookupRegistryValue(text.str(), "HKEY_LOCAL_MACHINE\\" + key, valueName);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void* LoadLibraryAt(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

std::string LoadErrorText() {
    const char* text = ::dlerror();
    return text ? text : "";
}

void* FindSymbol(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

void* FindLoadedSymbol(const char* /*moduleName*/, const char* symbol) {
    // Only what the process already holds in its global scope.
    return ::dlsym(RTLD_DEFAULT, symbol);
}

}  // namespace Velkaro::platform

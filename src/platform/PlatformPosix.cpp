// POSIX platform layer, standing in for the Windows one.
// Sections: Program Files and registry stand-ins (VELKARO_PROGRAM_FILES,
// VELKARO_REGISTRY); files; libraries; the process's image.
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

std::string ProgramFilesSource() {
    const char* folder = std::getenv("VELKARO_PROGRAM_FILES");
    return folder ? "stand-in VELKARO_PROGRAM_FILES" : "stand-in VELKARO_PROGRAM_FILES, unset";
}

std::string RegistrySource() {
    const char* file = std::getenv("VELKARO_REGISTRY");
    if (!file || !*file) return "stand-in VELKARO_REGISTRY, unset";
    return std::string("stand-in VELKARO_REGISTRY=") + file;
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

LoadedLibrary LoadLibraryWithDependencies(const std::string& path, const std::vector<std::string>& /*folders*/) {
    // dlopen has no per-call search path; the library's own run path serves.
    LoadedLibrary loaded;
    ::dlerror();
    loaded.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loaded.handle) {
        const char* why = ::dlerror();
        loaded.errorText = why ? why : "dlopen failed";
    }
    return loaded;
}

void* LoadLibraryAt(const std::string& path) { return LoadLibraryWithDependencies(path, {}).handle; }

void* FindSymbol(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

void* FindLoadedSymbol(const char* /*moduleName*/, const char* symbol) {
    // Only what the process already holds in its global scope.
    return ::dlsym(RTLD_DEFAULT, symbol);
}

std::string ProcessImageHead(std::size_t bytes) {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    if (!in) return "";
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(bytes));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

}  // namespace Velkaro::platform

// Windows platform layer. Paths arrive as 8-bit text in the system code page
// (CP_ACP) and go to the wide Win32 calls.
// Sections: Program Files and registry; files; libraries; the process's image.
#include "platform/Platform.h"

#include "platform/WindowsText.h"
// After windows.h, which WindowsText.h includes.
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <iterator>
#include <string_view>
#include <vector>

namespace Velkaro::platform {

namespace {

using windows_text::Narrow;
using windows_text::Widen;

// A folder added to the process's library search folders, removed again when
// the load that needed it is over.
struct AddedDllDirectory {
    DLL_DIRECTORY_COOKIE cookie = nullptr;
    AddedDllDirectory() = default;
    AddedDllDirectory(const AddedDllDirectory&) = delete;
    AddedDllDirectory& operator=(const AddedDllDirectory&) = delete;
    ~AddedDllDirectory() {
        if (cookie) ::RemoveDllDirectory(cookie);
    }
};

// The full form of `path`; the search flags of LoadLibraryExW take no other.
std::wstring FullPath(const std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return path;
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(static_cast<std::size_t>(length) + 1);
    }
}

std::string SystemErrorText(DWORD error) {
    wchar_t text[512] = {};
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                          text, static_cast<DWORD>(std::size(text)), nullptr);
    std::wstring_view message(text, length);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    std::string narrow = Narrow(message);
    return narrow.empty() ? "Windows error " + std::to_string(error) : narrow;
}

struct RegistryKey {
    HKEY key = nullptr;
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (key) ::RegCloseKey(key);
    }
};

}  // namespace

std::string ProgramFilesFolder() {
    // CSIDL_PROGRAM_FILES is special folder 38; the environment's copy serves
    // should the shell not answer.
    wchar_t folder[MAX_PATH + 1] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return Narrow(std::wstring_view(folder, std::wcslen(folder)));
    }
    const DWORD length = ::GetEnvironmentVariableW(L"ProgramFiles", folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return "";
    return Narrow(std::wstring_view(folder, length));
}

std::string ProgramFilesSource() { return "Windows special folder 38"; }

std::string RegistrySource() { return "the machine's registry"; }

RegistryLookup MachineRegistryText(const std::string& key, const std::string& valueName) {
    // An empty key name would open HKLM itself; an empty value name is the default value.
    const std::wstring wideKey = Widen(key);
    if (wideKey.empty()) return {};
    const std::wstring wideValue = Widen(valueName);
    RegistryKey opened;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKey.c_str(), 0, KEY_READ, &opened.key) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<wchar_t> data(256);
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        const LONG status = ::RegQueryValueExW(opened.key, wideValue.c_str(), nullptr, &type,
                                               reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_MORE_DATA) {
            // The value may grow between calls, so ask again with its new size.
            data.resize(static_cast<std::size_t>(size) / sizeof(wchar_t) + 2);
            continue;
        }
        if (status != ERROR_SUCCESS) return {};
        if (type != REG_SZ && type != REG_EXPAND_SZ) return {RegistryLookup::Kind::NotText, {}};
        // The stored data need not end in a NUL, and may hold more than one.
        std::size_t count = std::min<std::size_t>(size / sizeof(wchar_t), data.size());
        const wchar_t* end = std::find(data.data(), data.data() + count, L'\0');
        const std::wstring_view text(data.data(), static_cast<std::size_t>(end - data.data()));
        return {RegistryLookup::Kind::Text, Narrow(text)};
    }
}

bool FileExists(const std::string& path) {
    const std::wstring wide = Widen(path);
    if (wide.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

LoadedLibrary LoadLibraryWithDependencies(const std::string& path, const std::vector<std::string>& dependencyFolders) {
    LoadedLibrary loaded;
    const std::wstring wide = Widen(path);
    if (wide.empty()) {
        loaded.error = ERROR_INVALID_NAME;
        loaded.errorText = SystemErrorText(ERROR_INVALID_NAME);
        return loaded;
    }
    // The vendor's library imports libraries of its support folder, which a
    // plain load would not search. Added for this load only; PATH and the
    // current folder stay as they are.
    std::vector<AddedDllDirectory> added(dependencyFolders.size());
    for (std::size_t i = 0; i < dependencyFolders.size(); ++i) {
        const std::wstring folder = Widen(dependencyFolders[i]);
        if (folder.empty()) continue;
        added[i].cookie = ::AddDllDirectory(FullPath(folder).c_str());
    }
    loaded.handle = ::LoadLibraryExW(FullPath(wide).c_str(), nullptr,
                                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!loaded.handle) {
        const DWORD error = ::GetLastError();
        loaded.error = static_cast<std::uint32_t>(error);
        loaded.errorText = SystemErrorText(error);
    }
    return loaded;
}

void* LoadLibraryAt(const std::string& path) { return LoadLibraryWithDependencies(path, {}).handle; }

void* FindSymbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void* FindLoadedSymbol(const char* moduleName, const char* symbol) {
    if (!moduleName || !*moduleName || !symbol) return nullptr;
    std::string name = moduleName;
    // Windows' own rule: a last component without a dot means a DLL.
    const std::size_t lastSeparator = name.find_last_of("\\/");
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (lastSeparator != std::string::npos && dot < lastSeparator)) name += ".dll";
    const std::wstring wide = Widen(name);
    HMODULE module = ::GetModuleHandleW(wide.c_str());
    if (!module) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(module, symbol));
}

std::string ProcessImageHead(std::size_t bytes) {
    // The image's headers are mapped at its base, in the first region.
    const auto* base = reinterpret_cast<const char*>(::GetModuleHandleW(nullptr));
    if (!base) return "";
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(base, &region, sizeof region) == 0) return "";
    const std::size_t mapped =
        region.RegionSize - static_cast<std::size_t>(base - static_cast<const char*>(region.BaseAddress));
    return std::string(base, std::min(bytes, mapped));
}

}  // namespace Velkaro::platform

// Windows platform layer. Paths arrive as 8-bit text in the system code page
// (CP_ACP) and go to the wide Win32 calls.
// Sections: Program Files and registry; files; libraries.
#include "platform/Platform.h"
#include "platform/LocalFiles.h"

#include "platform/WindowsText.h"
// After windows.h, which WindowsText.h includes.
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <vector>

namespace Velkaro::platform {

namespace {

using windows_text::Narrow;
using windows_text::Widen;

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

void* LoadLibraryAt(const std::string& path) {
    const std::wstring wide = Widen(path);
    if (wide.empty()) return nullptr;
    return ::LoadLibraryW(wide.c_str());
}

std::string LoadErrorText() { return LastLocalError().text; }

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

}  // namespace Velkaro::platform

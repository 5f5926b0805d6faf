// Test platform layer on Windows: the real Program Files folder and the real
// machine registry (inside wine's prefix in CI). Both are machine-wide, so the
// build runs the discovery tests one at a time.
#include "support/TestPlatform.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/WindowsText.h"  // windows.h with it
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

namespace velkaro_test {

// Windows has no per-process file-size limit.
struct LocalWriteLimit::Saved {};
LocalWriteLimit::LocalWriteLimit(std::uint64_t /*bytes*/) {}
LocalWriteLimit::~LocalWriteLimit() = default;

namespace {
using Velkaro::platform::windows_text::Narrow;
using Velkaro::platform::windows_text::Widen;

const char* const kSharedKey = "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared";
const char* const kSupportKey = "SOFTWARE\\Apple Inc.\\Apple Application Support";
const char* const kSupportValue = "InstallDir";
const char* const kValueName = "iTunesMobileDeviceDLL";
// Marks what the tests made, so that a real installation is never taken for
// leftovers of an interrupted run and removed.
const char* const kOwnerValue = "VelkaroTestOwned";
const char* const kOwnerFile = "velkaro-test-owned";
const char* const kVendorFolder = "\\Common Files\\Apple\\Mobile Device Support\\bin";
const char* const kLaterVendorFolder = "\\Common Files\\Apple\\Mobile Device Support";
const char* const kDefaultSupportFolder = "\\Common Files\\Apple\\Apple Application Support";
const char* const kLibraryFile = "\\iTunesMobileDevice.dll";
const char* const kStaleSuffix = ".velkaro-stale-";

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + " (Windows error " + std::to_string(::GetLastError()) + ")");
}

[[noreturn]] void FailWith(const std::string& what, LONG status) {
    throw std::runtime_error(what + " (Windows error " + std::to_string(status) + ")");
}

bool Exists(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The folder from the environment, independent of the library's own lookup.
std::string ProgramFiles() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"ProgramFiles", buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("no ProgramFiles folder in the environment");
    return Narrow(std::wstring(buffer, length));
}

std::string VendorFolder() { return ProgramFiles() + kVendorFolder; }
std::string LaterVendorFolder() { return ProgramFiles() + kLaterVendorFolder; }

void CreateFolders(const std::string& path) {
    const std::wstring wide = Widen(path);
    for (std::size_t at = wide.find_first_of(L"\\/", 3);; at = wide.find_first_of(L"\\/", at + 1)) {
        const std::wstring part = wide.substr(0, at);
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            Fail("cannot create " + path);
        }
        if (at == std::wstring::npos) break;
    }
}

// A loaded DLL cannot be deleted or overwritten, but it can be renamed; the
// next setup, in a process that no longer holds it, deletes it.
void Remove(const std::string& path) {
    if (!Exists(path) || ::DeleteFileW(Widen(path).c_str())) return;
    const std::string stale =
        path + kStaleSuffix + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
    if (!::MoveFileExW(Widen(path).c_str(), Widen(stale).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        Fail("cannot remove " + path);
    }
}

struct Search {
    HANDLE handle = INVALID_HANDLE_VALUE;
    Search() = default;
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search() {
        if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
    }
};

struct OpenedFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OpenedFile() = default;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};

void RemoveStaleCopies(const std::string& folder) {
    WIN32_FIND_DATAW found{};
    Search search;
    search.handle = ::FindFirstFileW(Widen(folder + "\\*" + kStaleSuffix + "*").c_str(), &found);
    if (search.handle == INVALID_HANDLE_VALUE) return;
    do {
        ::DeleteFileW(Widen(folder + "\\" + Narrow(found.cFileName)).c_str());
    } while (::FindNextFileW(search.handle, &found));
}

// FILETIME counts 100 ns ticks since 1601-01-01.
constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

struct Key {
    HKEY key = nullptr;
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (key) ::RegCloseKey(key);
    }
};

bool KeyExists(const char* name, bool* owned) {
    Key opened;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &opened.key) != ERROR_SUCCESS) return false;
    *owned = ::RegQueryValueExA(opened.key, kOwnerValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    return true;
}

void DeleteKey(const char* name = kSharedKey) {
    const LONG status = ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, name);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) FailWith("cannot delete the registry key", status);
}

// Removes a key that an earlier run of the tests left; refuses to touch one
// that the tests did not make.
void RemoveOwnedKey(const char* name) {
    bool owned = false;
    if (!KeyExists(name, &owned)) return;
    if (!owned) {
        throw std::runtime_error(std::string("HKLM\\") + name +
                                 " exists already; the discovery tests would replace it");
    }
    DeleteKey(name);
}

// Opens the key, making it (marked as the tests') when absent.
void OpenOwnedKey(Key& opened, const char* name = kSharedKey) {
    const LONG status = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_READ | KEY_WRITE, nullptr, &opened.key, nullptr);
    if (status != ERROR_SUCCESS) FailWith("cannot create the registry key", status);
    const DWORD one = 1;
    ::RegSetValueExA(opened.key, kOwnerValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
}

void SetValue(DWORD type, const void* data, std::size_t size, const char* key = kSharedKey,
              const char* value = kValueName) {
    Key opened;
    OpenOwnedKey(opened, key);
    const LONG status =
        ::RegSetValueExA(opened.key, value, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    if (status != ERROR_SUCCESS) FailWith("cannot set the registry value", status);
}

// Removes a library copy that the tests placed (their mark beside it), and
// refuses to touch one that they did not.
void RemoveOwnedLibrary(const std::string& folder) {
    RemoveStaleCopies(folder);
    const std::string marker = folder + "\\" + kOwnerFile;
    const std::string library = folder + kLibraryFile;
    if (Exists(library)) {
        if (!Exists(marker)) {
            throw std::runtime_error("a device library is installed at " + library +
                                     "; the discovery tests would replace it");
        }
        Remove(library);
    }
    ::DeleteFileW(Widen(marker).c_str());
}

void PlaceOwnedCopy(const std::string& library, const std::string& folder) {
    CreateFolders(folder);
    {
        OpenedFile marker;
        marker.handle = ::CreateFileW(Widen(folder + "\\" + kOwnerFile).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (marker.handle == INVALID_HANDLE_VALUE) Fail("cannot mark " + folder);
    }
    const std::string target = folder + kLibraryFile;
    Remove(target);
    if (!::CopyFileW(Widen(library).c_str(), Widen(target).c_str(), FALSE)) {
        Fail("cannot copy " + library + " to " + target);
    }
}
}  // namespace

std::string ExecutableDirectory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) Fail("GetModuleFileNameW");
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            return Narrow(path.substr(0, path.find_last_of(L"\\/"))) + "\\";
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Both the C runtime's copy (getenv) and the process environment; an empty
// value removes the variable, as _putenv_s does.
void SetEnvironment(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
    ::SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
}

void UnsetEnvironment(const std::string& name) {
    _putenv_s(name.c_str(), "");
    ::SetEnvironmentVariableA(name.c_str(), nullptr);
}

std::int64_t ModificationTimeNanos(const std::string& path) {
    OpenedFile file;
    file.handle =
        ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) Fail("cannot open " + path);
    FILETIME written{};
    if (!::GetFileTime(file.handle, nullptr, nullptr, &written)) Fail("cannot read the time of " + path);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - kTicksFrom1601To1970) * 100;
}

void SetModificationTimeNanos(const std::string& path, std::int64_t nanoseconds) {
    OpenedFile file;
    file.handle = ::CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) Fail("cannot open " + path);
    std::int64_t ticks = nanoseconds / 100;
    if (nanoseconds % 100 < 0) --ticks;  // toward the past, as a file system rounds
    const auto since1601 = static_cast<std::uint64_t>(ticks + kTicksFrom1601To1970);
    FILETIME written{static_cast<DWORD>(since1601 & 0xFFFF'FFFFu), static_cast<DWORD>(since1601 >> 32)};
    if (!::SetFileTime(file.handle, nullptr, nullptr, &written)) Fail("cannot set the time of " + path);
}

namespace {
// Memory that a security call allocated.
struct LocalMemory {
    void* memory = nullptr;
    LocalMemory() = default;
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    ~LocalMemory() {
        if (memory) ::LocalFree(memory);
    }
};
}  // namespace

unsigned LocalCodePage() { return ::GetACP(); }

std::optional<std::string> LocalSpelling(const std::string& utf8) {
    if (utf8.empty()) return std::string();
    const int units =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    const bool utf8Page = ::GetACP() == CP_UTF8;
    BOOL lost = FALSE;
    const int bytes = ::WideCharToMultiByte(CP_ACP, utf8Page ? 0 : WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr, 0,
                                            nullptr, utf8Page ? nullptr : &lost);
    if (bytes <= 0 || lost) return std::nullopt;
    std::string local(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_ACP, utf8Page ? 0 : WC_NO_BEST_FIT_CHARS, wide.data(), units, local.data(), bytes, nullptr,
                          nullptr);
    return local;
}

std::string PermissionsOf(const std::string& path) {
    LocalMemory descriptor;
    PACL list = nullptr;
    const DWORD status =
        ::GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                                nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.memory));
    if (status != ERROR_SUCCESS) FailWith("cannot read the access list of " + path, static_cast<LONG>(status));
    LocalMemory text;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.memory, SDDL_REVISION_1,
                                                                DACL_SECURITY_INFORMATION,
                                                                reinterpret_cast<LPWSTR*>(&text.memory), nullptr))
        Fail("cannot spell the access list of " + path);
    return Narrow(static_cast<const wchar_t*>(text.memory));
}

void MakePrivate(const std::string& path) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) Fail("cannot open the process token");
    std::vector<unsigned char> user(256);
    DWORD size = 0;
    const BOOL read = ::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    ::CloseHandle(token);
    if (!read) Fail("cannot read the process's user");
    LocalMemory sid;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid,
                                  reinterpret_cast<LPWSTR*>(&sid.memory)))
        Fail("cannot spell the process's user");
    // Protected: nothing inherited from the folder.
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(static_cast<const wchar_t*>(sid.memory)) + L")";
    LocalMemory descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.memory), nullptr))
        Fail("cannot make an access list");
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor.memory, &present, &list, &defaulted)) Fail("cannot take the list");
    std::wstring wide = Widen(path);
    const DWORD status = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, list, nullptr);
    if (status != ERROR_SUCCESS) FailWith("cannot make " + path + " private", static_cast<LONG>(status));
}

DiscoverySetup::DiscoverySetup(std::string scratchFolder) : scratch_(std::move(scratchFolder)) {
    RemoveOwnedLibrary(VendorFolder());
    RemoveOwnedLibrary(LaterVendorFolder());
    RemoveOwnedKey(kSharedKey);
    RemoveOwnedKey(kSupportKey);
}

DiscoverySetup::~DiscoverySetup() {
    try {
        // Libraries still loaded are renamed aside; the next setup deletes them.
        RemoveOwnedLibrary(VendorFolder());
        RemoveOwnedLibrary(LaterVendorFolder());
        DeleteKey(kSharedKey);
        DeleteKey(kSupportKey);
    } catch (...) {
        // The next setup finds and removes what is left.
    }
}

std::string DiscoverySetup::DefaultPath() const { return VendorFolder() + kLibraryFile; }
std::string DiscoverySetup::LaterInstallerPath() const { return LaterVendorFolder() + kLibraryFile; }
std::string DiscoverySetup::DefaultSupportFolder() const { return ProgramFiles() + kDefaultSupportFolder; }

void DiscoverySetup::PlaceAtDefaultPath(const std::string& library) { PlaceOwnedCopy(library, VendorFolder()); }

void DiscoverySetup::PlaceAtLaterInstallerPath(const std::string& library) {
    PlaceOwnedCopy(library, LaterVendorFolder());
}

void DiscoverySetup::SetRegistryText(const std::string& value) { SetValue(REG_SZ, value.c_str(), value.size() + 1); }

void DiscoverySetup::SetRegistryNonText() {
    const DWORD one = 1;
    SetValue(REG_DWORD, &one, sizeof one);
}

void DiscoverySetup::SetRegistryValue(std::uint32_t type, const std::string& data) {
    Key shared;
    OpenOwnedKey(shared);
    // The wide call stores the bytes as given; the narrow one would convert strings.
    const std::wstring name = Widen(kValueName);
    const LONG status = ::RegSetValueExW(shared.key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                         static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS) FailWith("cannot set the registry value", status);
}

void DiscoverySetup::RemoveRegistryValue() {
    Key shared;
    OpenOwnedKey(shared);
    const LONG status = ::RegDeleteValueA(shared.key, kValueName);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) FailWith("cannot delete the registry value", status);
}

void DiscoverySetup::RemoveRegistryKey() { DeleteKey(); }

void DiscoverySetup::SetSupportFolder(const std::string& folder) {
    SetValue(REG_SZ, folder.c_str(), folder.size() + 1, kSupportKey, kSupportValue);
}

namespace {
// A path relative to the executable's folder, made whole.
std::string BesideExecutable(const std::string& relative) {
    const std::wstring joined = Widen(ExecutableDirectory() + relative);
    std::vector<wchar_t> full(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetFullPathNameW(joined.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) Fail("GetFullPathNameW");
        if (length < full.size()) return Narrow(std::wstring_view(full.data(), length));
        full.resize(static_cast<std::size_t>(length) + 1);
    }
}
}  // namespace

std::optional<StandInLibraries> StandIns() {
    StandInLibraries standIns{BesideExecutable(VELKARO_STANDIN_VENDOR), BesideExecutable(VELKARO_STANDIN_SUPPORT),
                              VELKARO_STANDIN_UNIMPORTED};
    if (!Exists(standIns.vendorLibrary))
        throw std::runtime_error("no stand-in vendor library " + standIns.vendorLibrary);
    return standIns;
}

bool LoadsFromSearchFolders(const std::string& fileName) {
    HMODULE library = ::LoadLibraryExW(Widen(fileName).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library) ::FreeLibrary(library);
    return library != nullptr;
}

}  // namespace velkaro_test

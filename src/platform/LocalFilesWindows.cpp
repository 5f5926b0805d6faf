// Windows local-file layer. Names given as 8-bit text are in the system code
// page (CP_ACP) and go to the wide Win32 calls; path objects are wide already.
// Sections: names and separators; links and folders; files; renames and
// removal; random tokens; flushing file systems.
#include "platform/LocalFiles.h"

#include "platform/WindowsText.h"
// After windows.h, which WindowsText.h includes; RtlGenRandom and the
// security calls are advapi32's, linked by default.
#include <aclapi.h>
#include <ntsecapi.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <limits>
#include <system_error>
#include <utility>

namespace Velkaro::platform {

namespace {

using windows_text::Widen;

HANDLE ToHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// ReadFile and WriteFile take a DWORD count.
constexpr std::size_t kMaxChunk = 0x8000'0000u;

}  // namespace

char LocalSeparator() { return '\\'; }
bool WindowsFileNames() { return true; }

std::optional<std::string> LocalTextFromUtf8(std::string_view utf8) { return windows_text::LocalFromUtf8(utf8); }
std::optional<std::string> Utf8FromLocalText(std::string_view local) { return windows_text::Utf8FromLocal(local); }

std::filesystem::file_type LinkType(const std::filesystem::path::string_type& path) {
    // The standard library knows which reparse points are links.
    std::error_code ec;
    return std::filesystem::symlink_status(std::filesystem::path(path), ec).type();
}

std::optional<LinkFacts> LinkFactsOf(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    LinkFacts facts;
    facts.type = fs::symlink_status(path, ec).type();
    if (ec) return std::nullopt;
    if (facts.type == fs::file_type::regular) {
        facts.size = fs::file_size(path, ec);
        if (ec) return std::nullopt;
    }
    const std::uintmax_t links = fs::hard_link_count(path, ec);
    facts.links = ec ? 1 : links;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    if (!ec) {
        facts.modifiedNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::file_clock::to_sys(written).time_since_epoch())
                                  .count();
    }
    return facts;
}

std::optional<std::vector<std::string>> DirectoryNames(const std::filesystem::path& directory) {
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::u8string name = it->path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    if (ec) return std::nullopt;
    return names;
}

// Windows has no walk that refuses every link on the way: callers keep walking
// a component at a time.
bool WalksBeneath() { return false; }

BeneathLookup LinkTypeBeneath(const std::string&, const std::string&) { return {}; }

BeneathLookup FolderBeneath(const std::string&, const std::string&) { return {}; }

class HeldBeneath {};
std::shared_ptr<const HeldBeneath> HoldFolderBeneath(const std::string&, const std::string&) { return nullptr; }
BeneathLookup NameInHeld(const HeldBeneath&, const std::string&) { return {}; }

std::optional<std::vector<std::string>> DirectoryNamesBeneath(const std::string&, const std::string&) {
    return std::nullopt;
}

// --- Local files -------------------------------------------------------------

namespace {
std::intptr_t OpenFile(const std::wstring& wide, DWORD access, DWORD disposition, DWORD flags,
                       SECURITY_ATTRIBUTES* security = nullptr) {
    if (wide.empty()) return -1;
    HANDLE handle = ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  security, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    return FromHandle(handle);
}

std::intptr_t OpenFile(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    return OpenFile(Widen(path), access, disposition, flags);
}

// A security descriptor that the system allocated.
struct SecurityDescriptor {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SecurityDescriptor() = default;
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
    ~SecurityDescriptor() {
        if (descriptor) ::LocalFree(descriptor);
    }
};

// GetFileSizeEx needs the attribute right, which GENERIC_WRITE lacks.
constexpr DWORD kWriteAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
}  // namespace

LocalFile::LocalFile(LocalFile&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, kInvalid);
    }
    return *this;
}

LocalFile::~LocalFile() { Close(); }

namespace {
// A file that reads as data on disk: not a pipe, a console or another device,
// whose reads could wait forever, nor a folder.
bool IsDiskFile(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
}  // namespace

LocalFile LocalFile::OpenRead(const std::string& path) { return OpenReadPath(std::filesystem::path(Widen(path))); }

LocalFile LocalFile::OpenReadPath(const std::filesystem::path& path) {
    LocalFile file(OpenFile(path.wstring(), GENERIC_READ, OPEN_EXISTING, 0));
    if (file && !IsDiskFile(ToHandle(file.handle_))) file.Close();
    return file;
}

LocalFile LocalFile::OpenWritePath(const std::filesystem::path& path) {
    return LocalFile(OpenFile(path.wstring(), kWriteAccess, CREATE_ALWAYS, 0));
}

LocalFile LocalFile::CreateNew(const std::string& path) {
    // CREATE_NEW fails on any existing name; the flag keeps a link from being followed.
    return LocalFile(OpenFile(path, kWriteAccess, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT));
}

LocalFile LocalFile::CreateReplacement(const std::string& path, const std::string& replaced) {
    const std::wstring old = Widen(replaced);
    const DWORD attributes = old.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(old.c_str());
    // A link is replaced, not followed, so its target's access list does not count.
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return CreateNew(path);
    // The old file's access list, given at creation: the new file is never
    // open to more than the old one was. No list to read, no file.
    SecurityDescriptor security;
    PACL list = nullptr;
    if (::GetNamedSecurityInfoW(old.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                                nullptr, &security.descriptor) != ERROR_SUCCESS)
        return LocalFile();
    SECURITY_ATTRIBUTES given{sizeof(SECURITY_ATTRIBUTES), security.descriptor, FALSE};
    return LocalFile(OpenFile(Widen(path), kWriteAccess, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, &given));
}

std::optional<std::size_t> LocalFile::Read(void* buffer, std::size_t count) {
    char* p = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        const DWORD chunk = static_cast<DWORD>(std::min(count - total, kMaxChunk));
        DWORD got = 0;
        if (!::ReadFile(ToHandle(handle_), p + total, chunk, &got, nullptr)) {
            if (total > 0) break;  // the error shows again on the next call
            return std::nullopt;
        }
        total += got;
        if (got < chunk) break;
    }
    return total;
}

std::optional<std::size_t> LocalFile::ReadAt(void* buffer, std::size_t count, std::uint64_t offset) {
    // On a synchronous handle the OVERLAPPED offset places the read; unlike
    // pread it also moves the file pointer, which only Read relies on.
    char* p = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        const DWORD chunk = static_cast<DWORD>(std::min(count - total, kMaxChunk));
        const std::uint64_t at = offset + total;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFF'FFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!::ReadFile(ToHandle(handle_), p + total, chunk, &got, &where)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            if (total > 0) break;
            return std::nullopt;
        }
        total += got;
        if (got < chunk) break;
    }
    return total;
}

bool LocalFile::Write(const void* buffer, std::size_t count) {
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min(count, kMaxChunk));
        DWORD written = 0;
        if (!::WriteFile(ToHandle(handle_), p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        count -= written;
    }
    return IsOpen();
}

bool LocalFile::Seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return false;
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(ToHandle(handle_), distance, nullptr, FILE_BEGIN) != 0;
}

std::optional<std::uint64_t> LocalFile::Length() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(ToHandle(handle_), &size) || size.QuadPart < 0) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool LocalFile::FlushToDisk() { return ::FlushFileBuffers(ToHandle(handle_)) != 0; }

bool LocalFile::SetModificationTime(std::int64_t ns) {
    // FILETIME counts 100 ns ticks since 1601-01-01; round toward the past.
    constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
    std::int64_t ticks = ns / 100;
    if (ns % 100 < 0) --ticks;
    if (ticks < -kTicksFrom1601To1970) return false;
    const auto since1601 = static_cast<std::uint64_t>(ticks + kTicksFrom1601To1970);
    FILETIME written{};
    written.dwLowDateTime = static_cast<DWORD>(since1601 & 0xFFFF'FFFFu);
    written.dwHighDateTime = static_cast<DWORD>(since1601 >> 32);
    return ::SetFileTime(ToHandle(handle_), nullptr, nullptr, &written) != 0;
}

// No walk beneath a folder here: the caller resolves the path itself.
LocalFile LocalFile::OpenReadBeneath(const std::string& /*root*/, const std::string& /*relative*/) {
    return LocalFile();
}

bool LocalFile::Close() {
    if (handle_ == kInvalid) return true;
    return ::CloseHandle(ToHandle(std::exchange(handle_, kInvalid))) != 0;
}

LocalError LastLocalError() {
    const DWORD code = ::GetLastError();
    LocalError error;
    error.code = static_cast<std::int64_t>(code);
    char* text = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (length > 0 && text) error.text.assign(text, length);
    if (text) ::LocalFree(text);
    while (!error.text.empty() && (error.text.back() == '\n' || error.text.back() == '\r' || error.text.back() == ' '))
        error.text.pop_back();
    if (error.text.empty()) error.text = "system error " + std::to_string(code);
    using Kind = LocalError::Kind;
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            error.kind = Kind::NotFound;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            error.kind = Kind::Exists;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION:
            error.kind = Kind::PermissionDenied;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            error.kind = Kind::DiskFull;
            break;
        case ERROR_DIRECTORY:
            error.kind = Kind::NotADirectory;
            break;
        case ERROR_DIR_NOT_EMPTY:
            error.kind = Kind::NotEmpty;
            break;
        default:
            break;
    }
    return error;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    const std::wstring source = Widen(from);
    const std::wstring target = Widen(to);
    if (source.empty() || target.empty()) return false;
    return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) {
    const std::wstring wide = Widen(path);
    return !wide.empty() && ::DeleteFileW(wide.c_str()) != 0;
}

std::string RandomToken() {
    std::uint64_t value = 0;
    if (!::RtlGenRandom(&value, sizeof value)) {
        // Without the system's generator, time, ids and a count still keep
        // tokens apart; a name taken anyway fails CREATE_NEW, not silently.
        static std::atomic<std::uint64_t> counter{0};
        value = ::GetTickCount64() ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
                (static_cast<std::uint64_t>(::GetCurrentThreadId()) << 48) ^
                (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E37'79B9'7F4A'7C15u);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token(16, '0');
    for (std::size_t i = 0; i < token.size(); ++i) token[i] = kDigits[(value >> (60 - 4 * i)) & 0xFu];
    return token;
}

// --- Flushing file systems -----------------------------------------------------

// Flushing a whole volume needs administrator rights on Windows: every file
// is flushed by its writer instead.
FileSystemFlush::~FileSystemFlush() = default;

bool FileSystemFlush::Cover(const std::string& /*folder*/) { return false; }

bool FileSystemFlush::Flush() { return true; }

}  // namespace Velkaro::platform

// Windows side of the host layer: console checks, the console control
// handler, GetModuleFileName, _putenv_s, the console's code page and local
// paths in the process's code page.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Host.h"
// windows.h with it; the library's conversions between code pages.
#include "platform/WindowsText.h"

namespace velkaro_cli::host {
namespace {

namespace windows_text = Velkaro::platform::windows_text;

void (*g_onStop)(int count) = nullptr;
volatile LONG g_stops = 0;

// Runs on a thread the system starts for the event, so ordinary work is allowed.
BOOL WINAPI HandleControl(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) return FALSE;
    LONG count = InterlockedIncrement(&g_stops);
    if (g_onStop) g_onStop(static_cast<int>(count));
    return TRUE;
}

UINT g_consoleOutput = 0;  // the code page to give back, 0 for none

void RestoreConsole() {
    if (g_consoleOutput != 0) ::SetConsoleOutputCP(g_consoleOutput);
}

}  // namespace

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void PrepareConsole() {
    const UINT before = ::GetConsoleOutputCP();
    // No console (output to a pipe or file): nothing to set or give back.
    if (before == 0 || before == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
    g_consoleOutput = before;
    std::atexit(RestoreConsole);
}

void PrepareStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }

void InstallStopHandler(void (*onStop)(int count)) {
    g_onStop = onStop;
    SetConsoleCtrlHandler(HandleControl, TRUE);
}

void ExitNow(int code) { ExitProcess(static_cast<UINT>(code)); }

// A file-size limit is a POSIX notion: nothing to catch here.
void CatchFileSizeLimit() {}

bool FileSizeLimitHit() { return false; }

std::string ExecutableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return ".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return ".";
    // In the code page, as the library takes local paths; "." when it cannot spell it.
    return windows_text::TextIn(CP_ACP, std::wstring_view(path).substr(0, cut)).value_or(".");
}

bool SetEnvironment(const std::string& name, const std::string& value) {
    return _putenv_s(name.c_str(), value.c_str()) == 0;
}

char LocalSeparator() { return '\\'; }

std::string NativeLocalPath(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::filesystem::path LocalPath(const std::string& path) {
    // Invalid text becomes an empty path, which every call refuses.
    return windows_text::WideFrom(CP_ACP, path).value_or(std::wstring());
}

std::optional<std::string> LocalText(const std::filesystem::path& path) {
    return windows_text::TextIn(CP_ACP, path.native());
}

LocalKind LocalKindOf(const std::string& path) {
    DWORD attributes = GetFileAttributesW(LocalPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LocalKind::Missing;
    // Symbolic links and junctions alike.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return LocalKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return LocalKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return LocalKind::Other;
    return LocalKind::File;
}

std::string LocalIdentity(const std::string& path) {
    // No access asked for: the identity of a file open elsewhere can still be read.
    HANDLE handle =
        CreateFileW(LocalPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "";
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL read = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!read) return "";
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
           std::to_string(info.nFileIndexLow);
}

}  // namespace velkaro_cli::host

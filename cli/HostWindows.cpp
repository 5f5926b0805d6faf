// Windows side of the host layer: console checks, the console control
// handler, GetModuleFileName, _putenv_s and Windows file-name rules.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Host.h"
#include "Names.h"

namespace velkaro_cli::host {
namespace {

void (*g_onStop)(int count) = nullptr;
volatile LONG g_stops = 0;

// Runs on a thread the system starts for the event, so ordinary work is allowed.
BOOL WINAPI HandleControl(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) return FALSE;
    LONG count = InterlockedIncrement(&g_stops);
    if (g_onStop) g_onStop(static_cast<int>(count));
    return TRUE;
}

bool IsReservedName(std::string_view name) {
    // The stem before the first dot decides: "nul.txt" is the device too.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    for (std::string_view reserved : kPlain) {
        if (stem == reserved) return true;
    }
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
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
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return ".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? "." : path.substr(0, cut);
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

bool IsSafeLocalName(std::string_view name) {
    if (!IsPortableSafeName(name)) return false;
    if (name.find_first_of("\\<>:\"|?*") != std::string_view::npos) return false;
    return name.back() != '.' && name.back() != ' ' && !IsReservedName(name);
}

LocalKind LocalKindOf(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LocalKind::Missing;
    // Symbolic links and junctions alike.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return LocalKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return LocalKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return LocalKind::Other;
    return LocalKind::File;
}

std::string LocalIdentity(const std::string& path) {
    // No access asked for: the identity of a file open elsewhere can still be read.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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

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

void (*g_onInterrupt)() = nullptr;
volatile LONG g_interrupts = 0;

BOOL WINAPI HandleControl(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) return FALSE;
    // The first one asks to stop; later ones fall through to the default,
    // which ends the process.
    if (InterlockedIncrement(&g_interrupts) > 1) return FALSE;
    if (g_onInterrupt) g_onInterrupt();
    return TRUE;
}

UINT g_consoleOutput = 0;  // the code page to give back, 0 for none

void RestoreConsole() {
    if (g_consoleOutput != 0) ::SetConsoleOutputCP(g_consoleOutput);
}

}  // namespace

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void PrepareConsole() {
    const UINT before = ::GetConsoleOutputCP();
    // No console (output to a pipe or file): nothing to set or give back.
    if (before == 0 || before == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
    g_consoleOutput = before;
    std::atexit(RestoreConsole);
}

void PrepareStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }

void InstallInterruptHandler(void (*onInterrupt)()) {
    g_onInterrupt = onInterrupt;
    SetConsoleCtrlHandler(HandleControl, TRUE);
}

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

}  // namespace velkaro_cli::host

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

void PrepareStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }

void InstallInterruptHandler(void (*onInterrupt)()) {
    g_onInterrupt = onInterrupt;
    SetConsoleCtrlHandler(HandleControl, TRUE);
}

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

}  // namespace velkaro_cli::host

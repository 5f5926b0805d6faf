// POSIX side of the host layer: isatty, sigaction, /proc/self/exe, setenv;
// local paths are bytes.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Host.h"

namespace velkaro_cli::host {
namespace {

void (*g_onInterrupt)() = nullptr;

extern "C" void HandleInterrupt(int) {
    if (g_onInterrupt) g_onInterrupt();
}

}  // namespace

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void PrepareConsole() {}

void PrepareStandardOutput() {
    // Without this, `velkaro cat ... | head` would die inside a write and skip
    // the close-down.
    signal(SIGPIPE, SIG_IGN);
}

void InstallInterruptHandler(void (*onInterrupt)()) {
    g_onInterrupt = onInterrupt;
    struct sigaction action {};
    action.sa_handler = HandleInterrupt;
    sigemptyset(&action.sa_mask);
    // One request to stop; a second Ctrl-C takes the default way out.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(SIGINT, &action, nullptr);
}

std::string ExecutableFolder() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return ".";
    path.resize(static_cast<std::size_t>(n));
    std::size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

bool SetEnvironment(const std::string& name, const std::string& value) {
    return setenv(name.c_str(), value.c_str(), 1) == 0;
}

char LocalSeparator() { return '/'; }

std::string NativeLocalPath(std::string path) { return path; }

std::filesystem::path LocalPath(const std::string& path) { return path; }

std::optional<std::string> LocalText(const std::filesystem::path& path) { return path.native(); }

}  // namespace velkaro_cli::host

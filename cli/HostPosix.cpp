// POSIX side of the host layer: isatty, a signal thread, /proc/self/exe,
// setenv and lstat; local paths are bytes.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "Host.h"

namespace velkaro_cli::host {
namespace {

std::atomic<bool> g_fileSizeLimitHit{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void HandleFileSizeLimit(int) { g_fileSizeLimitHit.store(true); }

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) return std::atoi(columns) > 0 ? std::atoi(columns) : 0;
    return 0;
}

void PrepareConsole() {}

void PrepareStandardOutput() {
    // Without this, `velkaro cat ... | head` would die inside a write and skip
    // the close-down.
    signal(SIGPIPE, SIG_IGN);
}

void InstallStopHandler(void (*onStop)(int count)) {
    // Blocked here, inherited by every thread started later, and taken by
    // sigwait alone: the handler may then do ordinary work.
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([onStop, set] {
        for (int count = 1;; ++count) {
            int signal = 0;
            while (sigwait(&set, &signal) != 0) {
            }
            onStop(count);
        }
    }).detach();
}

void ExitNow(int code) { _exit(code); }

void CatchFileSizeLimit() {
    struct sigaction action {};
    action.sa_handler = HandleFileSizeLimit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

bool FileSizeLimitHit() { return g_fileSizeLimitHit.exchange(false); }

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

LocalKind LocalKindOf(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return LocalKind::Missing;
    if (S_ISLNK(status.st_mode)) return LocalKind::Link;
    if (S_ISDIR(status.st_mode)) return LocalKind::Folder;
    if (S_ISREG(status.st_mode)) return LocalKind::File;
    return LocalKind::Other;
}

std::string LocalIdentity(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return "";
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

}  // namespace velkaro_cli::host

// What the command-line host needs from the operating system: terminals,
// Ctrl-C, its own folder, the environment, the console and local paths. One
// implementation file a platform, chosen by the build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velkaro_cli::host {

// True when standard error is a terminal (progress lines go there).
bool StderrIsTerminal();

// The console shows UTF-8 while the process runs (names print right on
// Windows); its old output code page comes back at exit.
void PrepareConsole();

// Standard output carries file bytes unchanged (no line-end translation).
// A closed pipe on it becomes a write error instead of ending the process.
void PrepareStandardOutput();

// Width of the terminal on standard error in columns; 0 when unknown.
int TerminalColumns();

// Turns Ctrl-C (and, where they exist, SIGTERM and SIGHUP, or a closed console)
// into calls of `onStop` with the count so far, on a thread of its own, not in
// a signal context. Called first thing in main, before any thread starts, so
// that every later thread leaves these signals to that one.
void InstallStopHandler(void (*onStop)(int count));
// Ends the process at once with `code`, skipping destructors and atexit work.
[[noreturn]] void ExitNow(int code);
// A write past the file-size limit fails with an error instead of ending the
// process; FileSizeLimitHit tells whether that has happened since the last call.
void CatchFileSizeLimit();
bool FileSizeLimitHit();

// The folder holding this executable, with no trailing separator.
std::string ExecutableFolder();

// Sets a variable of this process's environment; false when that failed.
bool SetEnvironment(const std::string& name, const std::string& value);

// The separator of local paths: '/' or '\\'.
char LocalSeparator();
// `path` with every separator the platform accepts turned into LocalSeparator().
std::string NativeLocalPath(std::string path);
// A local path (in the process's code page) as a path object, and a path
// object's text in that code page: absent when the code page cannot hold it.
// The standard library's own narrow conversion on Windows ignores the code page.
std::filesystem::path LocalPath(const std::string& path);
std::optional<std::string> LocalText(const std::filesystem::path& path);

// What is at a local path, a link (or junction) itself not followed.
enum class LocalKind { Missing, File, Folder, Link, Other };
LocalKind LocalKindOf(const std::string& path);
// Names the object at `path` (a link not followed) so that two paths naming
// one file compare equal; empty when it cannot be read.
std::string LocalIdentity(const std::string& path);

}  // namespace velkaro_cli::host

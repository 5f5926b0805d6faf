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

// Runs `onInterrupt` once, from a signal context, on the first Ctrl-C; a second
// Ctrl-C ends the process the ordinary way. `onInterrupt` may only store atomics.
void InstallInterruptHandler(void (*onInterrupt)());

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

}  // namespace velkaro_cli::host

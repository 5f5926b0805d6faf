// What the command-line host needs from the operating system: terminals,
// Ctrl-C, its own folder, the environment and local path rules. One
// implementation file a platform, chosen by the build.
#pragma once

#include <string>
#include <string_view>

namespace velkaro_cli::host {

// True when standard error is a terminal (progress lines go there).
bool StderrIsTerminal();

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
// True when `name` can be a single local file name here without leaving its
// folder or naming a device: the portable checks plus the platform's own.
bool IsSafeLocalName(std::string_view name);

}  // namespace velkaro_cli::host

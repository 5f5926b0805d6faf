// Other programs run by the benchmarks: the command-line host against the
// tools it is held against, each a whole process, start-up included.
#pragma once

#include <string>
#include <vector>

namespace velkaro_bench {

struct Child {
    std::vector<std::string> arguments;         // the program first, found on PATH when it has no "/"
    std::vector<std::string> environment = {};  // NAME=VALUE added to this process's own
    std::string output = "/dev/null";           // standard output; standard error stays this program's
};

// Runs the child to its end; fails the benchmark when it cannot start or
// does not exit with 0.
void RunChild(const Child& child);

// Runs the child to its end, as RunChild does, and gives its own peak
// resident memory in KiB (wait4's ru_maxrss). A child counts in its peak the
// pages of the process that started it, so it is started by a launcher: this
// program again, which touches no more than its start-up needs. The
// launcher writes the figure to `report`, removed once read.
double ChildPeakKiB(const Child& child, const std::string& report);

// The launcher's side: `arguments` are the child's output, its program and
// the program's arguments. Runs it with this process's environment, prints
// "peak_kib N" and returns 0, or the child's failure as a status of 1.
int RunPeakLauncher(int count, char** arguments);
inline constexpr const char* kPeakLauncherOption = "--peak-launcher";

// The command-line host beside this program.
std::string CliPath();

}  // namespace velkaro_bench

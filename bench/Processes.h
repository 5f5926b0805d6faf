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

// The command-line host beside this program.
std::string CliPath();

}  // namespace velkaro_bench

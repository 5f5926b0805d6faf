/*
 * Starts other programs, waits for them and measures their peak memory. RunChild merges the
 * environment, then uses Spawn and Reap. ChildPeakKiB goes through RunChild as well, but starts
 * this program as a launcher; main passes control there to RunPeakLauncher, which spawns the real
 * program and prints its peak into the report file that ChildPeakKiB reads back.
 */
#include "Processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Measure.h"

extern char** environ;

namespace velkaro_bench {

namespace {

// Starts `arguments` with standard output to `output`; 0 when it cannot start.
pid_t Spawn(std::vector<std::string> arguments, char** envp, const std::string& output) {
    // arguments is taken by value because argv needs writable strings, which must live until the
    // spawn returns.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// Waits for the child; false when it was lost or did not exit with 0.
bool Reap(pid_t pid, rusage& usage) {
    int status = 0;
    while (::wait4(pid, &status, 0, &usage) < 0) {
        // A signal can interrupt the wait while the child still runs, so only other errors count
        // as a lost child.
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void RunChild(const Child& child) {
    std::vector<std::string> added = child.environment;
    std::vector<char*> envp;
    for (char** each = environ; *each; ++each) {
        bool replaced = false;
        for (const std::string& name : added) {
            const std::size_t cut = name.find('=');
            // Compares the name with its "=": for "A=1" the two characters "A=" are compared, so
            // "AB=2" stays. Every added entry must contain a "=".
            if (std::strncmp(*each, name.c_str(), cut + 1) == 0) replaced = true;
        }
        if (!replaced) envp.push_back(*each);
    }
    // envp points into added, which must not change from here until the child has started.
    for (auto& each : added) envp.push_back(each.data());
    envp.push_back(nullptr);

    const std::string& program = child.arguments.front();
    const pid_t pid = Spawn(child.arguments, envp.data(), child.output);
    if (pid == 0) Fail("cannot start " + program);
    rusage usage{};
    if (!Reap(pid, usage)) Fail(program + " " + child.arguments.back() + " failed");
}

double ChildPeakKiB(const Child& child, const std::string& report) {
    Child launcher = child;
    // For the program "velkaro" with argument "ls" this gives: this program, the launcher option,
    // the output, "velkaro", "ls". main drops the first two, leaving the output as arguments[0]
    // for RunPeakLauncher.
    launcher.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(), kPeakLauncherOption, child.output};
    launcher.arguments.insert(launcher.arguments.end(), child.arguments.begin(), child.arguments.end());
    // The launcher's own standard output goes to the report; the child's output was passed on as
    // an argument above.
    launcher.output = report;
    RunChild(launcher);
    std::ifstream in(report);
    std::string word;
    double kib = 0;
    in >> word >> kib;
    in.close();
    std::filesystem::remove(report);
    // An empty report leaves word empty and kib at 0, and fails here.
    if (word != "peak_kib" || kib <= 0) Fail("the launcher of " + child.arguments.front() + " reported nothing");
    return kib;
}

int RunPeakLauncher(int count, char** arguments) {
    if (count < 2) return 1;
    const std::vector<std::string> program(arguments + 1, arguments + count);
    const pid_t pid = Spawn(program, environ, arguments[0]);
    if (pid == 0) {
        std::fprintf(stderr, "velkaro-bench: cannot start %s\n", arguments[1]);
        return 1;
    }
    rusage usage{};
    if (!Reap(pid, usage)) {
        std::fprintf(stderr, "velkaro-bench: %s %s failed\n", arguments[1], arguments[count - 1]);
        return 1;
    }
    // On Linux ru_maxrss is in KiB, so it is printed without conversion.
    std::printf("peak_kib %ld\n", usage.ru_maxrss);
    return 0;
}

std::string CliPath() { return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velkaro").string(); }

}  // namespace velkaro_bench

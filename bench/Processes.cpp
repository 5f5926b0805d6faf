#include "Processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Measure.h"

extern char** environ;

namespace velkaro_bench {

void RunChild(const Child& child) {
    std::vector<std::string> arguments = child.arguments;
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> added = child.environment;
    std::vector<char*> envp;
    for (char** each = environ; *each; ++each) {
        bool replaced = false;
        for (const std::string& name : added) {
            const std::size_t cut = name.find('=');
            if (std::strncmp(*each, name.c_str(), cut + 1) == 0) replaced = true;
        }
        if (!replaced) envp.push_back(*each);
    }
    for (auto& each : added) envp.push_back(each.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, child.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) Fail("cannot start " + arguments[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) Fail("lost " + arguments[0]);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(arguments[0] + " " + arguments.back() + " failed");
}

std::string CliPath() { return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velkaro").string(); }

}  // namespace velkaro_bench

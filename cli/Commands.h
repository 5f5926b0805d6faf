// The commands of `velkaro`. Each adds its own subcommand with its arguments
// and returns the runner that does its work once they are parsed: it checks
// its local arguments, opens the device, works, and throws Failure or
// Interrupted when it cannot.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace velkaro_cli {

class Device;

// What the global options give every command.
struct CommandContext {
    Device& device;
    bool progress = false;  // draw the progress line (pull, push)
};

struct Command {
    CLI::App* subcommand = nullptr;
    std::function<void(const CommandContext&)> run;
};

// Adds every command to `app`, in the order the usage lists them.
std::vector<Command> AddCommands(CLI::App& app);
// The commands' names, in that order.
std::vector<std::string> CommandNames();

}  // namespace velkaro_cli

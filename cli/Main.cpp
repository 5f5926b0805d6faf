// velkaro: ls, cp and cat for the files of an attached iPhone or iPod.
// Exit codes: 0 done, 1 an operation failed, 2 bad usage, 130 Ctrl-C.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Device.h"
#include "Errors.h"
#include "Host.h"
#include "Interrupt.h"

namespace {

using namespace velkaro_cli;

constexpr int kFailed = 1;
constexpr int kBadUsage = 2;
constexpr int kInterrupted = 130;

const CLI::Validator kSeconds(
    [](std::string& text) {
        char* end = nullptr;
        double seconds = std::strtod(text.c_str(), &end);
        bool valid = !text.empty() && end && *end == '\0' && seconds >= 0.0 && seconds <= 1e9;
        return valid ? std::string() : "expected seconds from 0 to 1e9, got " + text;
    },
    "SECONDS");

int Report(const char* what, int exitCode) {
    std::fflush(stdout);
    std::fprintf(stderr, "velkaro: %s\n", what);
    return exitCode;
}

// Runs the chosen command and turns how it ended into the exit code.
int Run(const Command& command, const DeviceOptions& deviceOptions, bool progress) {
    try {
        // Declared first in this block, so it closes the device down after
        // every command, failed or not.
        Device device(deviceOptions);
        CancelOnInterrupt cancel(device.Class());
        command.run(CommandContext{device, progress});
        if (std::fflush(stdout) != 0) throw Failure("cannot write to standard output");
        // A push cannot be cut short: a Ctrl-C during its last file ends here.
        ThrowIfInterrupted();
    } catch (const Interrupted&) {
        return Report("interrupted", kInterrupted);
    } catch (const std::exception& error) {
        return Report(error.what(), kFailed);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Work with the files of an attached iPhone or iPod.", "velkaro");
    app.require_subcommand(1);
    // Device paths start with "/": never read them as Windows-style options.
    // Set before the commands are added, which copy it.
    app.allow_windows_style_options(false);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("Subcommands", "Commands");
    // Global options may also follow the command.
    app.fallthrough();

    DeviceOptions deviceOptions;
    std::string library;
    std::string simulateRoot;
    bool quiet = false;
    CLI::Option* libraryOption =
        app.add_option("--device-library", library, "Load the device library from PATH")->type_name("PATH");
    CLI::Option* simulateOption =
        app.add_option("--simulate", simulateRoot, "Use the bundled simulated device, with DIR as its files")
            ->type_name("DIR");
    libraryOption->excludes(simulateOption);
    app.add_option("--wait", deviceOptions.waitSeconds, "How long to wait for the device")
        ->type_name("SECONDS")
        ->check(kSeconds)
        ->capture_default_str();
    app.add_flag("-q,--quiet", quiet, "No progress line");

    const std::vector<Command> commands = AddCommands(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();  // the chosen command's help, if there is one
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << "velkaro: " << error.what() << "\n\n" << app.help();
        return kBadUsage;
    }
    auto chosen = std::find_if(commands.begin(), commands.end(),
                               [](const Command& command) { return command.subcommand->parsed(); });
    if (chosen == commands.end()) {  // require_subcommand(1) leaves one parsed
        std::cerr << app.help();
        return kBadUsage;
    }

    if (!library.empty()) deviceOptions.library = library;
    if (!simulateRoot.empty()) deviceOptions.simulateRoot = simulateRoot;
    bool progress = !quiet && host::StderrIsTerminal();
    host::PrepareConsole();
    host::PrepareStandardOutput();
    return Run(*chosen, deviceOptions, progress);
}

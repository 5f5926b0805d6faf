// velkaro: ls, cp and cat for the files of an attached iPhone or iPod.
// Exit codes: 0 done, 1 an operation failed, 2 bad usage, 130 interrupted.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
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

// No name: the usage shows "SECONDS" once, from the option's type name.
const CLI::Validator kSeconds(
    [](std::string& text) {
        char* end = nullptr;
        double seconds = std::strtod(text.c_str(), &end);
        bool valid = !text.empty() && end && *end == '\0' && seconds >= 0.0 && seconds <= 1e9;
        return valid ? std::string() : "expected seconds from 0 to 1e9, got " + text;
    },
    "");

// The global options that take a value, for finding the command word.
const std::vector<std::string> kValueOptions = {"--device-library", "--simulate", "--wait"};

constexpr const char* kFooter = R"(Examples:
  velkaro ls /DCIM/100APPLE
  velkaro pull /DCIM/100APPLE/IMG_0001.JPG photo.jpg
  velkaro pull -r /DCIM ~/Pictures/phone
  velkaro push notes.txt /Documents/
  velkaro stat --json /Documents/notes.txt
  velkaro --simulate examples/demo-device ls -l /

Exit status:
  0    done
  1    an operation failed; one line on standard error says what, where and why
       (in a tree, one line for each entry not copied, then a summary)
  2    bad usage
  130  interrupted (Ctrl-C, SIGTERM or SIGHUP); a second one stops at once

Environment:
  VELKARO_PROGRAM_FILES  outside Windows: the folder that stands for Program Files
  VELKARO_REGISTRY       outside Windows: a .reg file that stands for the registry
  VELKARO_SIM_FAIL, VELKARO_SIM_READ_DELAY_US, VELKARO_SIM_READ_CAP,
  VELKARO_SIM_LISTING, VELKARO_SIM_DETACHED
                         faults and delays of the simulated device (--simulate)
  COLUMNS                the progress line's width where the terminal does not tell
)";

int Report(const std::string& what, int exitCode) {
    std::fflush(stdout);
    std::fprintf(stderr, "velkaro: %s\n", what.c_str());
    return exitCode;
}

// Edits between two words, a swap of neighbours counting as one.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The candidate nearest to `word`, when it is near enough to be meant.
std::optional<std::string> Nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t bestDistance = 0;
    for (const std::string& candidate : candidates) {
        std::size_t distance = Distance(word, candidate);
        if (candidate.starts_with(word) && word.size() >= 2) distance = std::min<std::size_t>(distance, 1);
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    std::size_t limit = std::max<std::size_t>(2, word.size() / 3);
    if (best && bestDistance <= limit) return best;
    return std::nullopt;
}

// The first argument that is not an option or an option's value.
std::optional<std::string> CommandWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
        if (arg.size() > 1 && arg[0] == '-') {
            if (std::find(kValueOptions.begin(), kValueOptions.end(), arg) != kValueOptions.end()) ++i;
            continue;
        }
        return arg;
    }
    return std::nullopt;
}

std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

int UnknownCommand(const std::string& word) {
    std::vector<std::string> names = CommandNames();
    std::string line = "velkaro: unknown command \"" + word + "\"";
    if (std::optional<std::string> near = Nearest(word, names)) {
        line += "; did you mean \"" + *near + "\"?";
    } else {
        line += " (commands: " + Joined(names) + ")";
    }
    std::cerr << line << " See 'velkaro --help'.\n";
    return kBadUsage;
}

int UnknownOption(const CLI::App& app, const CLI::App* command, const std::string& option) {
    std::vector<std::string> names = OptionNames(app);
    std::string where = command ? " for " + command->get_name() : "";
    if (command) {
        std::vector<std::string> own = OptionNames(*command);
        names.insert(names.end(), own.begin(), own.end());
    }
    std::string line = "velkaro: unknown option " + option + where;
    if (std::optional<std::string> near = Nearest(option, names)) line += "; did you mean " + *near + "?";
    std::string help = command ? "velkaro " + command->get_name() + " --help" : "velkaro --help";
    std::cerr << line << " See '" << help << "'.\n";
    return kBadUsage;
}

// A usage error: its line, the command's usage line and where to read more.
int BadUsage(const CLI::App& app, const CLI::App* command, const std::string& what) {
    const CLI::App& shown = command ? *command : app;
    std::string name = command ? "velkaro " + command->get_name() : "velkaro";
    auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
    std::string usage = formatter ? formatter->make_usage(&shown, name) : "Usage: " + name;
    while (!usage.empty() && (usage.back() == '\n' || usage.front() == '\n')) {
        if (usage.back() == '\n') usage.pop_back();
        if (!usage.empty() && usage.front() == '\n') usage.erase(0, 1);
    }
    std::cerr << "velkaro: " << (command ? command->get_name() + ": " : "") << what << "\n"
              << usage << "\nSee '" << name << " --help'.\n";
    return kBadUsage;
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
        // A push cannot be cut short: a stop request during its last file ends here.
        ThrowIfInterrupted();
    } catch (const Interrupted& interrupted) {
        return Report(interrupted.what(), kInterrupted);
    } catch (const Reported&) {
        std::fflush(stdout);
        return kFailed;
    } catch (const std::exception& error) {
        return Report(error.what(), kFailed);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything starts a thread: every later thread leaves the stop
    // signals to the one that handles them.
    InstallInterruptHandling();

    CLI::App app("Work with the files of an attached iPhone or iPod.", "velkaro");
    // Device paths start with "/": never read them as Windows-style options.
    // Set before the commands are added, which copy it; so is allow_extras,
    // so that unknown words come back to be named, not thrown as errors.
    app.allow_windows_style_options(false);
    app.allow_extras();
    app.require_subcommand(1);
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
    app.add_flag("-v,--verbose", deviceOptions.verbose, "Report each step of reaching the device on standard error");
    app.set_version_flag("--version", "velkaro " VELKARO_VERSION);

    const std::vector<Command> commands = AddCommands(app);
    // After the commands, which would copy it into their own help.
    app.footer(kFooter);
    std::optional<std::string> word = CommandWord(argc, argv);
    auto named = [&](const std::string& name) {
        return std::find_if(commands.begin(), commands.end(),
                            [&](const Command& command) { return command.subcommand->get_name() == name; });
    };
    const CLI::App* wanted = word && named(*word) != commands.end() ? named(*word)->subcommand : nullptr;

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();  // the chosen command's help, if there is one
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << "velkaro " VELKARO_VERSION "\n";
        return 0;
    } catch (const CLI::ParseError& error) {
        if (word && !wanted) return UnknownCommand(*word);
        if (!word) return BadUsage(app, nullptr, "a command is needed");
        return BadUsage(app, wanted, error.what());
    }
    if (word && !wanted) return UnknownCommand(*word);
    std::vector<std::string> extras = app.remaining(true);
    if (!extras.empty()) {
        if (extras.front().size() > 1 && extras.front()[0] == '-') return UnknownOption(app, wanted, extras.front());
        return BadUsage(app, wanted, "unexpected argument " + extras.front());
    }
    auto chosen = std::find_if(commands.begin(), commands.end(),
                               [](const Command& command) { return command.subcommand->parsed(); });
    if (chosen == commands.end()) return BadUsage(app, nullptr, "a command is needed");

    if (!library.empty()) deviceOptions.library = library;
    if (!simulateRoot.empty()) deviceOptions.simulateRoot = simulateRoot;
    bool progress = !quiet && host::StderrIsTerminal();
    host::PrepareConsole();
    host::PrepareStandardOutput();
    return Run(*chosen, deviceOptions, progress);
}

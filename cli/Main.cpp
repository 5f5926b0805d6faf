// velkaro: ls, cp and cat for the files of an attached iPhone or iPod.
// Exit codes: 0 done, 1 an operation failed, 2 bad usage, 130 Ctrl-C.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "Commands.h"
#include "Device.h"
#include "Host.h"

namespace {

constexpr int kFailed = 1;
constexpr int kBadUsage = 2;
constexpr int kInterrupted = 130;

// Checked as text before conversion: converted first, "-5" would wrap around
// to a huge unsigned value.
const CLI::Validator kByteCount(
    [](std::string& text) {
        bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        return digits ? std::string() : "expected a whole number of bytes, got " + text;
    },
    "BYTES");

const CLI::Validator kSeconds(
    [](std::string& text) {
        char* end = nullptr;
        double seconds = std::strtod(text.c_str(), &end);
        bool valid = !text.empty() && end && *end == '\0' && seconds >= 0.0 && seconds <= 1e9;
        return valid ? std::string() : "expected seconds from 0 to 1e9, got " + text;
    },
    "SECONDS");

}  // namespace

int main(int argc, char** argv) {
    using namespace velkaro_cli;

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

    CLI::App* info = app.add_subcommand("info", "Show the device's model, capacity and free space");

    CLI::App* ls = app.add_subcommand("ls", "List a device directory; directories end in /");
    std::string lsDir = "/";
    bool filesOnly = false;
    bool directoriesOnly = false;
    CLI::Option* filesOption = ls->add_flag("-f", filesOnly, "Files only");
    ls->add_flag("-d", directoriesOnly, "Directories only")->excludes(filesOption);
    ls->add_option("DIR", lsDir, "Device directory")->capture_default_str();

    CLI::App* stat = app.add_subcommand("stat", "Show a device path's type and size; exit 1 when it is missing");
    std::string statPath;
    stat->add_option("PATH", statPath, "Device path")->required();

    CLI::App* mkdir = app.add_subcommand("mkdir", "Create a device directory");
    std::string mkdirPath;
    mkdir->add_option("PATH", mkdirPath, "Device path")->required();

    CLI::App* rm = app.add_subcommand("rm", "Remove a device file or empty directory");
    std::string rmPath;
    rm->add_option("PATH", rmPath, "Device path")->required();

    TransferOptions transfer;
    CLI::App* pull = app.add_subcommand("pull", "Copy a device file (or with -r a directory tree) into a local folder");
    std::string pullSource;
    std::string pullTarget = ".";
    pull->add_flag("-r", transfer.recursive, "Copy a directory tree");
    pull->add_option("DEVICE_PATH", pullSource, "Device file or directory")->required();
    pull->add_option("LOCAL_DIR", pullTarget, "Local folder receiving it")->capture_default_str();

    CLI::App* push = app.add_subcommand("push", "Copy a local file (or with -r a folder tree) into a device directory");
    std::string pushSource;
    std::string pushTarget;
    push->add_flag("-r", transfer.recursive, "Copy a folder tree");
    push->add_option("LOCAL_PATH", pushSource, "Local file or folder")->required();
    push->add_option("DEVICE_DIR", pushTarget, "Device directory receiving it")->required();

    CLI::App* cat = app.add_subcommand("cat", "Write a device file's bytes, or a range of them, to standard output");
    std::string catSource;
    std::uint64_t catOffset = 0;
    std::optional<std::uint64_t> catLength;
    cat->add_option("DEVICE_PATH", catSource, "Device file")->required();
        cat->add_option("--offset", catOffset, "First byte to write")->type_name("N")->check(kByteCount);
    cat->add_option("--length", catLength, "Bytes to write (default: to the end)")->type_name("N")->check(kByteCount);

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

    if (!library.empty()) deviceOptions.library = library;
    if (!simulateRoot.empty()) deviceOptions.simulateRoot = simulateRoot;
    transfer.progress = !quiet && host::StderrIsTerminal();
    host::PrepareStandardOutput();

    try {
        // Declared first in this block, so it closes the device down after
        // every command, failed or not.
        Device device(deviceOptions);
        CancelOnInterrupt(device.Class());
        if (info->parsed()) {
            Info(device);
        } else if (ls->parsed()) {
            List(device, lsDir, filesOnly ? ListFilter::FilesOnly
                                : directoriesOnly ? ListFilter::DirectoriesOnly
                                                  : ListFilter::All);
        } else if (stat->parsed()) {
            Stat(device, statPath);
        } else if (mkdir->parsed()) {
            MakeDirectory(device, mkdirPath);
        } else if (rm->parsed()) {
            Remove(device, rmPath);
        } else if (pull->parsed()) {
            Pull(device, pullSource, pullTarget, transfer);
        } else if (push->parsed()) {
            Push(device, pushSource, pushTarget, transfer);
        } else if (cat->parsed()) {
            Cat(device, catSource, catOffset, catLength);
        }
        if (std::fflush(stdout) != 0) throw Failure("cannot write to standard output");
        // A push cannot be cut short: a Ctrl-C during its last file ends here.
        ThrowIfInterrupted();
    } catch (const Interrupted&) {
        std::fflush(stdout);
        std::fprintf(stderr, "velkaro: interrupted\n");
        return kInterrupted;
    } catch (const Failure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "velkaro: %s\n", failure.what());
        return kFailed;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "velkaro: %s\n", error.what());
        return kFailed;
    }
    return 0;
}

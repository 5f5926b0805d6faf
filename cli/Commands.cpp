#include "Commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "CommandParts.h"
#include "Device.h"
#include "Doctor.h"
#include "Errors.h"
#include "Interrupt.h"
#include "Names.h"

namespace velkaro_cli {
namespace {

using Velkaro::CVelkaro;

// Bytes per part of `cat`: small enough that the buffer stays in the
// processor's cache between the device's read and the write, as GNU cat's does.
constexpr std::uint32_t kCatPart = 128u << 10;

// Checked as text before conversion: converted first, "-5" would wrap around
// to a huge unsigned value. No name, so that the usage shows only "N".
const CLI::Validator kByteCount(
    [](std::string& text) {
        bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        return digits ? std::string() : "expected a whole number of bytes, got " + text;
    },
    "");

void Cat(Device& device, const std::string& devicePath, std::uint64_t offset, std::optional<std::uint64_t> length) {
    std::string source = DeviceArgument("cat", devicePath);
    CVelkaro& velkaro = device.Open();
    std::string why = MissingOrWrongKind(velkaro, source, false);
    if (!why.empty()) Fail("cat", source, why);

    // Each part goes out in one write: through the stream's own small buffer
    // a write of a part would be split in two.
    if (std::fflush(stdout) != 0) Fail("cat", source, "cannot write to standard output");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // One buffer for every part, never filled with zeros first: the device's
    // bytes overwrite it. Page-aligned: copies into a buffer that is not run
    // about a third slower.
    constexpr std::align_val_t kPage{4096};
    const std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> buffer(
        static_cast<std::uint8_t*>(::operator new(kCatPart, kPage)),
        [](std::uint8_t* p) { ::operator delete(p, kPage); });
    bool writeFailed = false;
    std::optional<std::uint64_t> written =
        velkaro.ReadFileRangeInParts(source, offset, length.value_or(UINT64_MAX), buffer.get(), kCatPart,
                                     [&writeFailed](const std::uint8_t* data, std::uint32_t count) {
                                         if (InterruptRequested()) return false;
                                         writeFailed = std::fwrite(data, 1, count, stdout) != count;
                                         return !writeFailed;
                                     });
    ThrowIfInterrupted();
    if (writeFailed) Fail("cat", source, "cannot write to standard output");
    if (!written) Fail("cat", source, "read failed: " + Why(velkaro, "failed"));
    if (std::fflush(stdout) != 0) Fail("cat", source, "cannot write to standard output");
}

struct CommandEntry {
    const char* name;
    const char* description;
    Runner (*add)(CLI::App& command);
};

// In the order of the usage.
constexpr CommandEntry kCommands[] = {
    {"info", "Show the device's model, capacity and free space", AddInfo},
    {"ls", "List device directories (directories end in /) or show files", AddList},
    {"stat", "Show everything the device tells of a path; exit 1 when it is missing", AddStat},
    {"mkdir", "Create device directories (-p: with their parents)", AddMakeDirectory},
    {"mv", "Rename a device file or directory, or move it into a directory", AddMove},
    {"rm", "Remove device files or empty directories (-r: trees)", AddRemove},
    {"pull", "Copy device files (-r: directory trees) to the computer", AddPull},
    {"push", "Copy local files (-r: folder trees) to the device", AddPush},
    {"cat", "Write a device file's bytes, or a range of them, to standard output", AddCat},
    {"doctor", "Show how the device library is found and loaded, one line a step", AddDoctor},
};

}  // namespace

std::string Why(const CVelkaro& velkaro, const std::string& fallback) { return Why(velkaro.LastFailure(), fallback); }

std::string Why(const std::optional<Velkaro::SFailure>& failure, const std::string& fallback) {
    if (!failure || failure->Reason == Velkaro::FailureReason::Unspecified) {
        if (failure && !failure->SystemMessage.empty())
            return fallback + " (" + Printable(failure->SystemMessage) + ")";
        return fallback;
    }
    std::string why = failure->Reason == Velkaro::FailureReason::DeviceStatus
                          ? "device status " + std::to_string(failure->DeviceStatus)
                          : std::string(Velkaro::FailureReasonText(failure->Reason));
    if (!failure->Local) return why;
    why += " on this computer";
    // The system's own words, where they say more than the reason.
    std::string said = failure->SystemMessage;
    std::transform(said.begin(), said.end(), said.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!said.empty() && said != why.substr(0, said.size())) why += " (" + Printable(failure->SystemMessage) + ")";
    return why;
}

void Fail(const std::string& command, const std::string& path, const std::string& what) {
    throw Failure(command + " " + Printable(path) + ": " + what);
}

std::string DeviceArgument(const std::string& command, const std::string& text) {
    std::optional<std::string> path = Velkaro::DeviceTextFromLocal(text);
    if (!path) Fail(command, text, "not valid text in the local code page");
    return TrimDevicePath(*path);
}

std::string MissingOrWrongKind(CVelkaro& velkaro, const std::string& path, bool wantDirectory) {
    if (!velkaro.FileExists(path)) return "no such file or directory" + BackslashHint(path);
    bool isDirectory = velkaro.IsDirectory(path);
    if (wantDirectory && !isDirectory) return "not a directory";
    if (!wantDirectory && isDirectory) return "is a directory";
    return "";
}

void ForEachPath(const std::vector<std::string>& paths, const std::function<void(const std::string&)>& body) {
    bool failed = false;
    for (const std::string& path : paths) {
        ThrowIfInterrupted();
        try {
            body(path);
        } catch (const Reported&) {
            failed = true;
        } catch (const Failure& failure) {
            std::fflush(stdout);
            std::fprintf(stderr, "velkaro: %s\n", failure.what());
            failed = true;
        }
    }
    if (failed) throw Reported();
}

Runner AddCat(CLI::App& command) {
    struct Arguments {
        std::string source;
        std::uint64_t offset = 0;
        std::optional<std::uint64_t> length;
    };
    auto arguments = std::make_shared<Arguments>();
    command.add_option("DEVICE_PATH", arguments->source, "Device file")->required();
    command.add_option("--offset", arguments->offset, "First byte to write")->type_name("N")->check(kByteCount);
    command.add_option("--length", arguments->length, "Bytes to write (default: to the end)")
        ->type_name("N")
        ->check(kByteCount);
    return [arguments](const CommandContext& context) {
        Cat(context.device, arguments->source, arguments->offset, arguments->length);
    };
}

std::vector<Command> AddCommands(CLI::App& app) {
    std::vector<Command> commands;
    for (const CommandEntry& entry : kCommands) {
        CLI::App* subcommand = app.add_subcommand(entry.name, entry.description);
        subcommand->group("Commands");  // the help's heading for them
        commands.push_back({subcommand, entry.add(*subcommand)});
    }
    return commands;
}

std::vector<std::string> CommandNames() {
    std::vector<std::string> names;
    for (const CommandEntry& entry : kCommands) names.emplace_back(entry.name);
    return names;
}

}  // namespace velkaro_cli

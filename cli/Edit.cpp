// mkdir and rm: changes to the device's tree.
#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandParts.h"
#include "Device.h"
#include "Entries.h"
#include "Errors.h"
#include "Interrupt.h"
#include "Names.h"

namespace velkaro_cli {
namespace {

using Velkaro::CVelkaro;

// Device trees deeper than this are taken for a loop, not followed further.
constexpr int kMaxTreeDepth = 64;

void MakeOne(CVelkaro& velkaro, const std::string& trimmed) {
    if (velkaro.CreateDirectory(trimmed)) return;
    const std::string why = Why(velkaro, "cannot create the directory");
    if (velkaro.FileExists(trimmed)) Fail("mkdir", trimmed, "already exists");
    std::string parent = DeviceParent(trimmed);
    if (!velkaro.IsDirectory(parent))
        Fail("mkdir", trimmed, "no such parent directory " + Printable(parent) + BackslashHint(trimmed));
    Fail("mkdir", trimmed, why);
}

// Every missing directory on the way, and no complaint when it is there.
void MakeWithParents(CVelkaro& velkaro, const std::string& trimmed) {
    std::size_t next = trimmed.starts_with('/') ? 1 : 0;
    for (;;) {
        std::size_t cut = trimmed.find('/', next);
        std::string prefix = trimmed.substr(0, cut);
        if (!prefix.empty() && prefix != "/" && !velkaro.IsDirectory(prefix)) {
            if (velkaro.FileExists(prefix)) Fail("mkdir", prefix, "not a directory");
            if (!velkaro.CreateDirectory(prefix)) {
                const std::string why = Why(velkaro, "cannot create the directory");
                if (!velkaro.IsDirectory(prefix)) Fail("mkdir", prefix, why);
            }
        }
        if (cut == std::string::npos) return;
        next = cut + 1;
    }
}

struct RemoveOptions {
    bool recursive = false;
    bool force = false;
};

void RemoveTree(CVelkaro& velkaro, const std::string& path, int depth) {
    ThrowIfInterrupted();
    if (depth > kMaxTreeDepth) Fail("rm", path, "more than " + std::to_string(kMaxTreeDepth) + " directory levels");
    std::optional<Entries> entries = ReadEntries(velkaro, path);
    if (!entries) Fail("rm", path, "cannot list the directory: " + Why(velkaro, "failed"));
    for (const Entry& entry : *entries) {
        std::string child = JoinDevicePath(path, entry.name);
        // A name that would reach outside the directory is not followed.
        if (!IsPortableSafeName(entry.name)) Fail("rm", child, "the device gave a name that cannot be removed safely");
        if (entry.info && entry.info->Kind == Velkaro::EntryKind::Directory) {
            RemoveTree(velkaro, child, depth + 1);
        } else if (!velkaro.Delete(child)) {
            Fail("rm", child, Why(velkaro, "cannot remove"));
        }
    }
    if (!velkaro.Delete(path)) Fail("rm", path, Why(velkaro, "cannot remove"));
}

void RemoveOne(CVelkaro& velkaro, const std::string& path, const RemoveOptions& options) {
    std::string trimmed = DeviceArgument("rm", path);
    if (trimmed == "/") Fail("rm", trimmed, "the root is not removed");
    if (velkaro.Delete(trimmed)) return;
    const std::string why = Why(velkaro, "cannot remove");
    if (!velkaro.FileExists(trimmed)) {
        if (options.force) return;
        Fail("rm", trimmed, "no such file or directory" + BackslashHint(trimmed));
    }
    if (velkaro.IsDirectory(trimmed)) {
        if (options.recursive) return RemoveTree(velkaro, trimmed, 1);
        std::optional<std::vector<std::string>> names = velkaro.GetDirectoryListing(trimmed, 0);
        if (names && !names->empty()) Fail("rm", trimmed, "directory not empty (use -r)");
    }
    Fail("rm", trimmed, why);
}

}  // namespace

void Move(CVelkaro& velkaro, const std::string& fromPath, const std::string& toPath) {
    std::string from = DeviceArgument("mv", fromPath);
    std::string to = DeviceArgument("mv", toPath);
    if (from == "/") Fail("mv", from, "the root cannot be moved");
    if (!velkaro.FileExists(from)) Fail("mv", from, "no such file or directory" + BackslashHint(from));
    // Into an existing directory, under the same name, as mv does.
    if (velkaro.IsDirectory(to)) to = JoinDevicePath(to, DeviceBaseName(from));
    if (to == from) Fail("mv", from, "is the same path as the target");
    if (to.starts_with(from + "/")) Fail("mv", from, "cannot be moved into itself");
    std::string parent = DeviceParent(to);
    if (!velkaro.IsDirectory(parent)) {
        std::string why = velkaro.FileExists(parent) ? " is not a directory" : ": no such directory";
        Fail("mv", to, Printable(parent) + why + BackslashHint(to));
    }
    if (!velkaro.Rename(from, to))
        Fail("mv", from, "the device did not rename it to " + Printable(to) + ": " + Why(velkaro, "refused"));
}

Runner AddMove(CLI::App& command) {
    auto paths = std::make_shared<std::pair<std::string, std::string>>();
    command.add_option("FROM", paths->first, "Device file or directory")->required();
    command.add_option("TO", paths->second, "Its new path, or a directory to move it into")->required();
    return [paths](const CommandContext& context) { Move(context.device.Open(), paths->first, paths->second); };
}

Runner AddMakeDirectory(CLI::App& command) {
    auto paths = std::make_shared<std::vector<std::string>>();
    auto parents = std::make_shared<bool>(false);
    command.add_flag("-p", *parents, "Create missing parents too; no error when the directory exists");
    command.add_option("PATH", *paths, "Device directories to create")->required();
    return [paths, parents](const CommandContext& context) {
        CVelkaro& velkaro = context.device.Open();
        ForEachPath(*paths, [&](const std::string& path) {
            std::string trimmed = DeviceArgument("mkdir", path);
            if (*parents) {
                MakeWithParents(velkaro, trimmed);
            } else {
                MakeOne(velkaro, trimmed);
            }
        });
    };
}

Runner AddRemove(CLI::App& command) {
    auto paths = std::make_shared<std::vector<std::string>>();
    auto options = std::make_shared<RemoveOptions>();
    command.add_flag("-r", options->recursive, "Remove directories and everything in them");
    command.add_flag("-f", options->force, "No error for paths that do not exist");
    command.add_option("PATH", *paths, "Device files or directories")->required();
    return [paths, options](const CommandContext& context) {
        CVelkaro& velkaro = context.device.Open();
        ForEachPath(*paths, [&](const std::string& path) { RemoveOne(velkaro, path, *options); });
    };
}

}  // namespace velkaro_cli

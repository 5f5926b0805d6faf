// info, ls and stat: what is on the device, as lines or (--json) one document.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandParts.h"
#include "Device.h"
#include "Errors.h"
#include "Interrupt.h"
#include "Json.h"
#include "Names.h"
#include "Progress.h"

namespace velkaro_cli {
namespace {

using json = nlohmann::ordered_json;
using Velkaro::CVelkaro;

struct Entry {
    std::string name;
    bool directory = false;
};

// The class marks directories with a trailing "*".
std::vector<Entry> Entries(const std::vector<std::string>& names) {
    std::vector<Entry> entries;
    entries.reserve(names.size());
    for (const std::string& name : names) {
        bool directory = !name.empty() && name.back() == '*';
        entries.push_back({directory ? name.substr(0, name.size() - 1) : name, directory});
    }
    return entries;
}

std::uint64_t FileSize(CVelkaro& velkaro, const std::string& command, const std::string& path) {
    std::optional<std::uint64_t> size = velkaro.GetFileSize64(path);
    if (!size) Fail(command, path, "cannot read the file's size");
    return *size;
}

void Info(Device& device, bool asJson) {
    CVelkaro& velkaro = device.Open();
    std::optional<Velkaro::SDeviceInfo> info = velkaro.GetDeviceInfo();
    if (!info) throw Failure("info: cannot read the device information");
    if (asJson) {
        PrintJson({{"model", info->deviceName ? json(*info->deviceName) : json(nullptr)},
                   {"capacity", info->DiskSize},
                   {"free", info->FreeDiskSpace}});
        return;
    }
    std::printf("model: %s\n", info->deviceName ? Printable(*info->deviceName).c_str() : "unknown");
    std::printf("capacity: %s (%llu bytes)\n", HumanBytes(info->DiskSize).c_str(),
                static_cast<unsigned long long>(info->DiskSize));
    std::printf("free: %s (%llu bytes)\n", HumanBytes(info->FreeDiskSpace).c_str(),
                static_cast<unsigned long long>(info->FreeDiskSpace));
}

enum class ListFilter { All, FilesOnly, DirectoriesOnly };

struct ListArguments {
    std::vector<std::string> paths;
    bool filesOnly = false;
    bool directoriesOnly = false;
    bool json = false;
};

// One path of `ls`: a directory's entries, or a file's own entry.
json ListOne(CVelkaro& velkaro, const std::string& path, ListFilter filter, bool print, bool heading) {
    std::string dir = TrimDevicePath(path);
    if (!velkaro.IsDirectory(dir)) {
        std::string why = MissingOrWrongKind(velkaro, dir, false);
        if (!why.empty()) Fail("ls", dir, why);
        if (print) std::printf("%s\n", Printable(path).c_str());
        return {{"path", path}, {"type", "file"}};
    }
    std::int32_t types = filter == ListFilter::FilesOnly ? 1 : filter == ListFilter::DirectoriesOnly ? 2 : 0;
    std::optional<std::vector<std::string>> names = velkaro.GetDirectoryListing(dir, types);
    ThrowIfInterrupted();
    if (!names) {
        std::string why = MissingOrWrongKind(velkaro, dir, true);
        Fail("ls", dir, why.empty() ? "cannot list the directory" : why);
    }
    json entries = json::array();
    if (heading && print) std::printf("%s:\n", Printable(path).c_str());
    for (const Entry& entry : Entries(*names)) {
        // Controls escaped: one entry a line, and no terminal tricks.
        if (print) std::printf("%s%s\n", Printable(entry.name).c_str(), entry.directory ? "/" : "");
        entries.push_back({{"name", entry.name}, {"type", entry.directory ? "directory" : "file"}});
    }
    return {{"path", path}, {"type", "directory"}, {"entries", std::move(entries)}};
}

void List(Device& device, const ListArguments& arguments) {
    CVelkaro& velkaro = device.Open();
    ListFilter filter = arguments.filesOnly         ? ListFilter::FilesOnly
                        : arguments.directoriesOnly ? ListFilter::DirectoriesOnly
                                                    : ListFilter::All;
    std::vector<std::string> paths = arguments.paths.empty() ? std::vector<std::string>{"/"} : arguments.paths;
    bool heading = paths.size() > 1;
    json document = json::array();
    bool first = true;
    try {
        ForEachPath(paths, [&](const std::string& path) {
            if (heading && !first && !arguments.json) std::printf("\n");
            first = false;
            document.push_back(ListOne(velkaro, path, filter, !arguments.json, heading));
        });
    } catch (const Reported&) {
        if (arguments.json) PrintJson(document);
        throw;
    }
    if (arguments.json) PrintJson(document);
}

// The type and size of one path; throws Failure for a missing path.
json StatOne(CVelkaro& velkaro, const std::string& path, bool print, bool heading) {
    std::string trimmed = TrimDevicePath(path);
    if (heading && print) std::printf("path: %s\n", Printable(path).c_str());
    if (velkaro.IsDirectory(trimmed)) {
        if (print) std::printf("type: directory\n");
        return {{"path", path}, {"type", "directory"}};
    }
    if (velkaro.FileExists(trimmed)) {
        std::uint64_t size = FileSize(velkaro, "stat", trimmed);
        if (print)
            std::printf("type: file\nsize: %llu bytes (%s)\n", static_cast<unsigned long long>(size),
                        HumanBytes(size).c_str());
        return {{"path", path}, {"type", "file"}, {"size", size}};
    }
    if (print) std::printf("type: missing\n");
    return {{"path", path}, {"type", "missing"}};
}

void Stat(Device& device, const std::vector<std::string>& paths, bool asJson) {
    CVelkaro& velkaro = device.Open();
    bool heading = paths.size() > 1;
    json document = json::array();
    bool first = true;
    try {
        ForEachPath(paths, [&](const std::string& path) {
            if (heading && !first && !asJson) std::printf("\n");
            first = false;
            json result = StatOne(velkaro, path, !asJson, heading);
            document.push_back(result);
            if (result["type"] == "missing")
                Fail("stat", TrimDevicePath(path), "no such file or directory" + BackslashHint(path));
        });
    } catch (const Reported&) {
        if (asJson) PrintJson(document);
        throw;
    }
    if (asJson) PrintJson(document);
}

}  // namespace

Runner AddInfo(CLI::App& command) {
    auto asJson = std::make_shared<bool>(false);
    command.add_flag("--json", *asJson, "One JSON document: model, capacity, free");
    return [asJson](const CommandContext& context) { Info(context.device, *asJson); };
}

Runner AddList(CLI::App& command) {
    auto arguments = std::make_shared<ListArguments>();
    CLI::Option* filesOption = command.add_flag("-f", arguments->filesOnly, "Files only");
    command.add_flag("-d", arguments->directoriesOnly, "Directories only")->excludes(filesOption);
    command.add_flag("--json", arguments->json, "One JSON document: an array with an object for each PATH");
    command.add_option("PATH", arguments->paths, "Device directories or files (default: /)");
    return [arguments](const CommandContext& context) { List(context.device, *arguments); };
}

Runner AddStat(CLI::App& command) {
    auto paths = std::make_shared<std::vector<std::string>>();
    auto asJson = std::make_shared<bool>(false);
    command.add_flag("--json", *asJson, "One JSON document: an array with an object for each PATH");
    command.add_option("PATH", *paths, "Device paths")->required();
    return [paths, asJson](const CommandContext& context) { Stat(context.device, *paths, *asJson); };
}

}  // namespace velkaro_cli

// info, ls and stat: what is on the device, as lines or (--json) one document.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandParts.h"
#include "Device.h"
#include "Entries.h"
#include "Errors.h"
#include "Interrupt.h"
#include "Json.h"
#include "Names.h"
#include "Progress.h"

namespace velkaro_cli {
namespace {

using Velkaro::CVelkaro;
using Velkaro::EntryKind;
using Velkaro::SFileInfo;
using json = nlohmann::ordered_json;

// Device trees deeper than this are taken for a loop, not listed further.
constexpr int kMaxTreeDepth = 64;

const char* KindName(EntryKind kind) {
    switch (kind) {
        case EntryKind::File:
            return "file";
        case EntryKind::Directory:
            return "directory";
        case EntryKind::SymbolicLink:
            return "symbolic link";
        case EntryKind::Other:
            break;
    }
    return "other";
}

char KindMark(EntryKind kind) {
    switch (kind) {
        case EntryKind::File:
            return '-';
        case EntryKind::Directory:
            return 'd';
        case EntryKind::SymbolicLink:
            return 'l';
        case EntryKind::Other:
            break;
    }
    return '?';
}

// Every field of the record, for --json.
json InfoJson(const SFileInfo& info) {
    json out = {{"type", KindName(info.Kind)}, {"size", info.Size}};
    out["mtime_ns"] = info.ModificationTime ? json(*info.ModificationTime) : json(nullptr);
    out["birthtime_ns"] = info.BirthTime ? json(*info.BirthTime) : json(nullptr);
    out["links"] = info.LinkCount;
    out["blocks"] = info.Blocks;
    if (info.LinkTarget) out["target"] = *info.LinkTarget;
    return out;
}

// The record of `path`, or the reason it cannot be had.
SFileInfo StatOrFail(CVelkaro& velkaro, const std::string& command, const std::string& path) {
    std::optional<SFileInfo> info = velkaro.Stat(path);
    if (info) return *info;
    if (!velkaro.FileExists(path)) Fail(command, path, "no such file or directory" + BackslashHint(path));
    Fail(command, path, "the device does not say what it is");
}

void Info(Device& device, bool asJson, bool all) {
    CVelkaro& velkaro = device.Open();
    std::optional<Velkaro::SDeviceInfo> info = velkaro.GetDeviceInfo();
    if (!info) throw Failure("info: cannot read the device information: " + Why(velkaro, "failed"));
    std::optional<std::vector<std::pair<std::string, std::string>>> dictionary;
    if (all) {
        dictionary = velkaro.GetDeviceInfoDictionary();
        if (!dictionary)
            throw Failure("info: cannot read the device-information dictionary: " + Why(velkaro, "failed"));
    }
    if (asJson) {
        json document = {{"model", info->deviceName ? json(*info->deviceName) : json(nullptr)},
                         {"capacity", info->DiskSize},
                         {"free", info->FreeDiskSpace}};
        if (dictionary) {
            // Pairs, not an object: the device may send a key twice.
            json pairs = json::array();
            for (const auto& [key, value] : *dictionary) pairs.push_back({key, value});
            document["all"] = std::move(pairs);
        }
        PrintJson(document);
        return;
    }
    std::printf("model: %s\n", info->deviceName ? Printable(*info->deviceName).c_str() : "unknown");
    std::printf("capacity: %s (%llu bytes)\n", HumanBytes(info->DiskSize).c_str(),
                static_cast<unsigned long long>(info->DiskSize));
    std::printf("free: %s (%llu bytes)\n", HumanBytes(info->FreeDiskSpace).c_str(),
                static_cast<unsigned long long>(info->FreeDiskSpace));
    if (dictionary) {
        std::printf("\n");
        for (const auto& [key, value] : *dictionary)
            std::printf("%s: %s\n", Printable(key).c_str(), Printable(value).c_str());
    }
}

struct ListArguments {
    std::vector<std::string> paths;
    bool filesOnly = false;
    bool directoriesOnly = false;
    bool longFormat = false;
    bool recursive = false;
    bool json = false;
};

class Lister {
public:
    Lister(CVelkaro& velkaro, const ListArguments& arguments) : velkaro_(velkaro), arguments_(arguments) {}

    // One path given: a directory's entries (and with -R those below), or a
    // file's own entry.
    json Path(const std::string& path, bool heading) {
        std::string dir = DeviceArgument("ls", path);
        SFileInfo info = StatOrFail(velkaro_, "ls", dir);
        if (info.Kind != EntryKind::Directory) {
            if (Print()) Line(dir, info);
            json out = {{"path", dir}};
            out.update(InfoJson(info));
            return out;
        }
        return Directory(dir, dir, heading || arguments_.recursive, 1);
    }

private:
    bool Print() const { return !arguments_.json; }

    bool Shown(EntryKind kind) const {
        if (arguments_.filesOnly) return kind != EntryKind::Directory;
        if (arguments_.directoriesOnly) return kind == EntryKind::Directory;
        return true;
    }

    void Line(const std::string& name, const SFileInfo& info, std::size_t sizeWidth = 0) {
        std::string shown = Printable(name) + (info.Kind == EntryKind::Directory ? "/" : "");
        if (!arguments_.longFormat) {
            std::printf("%s\n", shown.c_str());
            return;
        }
        std::string size = std::to_string(info.Size);
        if (size.size() < sizeWidth) size.insert(0, sizeWidth - size.size(), ' ');
        std::string when =
            info.ModificationTime ? UtcTime(*info.ModificationTime, false) : "time unknown    ";  // as wide as a time
        if (info.LinkTarget) shown += " -> " + Printable(*info.LinkTarget);
        std::printf("%c %s %s %s\n", KindMark(info.Kind), size.c_str(), when.c_str(), shown.c_str());
    }

    static EntryKind KindOf(const Entry& entry) { return entry.info ? entry.info->Kind : EntryKind::Other; }
    static std::uint64_t SizeOf(const Entry& entry) { return entry.info ? entry.info->Size : 0; }

    void Unknown(const std::string& name, std::size_t sizeWidth) {
        if (!arguments_.longFormat) {
            std::printf("%s\n", Printable(name).c_str());
            return;
        }
        std::printf("? %s %s %s\n", std::string(std::max<std::size_t>(sizeWidth, 1), '?').c_str(), "time unknown    ",
                    Printable(name).c_str());
    }

    // Names alone, printed as the device hands them over: a directory of any
    // size is listed in the memory of one entry.
    bool Streams() const { return Print() && !arguments_.longFormat && !arguments_.recursive; }

    json Stream(const std::string& shownPath, const std::string& dir, bool heading) {
        bool headed = false;
        auto head = [&] {
            if (!heading || std::exchange(headed, true)) return;
            if (!first_) std::printf("\n");
            std::printf("%s:\n", Printable(shownPath).c_str());
        };
        const bool listed = velkaro_.ForEachDirectoryEntry(dir, [&](const std::string& name, const SFileInfo* info) {
            ThrowIfInterrupted();
            if (!Shown(info ? info->Kind : EntryKind::Other)) return true;
            head();
            // What the device would not tell is shown as unknown, not guessed.
            if (info) {
                Line(name, *info);
            } else {
                Unknown(name, 0);
            }
            return true;
        });
        ThrowIfInterrupted();
        if (!listed) Fail("ls", dir, "cannot list the directory: " + Why(velkaro_, "failed"));
        head();
        first_ = false;
        return json();
    }

    json Directory(const std::string& shownPath, const std::string& dir, bool heading, int depth) {
        ThrowIfInterrupted();
        if (Streams()) return Stream(shownPath, dir, heading);
        std::optional<Entries> entries = ReadEntries(velkaro_, dir);
        ThrowIfInterrupted();
        if (!entries) Fail("ls", dir, "cannot list the directory: " + Why(velkaro_, "failed"));
        if (heading && Print()) {
            if (!first_) std::printf("\n");
            std::printf("%s:\n", Printable(shownPath).c_str());
        }
        first_ = false;
        std::size_t sizeWidth = 0;
        for (const Entry& entry : *entries) {
            if (Shown(KindOf(entry))) sizeWidth = std::max(sizeWidth, std::to_string(SizeOf(entry)).size());
        }
        // The document is built only when it is what is printed.
        json list = json::array();
        for (const Entry& entry : *entries) {
            if (!Shown(KindOf(entry))) continue;
            if (Print()) {
                if (entry.info) {
                    Line(entry.name, *entry.info, sizeWidth);
                } else {
                    Unknown(entry.name, sizeWidth);  // what the device would not tell, not guessed
                }
                continue;
            }
            json item = {{"name", entry.name}};
            if (entry.info) {
                item.update(InfoJson(*entry.info));
            } else {
                item["type"] = "unknown";
            }
            list.push_back(std::move(item));
        }
        json out = {{"path", shownPath}, {"type", "directory"}, {"entries", json::array()}};
        if (arguments_.recursive) {
            std::size_t at = 0;
            for (const Entry& entry : *entries) {
                bool shown = Shown(KindOf(entry));
                if (KindOf(entry) == EntryKind::Directory && IsPortableSafeName(entry.name)) {
                    if (depth >= kMaxTreeDepth)
                        Fail("ls", dir, "more than " + std::to_string(kMaxTreeDepth) + " directory levels");
                    std::string child = JoinDevicePath(dir, entry.name);
                    json below = Directory(child, child, true, depth + 1);
                    if (shown && !Print()) list[at]["entries"] = std::move(below["entries"]);
                }
                if (shown) ++at;
            }
        }
        out["entries"] = std::move(list);
        return out;
    }

    CVelkaro& velkaro_;
    const ListArguments& arguments_;
    bool first_ = true;
};

void List(Device& device, const ListArguments& arguments) {
    CVelkaro& velkaro = device.Open();
    std::vector<std::string> paths = arguments.paths.empty() ? std::vector<std::string>{"/"} : arguments.paths;
    Lister lister(velkaro, arguments);
    json document = json::array();
    try {
        ForEachPath(paths, [&](const std::string& path) { document.push_back(lister.Path(path, paths.size() > 1)); });
    } catch (const Reported&) {
        if (arguments.json) PrintJson(document);
        throw;
    }
    if (arguments.json) PrintJson(document);
}

void PrintTime(const char* label, const std::optional<std::int64_t>& nanoseconds) {
    if (nanoseconds) std::printf("%s: %s\n", label, UtcTime(*nanoseconds, true).c_str());
}

// Every field of one path's record; a missing path prints "type: missing"
// and fails.
void StatOne(CVelkaro& velkaro, const std::string& path, bool print, bool heading, json& document) {
    std::string trimmed = DeviceArgument("stat", path);
    if (heading && print) std::printf("path: %s\n", Printable(trimmed).c_str());
    std::optional<SFileInfo> info = velkaro.Stat(trimmed);
    if (!info) {
        bool exists = velkaro.FileExists(trimmed);
        if (print) std::printf("type: %s\n", exists ? "unknown" : "missing");
        document.push_back({{"path", trimmed}, {"type", exists ? "unknown" : "missing"}});
        if (exists) Fail("stat", trimmed, "the device does not say what it is");
        Fail("stat", trimmed, "no such file or directory" + BackslashHint(trimmed));
    }
    json out = {{"path", trimmed}};
    out.update(InfoJson(*info));
    document.push_back(std::move(out));
    if (!print) return;
    std::printf("type: %s\n", KindName(info->Kind));
    std::printf("size: %llu bytes (%s)\n", static_cast<unsigned long long>(info->Size), HumanBytes(info->Size).c_str());
    PrintTime("modified", info->ModificationTime);
    PrintTime("created", info->BirthTime);
    std::printf("links: %llu\n", static_cast<unsigned long long>(info->LinkCount));
    std::printf("blocks: %llu\n", static_cast<unsigned long long>(info->Blocks));
    if (info->LinkTarget) std::printf("target: %s\n", Printable(*info->LinkTarget).c_str());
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
            StatOne(velkaro, path, !asJson, heading, document);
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
    auto all = std::make_shared<bool>(false);
    command.add_flag("--all", *all, "Also every pair of the device-information dictionary (raw model, block size...)");
    command.add_flag("--json", *asJson, "One JSON document: model, capacity, free (and with --all the pairs)");
    return [asJson, all](const CommandContext& context) { Info(context.device, *asJson, *all); };
}

Runner AddList(CLI::App& command) {
    auto arguments = std::make_shared<ListArguments>();
    command.add_flag("-l", arguments->longFormat, "Type, size and modification time (UTC) of each entry");
    command.add_flag("-R", arguments->recursive, "The directories below too");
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

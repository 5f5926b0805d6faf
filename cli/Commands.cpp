#include "Commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Device.h"
#include "Doctor.h"
#include "Errors.h"
#include "Host.h"
#include "Interrupt.h"
#include "Names.h"
#include "Progress.h"

namespace velkaro_cli {
namespace {

namespace fs = std::filesystem;
using Velkaro::CVelkaro;
using Runner = std::function<void(const CommandContext&)>;

// Device trees deeper than this are taken for a loop (a device that lists a
// directory inside itself), not copied until the disk is full.
constexpr int kMaxTreeDepth = 64;
// Bytes per read of `cat`.
constexpr std::uint32_t kCatChunk = 1u << 20;

// Checked as text before conversion: converted first, "-5" would wrap around
// to a huge unsigned value.
const CLI::Validator kByteCount(
    [](std::string& text) {
        bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        return digits ? std::string() : "expected a whole number of bytes, got " + text;
    },
    "BYTES");

[[noreturn]] void Fail(const std::string& command, const std::string& path, const std::string& what) {
    throw Failure(command + " " + Printable(path) + ": " + what);
}

struct Entry {
    std::string name;
    bool directory = false;
};

// The class marks directories with a trailing "*".
bool MarksDirectory(std::string_view name) { return !name.empty() && name.back() == '*'; }
std::string_view Unmarked(std::string_view name) {
    return MarksDirectory(name) ? name.substr(0, name.size() - 1) : name;
}

std::vector<Entry> Entries(const std::vector<std::string>& names) {
    std::vector<Entry> entries;
    entries.reserve(names.size());
    for (const std::string& name : names) entries.push_back({std::string(Unmarked(name)), MarksDirectory(name)});
    return entries;
}

// Why a path could not be used, as far as the probes tell.
std::string MissingOrWrongKind(CVelkaro& velkaro, const std::string& path, bool wantDirectory) {
    if (!velkaro.FileExists(path)) return "no such file or directory";
    bool isDirectory = velkaro.IsDirectory(path);
    if (wantDirectory && !isDirectory) return "not a directory";
    if (!wantDirectory && isDirectory) return "is a directory";
    return "";
}

bool LocalFolderExists(const std::string& path) {
    std::error_code error;
    return fs::is_directory(host::LocalPath(path), error);
}

// A device path from the command line, which arrives in the local code page.
std::string DeviceArgument(const std::string& command, const std::string& text) {
    std::optional<std::string> path = Velkaro::DeviceTextFromLocal(text);
    if (!path) Fail(command, text, "not valid text in the local code page");
    return TrimDevicePath(*path);
}

// The local spelling of a local file's name; the device's follows from it.
std::string LocalName(const std::string& command, const fs::path& path) {
    std::optional<std::string> name = host::LocalText(path.filename());
    if (!name) {
        const std::u8string spelled = path.u8string();
        Fail(command, std::string(spelled.begin(), spelled.end()), "the local code page cannot spell the name");
    }
    return *name;
}

std::string DeviceNameOf(const std::string& command, const std::string& localPath, const std::string& localName) {
    std::optional<std::string> name = Velkaro::DeviceTextFromLocal(localName);
    if (!name) Fail(command, localPath, "the name is not valid text in the local code page");
    return *name;
}

// `path` with a separator in it, so that the copy descriptor can cut a name.
std::string WithSeparator(const std::string& path) {
    if (path.find(host::LocalSeparator()) != std::string::npos) return path;
    return std::string(".") + host::LocalSeparator() + path;
}

// A progress listener for the length of one download.
class ProgressListener {
public:
    ProgressListener(CVelkaro& velkaro, Progress& progress, std::uint64_t size)
        : velkaro_(velkaro), handler_([this, &progress, size](std::uint32_t maximum, std::uint32_t current) {
              // A Ctrl-C that came before the download cleared the cancel flag
              // is repeated here, before the next chunk.
              if (InterruptRequested()) velkaro_.CancelFileOperation();
              // Past 4 GiB the event carries shifted counts; scale them back.
              double share = maximum == 0 ? 0.0 : static_cast<double>(current) / static_cast<double>(maximum);
              progress.FileBytes(static_cast<std::uint64_t>(share * static_cast<double>(size)));
          }) {
        velkaro_.add_OnCopyProgressIndicationEvent(handler_);
    }
    ProgressListener(const ProgressListener&) = delete;
    ProgressListener& operator=(const ProgressListener&) = delete;
    ~ProgressListener() { velkaro_.remove_OnCopyProgressIndicationEvent(handler_); }

private:
    CVelkaro& velkaro_;
    Velkaro::CopyProgressIndicationEventHandler handler_;
};

struct TransferOptions {
    bool recursive = false;
    bool progress = false;  // draw the progress line
};

struct Item {
    std::string device;
    std::string local;
    bool directory = false;
    std::uint64_t size = 0;
};

struct Plan {
    std::vector<Item> items;
    std::uint64_t bytes = 0;
    std::size_t files = 0;

    void Add(Item item) {
        if (!item.directory) {
            bytes += item.size;
            ++files;
        }
        items.push_back(std::move(item));
    }
};

std::uint64_t DeviceFileSize(CVelkaro& velkaro, const std::string& command, const std::string& path) {
    std::optional<std::uint64_t> size = velkaro.GetFileSize64(path);
    if (!size) Fail(command, path, "cannot read the file's size");
    return *size;
}

// The local name for a device name, checked before anything is written.
std::string LocalNameFor(const std::string& parent, const std::string& name) {
    if (!Velkaro::IsSafeLocalFileName(name))
        Fail("pull", JoinDevicePath(parent, name), "refused: the device's name is not a safe local file name");
    std::optional<std::string> local = Velkaro::LocalTextFromDevice(name);
    if (!local)
        Fail("pull", JoinDevicePath(parent, name), "refused: the local code page cannot spell the device's name");
    return *local;
}

void PlanDeviceTree(CVelkaro& velkaro, const std::string& deviceDir, const std::string& localDir, int depth,
                    Plan& plan) {
    if (depth > kMaxTreeDepth)
        Fail("pull", deviceDir, "more than " + std::to_string(kMaxTreeDepth) + " directory levels");
    std::optional<std::vector<std::string>> names = velkaro.GetDirectoryListing(deviceDir, 0);
    if (!names) Fail("pull", deviceDir, "cannot list the directory");
    for (const Entry& entry : Entries(*names)) {
        Item item{JoinDevicePath(deviceDir, entry.name), JoinLocalPath(localDir, LocalNameFor(deviceDir, entry.name)),
                  entry.directory, 0};
        if (entry.directory) {
            plan.Add(item);
            PlanDeviceTree(velkaro, item.device, item.local, depth + 1, plan);
        } else {
            item.size = DeviceFileSize(velkaro, "pull", item.device);
            plan.Add(std::move(item));
        }
    }
}

void MakeLocalFolder(const std::string& path) {
    std::error_code error;
    bool created = fs::create_directory(host::LocalPath(path), error);
    if (error) Fail("pull", path, "cannot create the local folder: " + error.message());
    if (!created && !LocalFolderExists(path)) Fail("pull", path, "a local file of that name is in the way");
}

void Download(CVelkaro& velkaro, const Item& item, Progress& progress) {
    if (LocalFolderExists(item.local)) Fail("pull", item.local, "a local folder of that name is in the way");
    bool copied = false;
    {
        ProgressListener listener(velkaro, progress, item.size);
        copied = velkaro.GetFile(item.device, item.local);
    }
    // A cancelled download reports success and leaves the destination as it was.
    ThrowIfInterrupted();
    if (!copied) throw Failure("pull " + Printable(item.device) + " -> " + item.local + ": the transfer failed");
    progress.FileDone(item.size);
}

void PlanLocalTree(const std::string& localDir, const std::string& deviceDir, int depth, Plan& plan) {
    if (depth > kMaxTreeDepth) Fail("push", localDir, "more than " + std::to_string(kMaxTreeDepth) + " folder levels");
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(host::LocalPath(localDir), error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    if (error) Fail("push", localDir, "cannot list the folder: " + error.message());
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        const std::string name = LocalName("push", entry.path());
        const std::string local = JoinLocalPath(localDir, name);
        Item item{JoinDevicePath(deviceDir, DeviceNameOf("push", local, name)), local, false, 0};
        // Linked folders are not followed, so that a link to a parent cannot loop.
        if (entry.is_directory(error) && !entry.is_symlink(error)) {
            item.directory = true;
            plan.Add(item);
            PlanLocalTree(item.local, item.device, depth + 1, plan);
        } else if (entry.is_regular_file(error)) {
            item.size = entry.file_size(error);
            if (error) Fail("push", item.local, "cannot read the file's size: " + error.message());
            plan.Add(std::move(item));
        } else {
            std::fprintf(stderr, "velkaro: push %s: skipped: links to folders and special files are not copied\n",
                         item.local.c_str());
        }
    }
}

void MakeDeviceFolder(CVelkaro& velkaro, const std::string& path) {
    if (velkaro.CreateDirectory(path) || velkaro.IsDirectory(path)) return;
    Fail("push", path, "cannot create the directory");
}

void Upload(CVelkaro& velkaro, const Item& item, const std::string& deviceDir, Progress& progress) {
    ThrowIfInterrupted();
    Velkaro::FileCopyInfo copy(WithSeparator(item.local), deviceDir, Velkaro::SourceLocal);
    if (!velkaro.PutFile(copy))
        throw Failure("push " + item.local + " -> " + Printable(deviceDir) + ": the transfer failed");
    progress.FileDone(item.size);
}

void Info(Device& device) {
    CVelkaro& velkaro = device.Open();
    std::optional<Velkaro::SDeviceInfo> info = velkaro.GetDeviceInfo();
    if (!info) throw Failure("info: cannot read the device information");
    std::printf("model: %s\n", info->deviceName ? Printable(*info->deviceName).c_str() : "unknown");
    std::printf("capacity: %s (%llu bytes)\n", HumanBytes(info->DiskSize).c_str(),
                static_cast<unsigned long long>(info->DiskSize));
    std::printf("free: %s (%llu bytes)\n", HumanBytes(info->FreeDiskSpace).c_str(),
                static_cast<unsigned long long>(info->FreeDiskSpace));
}

Runner AddInfo(CLI::App&) {
    return [](const CommandContext& context) { Info(context.device); };
}

enum class ListFilter { All, FilesOnly, DirectoriesOnly };

void List(Device& device, const std::string& path, ListFilter filter) {
    std::string dir = DeviceArgument("ls", path);
    CVelkaro& velkaro = device.Open();
    std::int32_t types = filter == ListFilter::FilesOnly ? 1 : filter == ListFilter::DirectoriesOnly ? 2 : 0;
    std::optional<std::vector<std::string>> names = velkaro.GetDirectoryListing(dir, types);
    if (!names) {
        std::string why = MissingOrWrongKind(velkaro, dir, true);
        Fail("ls", dir, why.empty() ? "cannot list the directory" : why);
    }
    // Straight from the class's list, without a copy of it: a listing may be long.
    for (const std::string& name : *names) {
        // Control characters escaped: one entry a line, and no terminal tricks.
        std::printf("%s%s\n", Printable(Unmarked(name)).c_str(), MarksDirectory(name) ? "/" : "");
    }
}

Runner AddList(CLI::App& command) {
    struct Arguments {
        std::string dir = "/";
        bool filesOnly = false;
        bool directoriesOnly = false;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::Option* filesOption = command.add_flag("-f", arguments->filesOnly, "Files only");
    command.add_flag("-d", arguments->directoriesOnly, "Directories only")->excludes(filesOption);
    command.add_option("DIR", arguments->dir, "Device directory")->capture_default_str();
    return [arguments](const CommandContext& context) {
        List(context.device, arguments->dir,
             arguments->filesOnly         ? ListFilter::FilesOnly
             : arguments->directoriesOnly ? ListFilter::DirectoriesOnly
                                          : ListFilter::All);
    };
}

// For the commands whose one argument is a device path.
Runner AddPathCommand(CLI::App& command, void (*body)(Device& device, const std::string& path)) {
    auto path = std::make_shared<std::string>();
    command.add_option("PATH", *path, "Device path")->required();
    return [body, path](const CommandContext& context) { body(context.device, *path); };
}

// Prints the type and size; throws Failure for a missing path.
void Stat(Device& device, const std::string& path) {
    std::string trimmed = DeviceArgument("stat", path);
    CVelkaro& velkaro = device.Open();
    if (velkaro.IsDirectory(trimmed)) {
        std::printf("type: directory\n");
    } else if (velkaro.FileExists(trimmed)) {
        std::uint64_t size = DeviceFileSize(velkaro, "stat", trimmed);
        std::printf("type: file\nsize: %llu bytes (%s)\n", static_cast<unsigned long long>(size),
                    HumanBytes(size).c_str());
    } else {
        std::printf("type: missing\n");
        Fail("stat", trimmed, "no such file or directory");
    }
}

Runner AddStat(CLI::App& command) { return AddPathCommand(command, Stat); }

void MakeDirectory(Device& device, const std::string& path) {
    std::string trimmed = DeviceArgument("mkdir", path);
    CVelkaro& velkaro = device.Open();
    if (velkaro.CreateDirectory(trimmed)) return;
    if (velkaro.FileExists(trimmed)) Fail("mkdir", trimmed, "already exists");
    std::string parent = DeviceParent(trimmed);
    if (!velkaro.IsDirectory(parent)) Fail("mkdir", trimmed, "no such parent directory " + Printable(parent));
    Fail("mkdir", trimmed, "cannot create the directory");
}

Runner AddMakeDirectory(CLI::App& command) { return AddPathCommand(command, MakeDirectory); }

void Remove(Device& device, const std::string& path) {
    std::string trimmed = DeviceArgument("rm", path);
    CVelkaro& velkaro = device.Open();
    if (velkaro.Delete(trimmed)) return;
    if (!velkaro.FileExists(trimmed)) Fail("rm", trimmed, "no such file or directory");
    if (velkaro.IsDirectory(trimmed)) {
        std::optional<std::vector<std::string>> names = velkaro.GetDirectoryListing(trimmed, 0);
        if (names && !names->empty()) Fail("rm", trimmed, "directory not empty");
    }
    Fail("rm", trimmed, "cannot remove");
}

Runner AddRemove(CLI::App& command) { return AddPathCommand(command, Remove); }

void Pull(Device& device, const std::string& devicePath, const std::string& localDir, const TransferOptions& options) {
    std::string local = host::NativeLocalPath(localDir);
    if (!LocalFolderExists(local)) Fail("pull", local, "no such local folder");
    std::string source = DeviceArgument("pull", devicePath);
    CVelkaro& velkaro = device.Open();

    // The root has no name of its own: with -r its entries go straight into the folder.
    bool isRoot = source == "/";
    std::string name = isRoot ? std::string() : LocalNameFor(DeviceParent(source), DeviceBaseName(source));

    Plan plan;
    if (velkaro.IsDirectory(source)) {
        if (!options.recursive) Fail("pull", source, "is a directory (use -r)");
        std::string target = isRoot ? local : JoinLocalPath(local, name);
        if (!isRoot) plan.Add({source, target, true, 0});
        PlanDeviceTree(velkaro, source, target, 1, plan);
    } else {
        if (!velkaro.FileExists(source)) Fail("pull", source, "no such file or directory");
        plan.Add({source, JoinLocalPath(local, name), false, DeviceFileSize(velkaro, "pull", source)});
    }

    Progress progress(options.progress, plan.bytes, options.recursive ? plan.files : 0);
    for (const Item& item : plan.items) {
        ThrowIfInterrupted();
        if (item.directory) {
            MakeLocalFolder(item.local);
        } else {
            Download(velkaro, item, progress);
        }
    }
}

Runner AddPull(CLI::App& command) {
    struct Arguments {
        std::string source;
        std::string target = ".";
        bool recursive = false;
    };
    auto arguments = std::make_shared<Arguments>();
    command.add_flag("-r", arguments->recursive, "Copy a directory tree");
    command.add_option("DEVICE_PATH", arguments->source, "Device file or directory")->required();
    command.add_option("LOCAL_DIR", arguments->target, "Local folder receiving it")->capture_default_str();
    return [arguments](const CommandContext& context) {
        Pull(context.device, arguments->source, arguments->target, {arguments->recursive, context.progress});
    };
}

void Push(Device& device, const std::string& localPath, const std::string& deviceDir, const TransferOptions& options) {
    std::string local = host::NativeLocalPath(localPath);
    std::error_code error;
    const fs::path localObject = host::LocalPath(local);
    fs::file_status status = fs::status(localObject, error);
    bool isFolder = fs::is_directory(status);
    if (isFolder && !options.recursive) Fail("push", local, "is a folder (use -r)");
    if (!isFolder && !fs::is_regular_file(status)) Fail("push", local, "no such local file");

    Plan plan;
    std::string target = DeviceArgument("push", deviceDir);
    if (isFolder) {
        const fs::path whole = fs::weakly_canonical(localObject, error);
        if (error || whole.filename().empty())
            Fail("push", local, "the folder has no name to give the device directory");
        std::string top = JoinDevicePath(target, DeviceNameOf("push", local, LocalName("push", whole)));
        plan.Add({top, local, true, 0});
        PlanLocalTree(local, top, 1, plan);
    } else {
        std::uintmax_t size = fs::file_size(localObject, error);
        if (error) Fail("push", local, "cannot read the file's size: " + error.message());
        const std::string name = DeviceNameOf("push", local, LocalName("push", localObject));
        plan.Add({JoinDevicePath(target, name), local, false, size});
    }

    CVelkaro& velkaro = device.Open();
    if (!velkaro.IsDirectory(target)) {
        std::string why = MissingOrWrongKind(velkaro, target, true);
        Fail("push", target, why.empty() ? "cannot use the directory" : why);
    }
    Progress progress(options.progress, plan.bytes, options.recursive ? plan.files : 0);
    for (const Item& item : plan.items) {
        ThrowIfInterrupted();
        if (item.directory) {
            MakeDeviceFolder(velkaro, item.device);
        } else {
            Upload(velkaro, item, DeviceParent(item.device), progress);
        }
    }
}

Runner AddPush(CLI::App& command) {
    struct Arguments {
        std::string source;
        std::string target;
        bool recursive = false;
    };
    auto arguments = std::make_shared<Arguments>();
    command.add_flag("-r", arguments->recursive, "Copy a folder tree");
    command.add_option("LOCAL_PATH", arguments->source, "Local file or folder")->required();
    command.add_option("DEVICE_DIR", arguments->target, "Device directory receiving it")->required();
    return [arguments](const CommandContext& context) {
        Push(context.device, arguments->source, arguments->target, {arguments->recursive, context.progress});
    };
}

void Cat(Device& device, const std::string& devicePath, std::uint64_t offset, std::optional<std::uint64_t> length) {
    constexpr std::uint64_t kReach = 0xFFFFFFFFu;  // the read's start is 32 bits
    std::string source = DeviceArgument("cat", devicePath);
    if (offset > kReach) Fail("cat", source, "offsets past 4 GiB cannot be read");
    CVelkaro& velkaro = device.Open();
    std::string why = MissingOrWrongKind(velkaro, source, false);
    if (!why.empty()) Fail("cat", source, why);

    std::uint64_t position = offset;
    std::uint64_t left = length.value_or(UINT64_MAX);
    // One buffer for every chunk, never filled with zeros first: the device's
    // bytes overwrite it. Page-aligned: copies into a buffer that is not run
    // about a third slower.
    constexpr std::align_val_t kPage{4096};
    const std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> buffer(
        static_cast<std::uint8_t*>(::operator new(kCatChunk, kPage)),
        [](std::uint8_t* p) { ::operator delete(p, kPage); });
    while (left > 0) {
        ThrowIfInterrupted();
        if (position > kReach) Fail("cat", source, "cannot read past 4 GiB");
        auto ask = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kCatChunk));
        std::optional<std::uint32_t> got =
            velkaro.ReadFileRange(source, static_cast<std::uint32_t>(position), buffer.get(), ask);
        if (!got) Fail("cat", source, "read failed at byte " + std::to_string(position));
        if (*got > 0 && std::fwrite(buffer.get(), 1, *got, stdout) != *got)
            Fail("cat", source, "cannot write to standard output");
        position += *got;
        left -= *got;
        if (*got < ask) break;  // end of file
    }
    if (std::fflush(stdout) != 0) Fail("cat", source, "cannot write to standard output");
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

struct CommandEntry {
    const char* name;
    const char* description;
    Runner (*add)(CLI::App& command);
};

// In the order of the usage.
constexpr CommandEntry kCommands[] = {
    {"info", "Show the device's model, capacity and free space", AddInfo},
    {"ls", "List a device directory; directories end in /", AddList},
    {"stat", "Show a device path's type and size; exit 1 when it is missing", AddStat},
    {"mkdir", "Create a device directory", AddMakeDirectory},
    {"rm", "Remove a device file or empty directory", AddRemove},
    {"pull", "Copy a device file (or with -r a directory tree) into a local folder", AddPull},
    {"push", "Copy a local file (or with -r a folder tree) into a device directory", AddPush},
    {"cat", "Write a device file's bytes, or a range of them, to standard output", AddCat},
    {"doctor", "Show how the device library is found and loaded, one line a step", AddDoctor},
};

}  // namespace

std::vector<Command> AddCommands(CLI::App& app) {
    std::vector<Command> commands;
    for (const CommandEntry& entry : kCommands) {
        CLI::App* subcommand = app.add_subcommand(entry.name, entry.description);
        commands.push_back({subcommand, entry.add(*subcommand)});
    }
    return commands;
}

}  // namespace velkaro_cli

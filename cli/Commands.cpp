#include "Commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Host.h"
#include "Names.h"
#include "Progress.h"

namespace velkaro_cli {
namespace {

namespace fs = std::filesystem;
using Velkaro::CVelkaro;

// Device trees deeper than this are taken for a loop (a device that lists a
// directory inside itself), not copied until the disk is full.
constexpr int kMaxTreeDepth = 64;
// Bytes per read of `cat`.
constexpr std::uint32_t kCatChunk = 1u << 20;

[[noreturn]] void Fail(const std::string& command, const std::string& path, const std::string& what) {
    throw Failure(command + " " + Printable(path) + ": " + what);
}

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
    return fs::is_directory(path, error);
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
        : velkaro_(velkaro),
          handler_([this, &progress, size](std::uint32_t maximum, std::uint32_t current) {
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

void CheckDeviceName(const std::string& parent, const std::string& name) {
    if (!host::IsSafeLocalName(name))
        Fail("pull", JoinDevicePath(parent, name), "refused: the device's name is not a safe local file name");
}

void PlanDeviceTree(CVelkaro& velkaro, const std::string& deviceDir, const std::string& localDir, int depth,
                    Plan& plan) {
    if (depth > kMaxTreeDepth)
        Fail("pull", deviceDir, "more than " + std::to_string(kMaxTreeDepth) + " directory levels");
    std::optional<std::vector<std::string>> names = velkaro.GetDirectoryListing(deviceDir, 0);
    if (!names) Fail("pull", deviceDir, "cannot list the directory");
    for (const Entry& entry : Entries(*names)) {
        CheckDeviceName(deviceDir, entry.name);
        Item item{JoinDevicePath(deviceDir, entry.name), JoinLocalPath(localDir, entry.name), entry.directory, 0};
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
    bool created = fs::create_directory(path, error);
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
    for (fs::directory_iterator it(localDir, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    if (error) Fail("push", localDir, "cannot list the folder: " + error.message());
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        std::string name = entry.path().filename().string();
        Item item{JoinDevicePath(deviceDir, name), JoinLocalPath(localDir, name), false, 0};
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
            std::fprintf(stderr, "velkaro: push %s: skipped: links to folders and special files are not copied\n", item.local.c_str());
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
    if (!velkaro.PutFile(copy)) throw Failure("push " + item.local + " -> " + Printable(deviceDir) + ": the transfer failed");
    progress.FileDone(item.size);
}

}  // namespace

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

void List(Device& device, const std::string& path, ListFilter filter) {
    CVelkaro& velkaro = device.Open();
    std::string dir = TrimDevicePath(path);
    std::int32_t types = filter == ListFilter::FilesOnly ? 1 : filter == ListFilter::DirectoriesOnly ? 2 : 0;
    std::optional<std::vector<std::string>> names = velkaro.GetDirectoryListing(dir, types);
    if (!names) {
        std::string why = MissingOrWrongKind(velkaro, dir, true);
        Fail("ls", dir, why.empty() ? "cannot list the directory" : why);
    }
    for (const Entry& entry : Entries(*names)) {
        // Control characters escaped: one entry a line, and no terminal tricks.
        std::printf("%s%s\n", Printable(entry.name).c_str(), entry.directory ? "/" : "");
    }
}

void Stat(Device& device, const std::string& path) {
    CVelkaro& velkaro = device.Open();
    std::string trimmed = TrimDevicePath(path);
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

void MakeDirectory(Device& device, const std::string& path) {
    CVelkaro& velkaro = device.Open();
    std::string trimmed = TrimDevicePath(path);
    if (velkaro.CreateDirectory(trimmed)) return;
    if (velkaro.FileExists(trimmed)) Fail("mkdir", trimmed, "already exists");
    std::string parent = DeviceParent(trimmed);
    if (!velkaro.IsDirectory(parent)) Fail("mkdir", trimmed, "no such parent directory " + Printable(parent));
    Fail("mkdir", trimmed, "cannot create the directory");
}

void Remove(Device& device, const std::string& path) {
    CVelkaro& velkaro = device.Open();
    std::string trimmed = TrimDevicePath(path);
    if (velkaro.Delete(trimmed)) return;
    if (!velkaro.FileExists(trimmed)) Fail("rm", trimmed, "no such file or directory");
    if (velkaro.IsDirectory(trimmed)) {
        std::optional<std::vector<std::string>> names = velkaro.GetDirectoryListing(trimmed, 0);
        if (names && !names->empty()) Fail("rm", trimmed, "directory not empty");
    }
    Fail("rm", trimmed, "cannot remove");
}

void Pull(Device& device, const std::string& devicePath, const std::string& localDir, const TransferOptions& options) {
    std::string local = host::NativeLocalPath(localDir);
    if (!LocalFolderExists(local)) Fail("pull", local, "no such local folder");
    CVelkaro& velkaro = device.Open();
    std::string source = TrimDevicePath(devicePath);

    // The root has no name of its own: with -r its entries go straight into the folder.
    bool isRoot = source == "/";
    std::string name = DeviceBaseName(source);
    if (!isRoot) CheckDeviceName(DeviceParent(source), name);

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

void Push(Device& device, const std::string& localPath, const std::string& deviceDir, const TransferOptions& options) {
    std::string local = host::NativeLocalPath(localPath);
    std::error_code error;
    fs::file_status status = fs::status(local, error);
    bool isFolder = fs::is_directory(status);
    if (isFolder && !options.recursive) Fail("push", local, "is a folder (use -r)");
    if (!isFolder && !fs::is_regular_file(status)) Fail("push", local, "no such local file");

    Plan plan;
    std::string target = TrimDevicePath(deviceDir);
    if (isFolder) {
        std::string name = fs::weakly_canonical(local, error).filename().string();
        if (error || name.empty()) Fail("push", local, "the folder has no name to give the device directory");
        std::string top = JoinDevicePath(target, name);
        plan.Add({top, local, true, 0});
        PlanLocalTree(local, top, 1, plan);
    } else {
        std::uintmax_t size = fs::file_size(local, error);
        if (error) Fail("push", local, "cannot read the file's size: " + error.message());
        plan.Add({JoinDevicePath(target, fs::path(local).filename().string()), local, false, size});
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

void Cat(Device& device, const std::string& devicePath, std::uint64_t offset, std::optional<std::uint64_t> length) {
    constexpr std::uint64_t kReach = 0xFFFFFFFFu;  // the read's start is 32 bits
    if (offset > kReach) Fail("cat", devicePath, "offsets past 4 GiB cannot be read");
    CVelkaro& velkaro = device.Open();
    std::string source = TrimDevicePath(devicePath);
    std::string why = MissingOrWrongKind(velkaro, source, false);
    if (!why.empty()) Fail("cat", source, why);

    std::uint64_t position = offset;
    std::uint64_t left = length.value_or(UINT64_MAX);
    std::vector<std::uint8_t> content;
    while (left > 0) {
        ThrowIfInterrupted();
        if (position > kReach) Fail("cat", source, "cannot read past 4 GiB");
        auto ask = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kCatChunk));
        content.clear();
        if (!velkaro.ReadFileContent(source, static_cast<std::uint32_t>(position), ask, content))
            Fail("cat", source, "read failed at byte " + std::to_string(position));
        if (!content.empty() && std::fwrite(content.data(), 1, content.size(), stdout) != content.size())
            Fail("cat", source, "cannot write to standard output");
        position += content.size();
        left -= content.size();
        if (content.size() < ask) break;  // end of file
    }
    if (std::fflush(stdout) != 0) Fail("cat", source, "cannot write to standard output");
}

}  // namespace velkaro_cli

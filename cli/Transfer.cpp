// pull and push: copies between the device and the computer that work like cp.
// One source and a target that is not an existing folder copies to that name;
// several sources need an existing folder; -r copies trees, making the target
// when it is missing. In a tree (or with several sources) an entry that
// cannot be copied is reported on a line of its own and the rest goes on; the
// run ends with a summary and exit 1, or at the first with --fail-fast.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "CommandParts.h"
#include "Device.h"
#include "Entries.h"
#include "Errors.h"
#include "Host.h"
#include "Interrupt.h"
#include "Names.h"
#include "Progress.h"

namespace velkaro_cli {
namespace {

namespace fs = std::filesystem;
using Velkaro::CVelkaro;

// Device trees deeper than this are taken for a loop (a device that lists a
// directory inside itself), not copied until the disk is full.
constexpr int kMaxTreeDepth = 64;
// A device that lists without end is stopped here.
constexpr std::size_t kMaxTreeEntries = 2'000'000;

struct TransferArguments {
    std::vector<std::string> paths;  // the sources, then the target
    bool recursive = false;
    bool failFast = false;
};

// Files go to the library in batches, made durable together: a flush per
// file is what a tree of small files spends its time on. A batch ends at this
// many bytes, so that an interrupted tree keeps what came before.
constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 30;

struct Item {
    std::string device;
    std::string local;
    bool directory = false;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified = std::nullopt;  // nanoseconds, as the listing gave it
};

// A progress listener for the length of one batch: the library counts the
// batch's bytes; the files are told apart by their sizes, in order.
class BatchProgress {
public:
    BatchProgress(CVelkaro& velkaro, Progress& progress, const std::vector<const Item*>& items)
        : velkaro_(velkaro), handler_([this, &progress, &items](std::uint32_t maximum, std::uint32_t current) {
              if (InterruptRequested()) velkaro_.CancelFileOperation();
              double share = maximum == 0 ? 0.0 : static_cast<double>(current) / static_cast<double>(maximum);
              auto done = static_cast<std::uint64_t>(share * static_cast<double>(total_));
              while (next_ < items.size() && done >= passed_ + items[next_]->size) {
                  passed_ += items[next_]->size;
                  ++next_;
              }
              if (next_ < items.size() && next_ != shown_) {
                  shown_ = next_;
                  progress.Begin(DeviceBaseName(items[next_]->device));
              }
              progress.FileBytes(done - passed_);
          }) {
        for (const Item* item : items) total_ += item->size;
        if (!items.empty()) progress.Begin(DeviceBaseName(items.front()->device));
        velkaro_.add_OnCopyProgressIndicationEvent(handler_);
    }
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;
    ~BatchProgress() { velkaro_.remove_OnCopyProgressIndicationEvent(handler_); }

private:
    CVelkaro& velkaro_;
    Velkaro::CopyProgressIndicationEventHandler handler_;
    std::uint64_t total_ = 0;
    std::uint64_t passed_ = 0;  // bytes of the files before the one under way
    std::size_t next_ = 0;
    std::size_t shown_ = 0;
};

std::string Files(std::size_t count) { return Grouped(count) + (count == 1 ? " file" : " files"); }

// One pull or push: its plan, what was copied and skipped, and how that is told.
class Run {
public:
    Run(const char* command, bool keepGoing, bool failFast, bool oneSource, Progress& progress)
        : command_(command), keepGoing_(keepGoing), failFast_(failFast), oneSource_(oneSource), progress_(progress) {}

    // An entry that is not copied: `what` is its printable path and the
    // reason. Stops the run when it is a single copy or --fail-fast.
    void Skip(const std::string& what) {
        std::string line = command_ + " " + what;
        if (!keepGoing_ || failFast_) throw Failure(line);
        progress_.Message(line);
        ++skipped_;
    }
    // A source given on the command line that cannot be copied: with one
    // source that is the whole command, so it is its one failure.
    void SkipSource(const std::string& what) {
        if (oneSource_) throw Failure(command_ + " " + what);
        Skip(what);
    }

    void Add(Item item) {
        CheckScanning();
        if (items_.size() >= kMaxTreeEntries)
            throw Failure(command_ + ": more than " + Grouped(kMaxTreeEntries) + " entries; nothing copied");
        if (!item.directory) {
            bytes_ += item.size;
            ++files_;
        }
        items_.push_back(std::move(item));
        if (keepGoing_) progress_.Scanning(items_.size());
    }

    void CheckScanning() const {
        if (InterruptRequested())
            throw Interrupted("interrupted while scanning, after " + Grouped(items_.size()) +
                              " entries; nothing copied");
    }
    void CheckCopying() const {
        if (!InterruptRequested()) return;
        std::string text = "interrupted after " + Grouped(copied_) + " of " + Files(files_);
        if (bytes_ > 0) text += " (" + HumanBytes(progress_.BytesDone()) + " of " + HumanBytes(bytes_) + ")";
        throw Interrupted(text);
    }

    void StartCopying() { progress_.Start(bytes_, keepGoing_ ? files_ : 0); }
    void Copied() { ++copied_; }

    // The summary: a failure when anything was skipped.
    void Finish() {
        std::string summary = command_ + ": " + Files(copied_);
        if (skipped_ > 0) throw Failure(summary + ", " + Grouped(skipped_) + " skipped");
        if (keepGoing_ && progress_.Enabled()) progress_.Finish(summary + ", " + HumanBytes(bytes_));
    }

    const std::deque<Item>& Items() const { return items_; }
    std::size_t FileCount() const { return files_; }
    bool FailFast() const { return failFast_; }
    const std::string& Command() const { return command_; }

private:
    std::string command_;
    bool keepGoing_;
    bool failFast_;
    bool oneSource_;
    Progress& progress_;
    std::deque<Item> items_;  // no copy of them all as they grow; Item pointers stay
    std::uint64_t bytes_ = 0;
    std::size_t files_ = 0;
    std::size_t copied_ = 0;
    std::size_t skipped_ = 0;
};

// Items under a directory that was skipped are passed over without a line each.
class SkippedTree {
public:
    void Set(const std::string& path) { root_ = path; }
    bool Holds(const std::string& path) const {
        if (root_.empty()) return false;
        if (root_ == "/") return true;
        return path.size() > root_.size() && path.starts_with(root_) && path[root_.size()] == '/';
    }

private:
    std::string root_;
};

bool LocalFolderExists(const std::string& path) {
    std::error_code error;
    return fs::is_directory(host::LocalPath(path), error);
}

// A device name in the local code page; UnsafeNameReason has vouched for it.
std::string LocalNameOf(const std::string& deviceName) {
    return Velkaro::LocalTextFromDevice(deviceName).value_or(std::string());
}

// --- pull ---------------------------------------------------------------------

void PlanDeviceTree(CVelkaro& velkaro, Run& run, const std::string& deviceDir, const std::string& localDir, int depth) {
    run.CheckScanning();
    if (depth > kMaxTreeDepth) {
        run.Skip(Printable(deviceDir) + ": more than " + std::to_string(kMaxTreeDepth) + " directory levels");
        return;
    }
    std::optional<Entries> entries = ReadEntries(velkaro, deviceDir);
    run.CheckScanning();
    if (!entries) {
        run.Skip(Printable(deviceDir) + ": cannot list the directory: " + Why(velkaro, "failed"));
        return;
    }
    for (const Entry& entry : *entries) {
        std::string device = JoinDevicePath(deviceDir, entry.name);
        std::string why = UnsafeNameReason(entry.name);
        if (!why.empty()) {
            run.Skip(Printable(device) + ": skipped: " + why);
            continue;
        }
        // Kinds come from the device's record of each entry, never from its name.
        if (!entry.info) {
            run.Skip(Printable(device) + ": skipped: the device does not say what it is");
            continue;
        }
        std::string local = JoinLocalPath(localDir, LocalNameOf(entry.name));
        switch (entry.info->Kind) {
            case Velkaro::EntryKind::Directory:
                run.Add({device, local, true, 0});
                PlanDeviceTree(velkaro, run, device, local, depth + 1);
                break;
            case Velkaro::EntryKind::File:
                run.Add({device, local, false, entry.info->Size, entry.info->ModificationTime});
                break;
            case Velkaro::EntryKind::SymbolicLink:
                run.Skip(Printable(device) + ": skipped: a symbolic link on the device (links are not copied)");
                break;
            case Velkaro::EntryKind::Other:
                run.Skip(Printable(device) + ": skipped: not a file or a directory");
                break;
        }
    }
}

void PlanPullSource(CVelkaro& velkaro, Run& run, const std::string& given, const std::string& target,
                    bool targetIsFolder, bool recursive) {
    std::string source = DeviceArgument("pull", given);
    // The root has no name of its own: its entries go straight into the target.
    bool isRoot = source == "/";
    std::string name = DeviceBaseName(source);
    if (targetIsFolder && !isRoot) {
        std::string why = UnsafeNameReason(name);
        if (!why.empty()) return run.SkipSource(Printable(source) + ": refused: " + why);
    }
    // A target that is to be made or replaced needs a folder to be in.
    auto checkNewTarget = [&] {
        if (EndsWithSeparator(target) && host::LocalKindOf(target) == host::LocalKind::Missing) {
            run.SkipSource(Printable(target) + ": no such local folder");
            return false;
        }
        std::string parent = LocalParent(target);
        if (!LocalFolderExists(parent)) {
            run.SkipSource(Printable(target) + ": no such local folder " + Printable(parent));
            return false;
        }
        return true;
    };
    std::optional<Velkaro::SFileInfo> info = velkaro.Stat(source);
    if (!info) {
        if (!velkaro.FileExists(source))
            return run.SkipSource(Printable(source) + ": no such file or directory" + BackslashHint(source));
        return run.SkipSource(Printable(source) + ": the device does not say what it is");
    }
    if (info->Kind == Velkaro::EntryKind::Directory) {
        if (!recursive) return run.SkipSource(Printable(source) + ": is a directory (use -r)");
        std::string top = target;
        if (targetIsFolder) {
            if (!isRoot) top = JoinLocalPath(target, LocalNameOf(name));
        } else {
            if (host::LocalKindOf(target) != host::LocalKind::Missing)
                return run.SkipSource(Printable(target) + ": exists and is not a folder");
            if (!checkNewTarget()) return;
        }
        if (top != target || !targetIsFolder) run.Add({source, top, true, 0});
        PlanDeviceTree(velkaro, run, source, top, 1);
        return;
    }
    if (info->Kind != Velkaro::EntryKind::File)
        return run.SkipSource(Printable(source) + ": not a file or a directory (" +
                              (info->Kind == Velkaro::EntryKind::SymbolicLink ? "a symbolic link" : "a special file") +
                              ")");
    if (!targetIsFolder && !checkNewTarget()) return;
    run.Add({source, targetIsFolder ? JoinLocalPath(target, LocalNameOf(name)) : target, false, info->Size,
             info->ModificationTime});
}

// Writes the plan's items, never through a link: each folder is made (or
// found) and checked to be a folder of its own before anything goes in it.
class LocalWriter {
public:
    LocalWriter(CVelkaro& velkaro, Run& run, Progress& progress) : velkaro_(velkaro), run_(run), progress_(progress) {
        // Room for a batch of every file up front: no copy of it as it grows.
        const std::size_t room = std::min<std::size_t>(run.FileCount(), std::size_t{1} << 20);
        batch_.reserve(room);
        batchItems_.reserve(room);
        batchKeys_.reserve(room);
    }

    void Write(const Item& item) {
        if (skipped_.Holds(item.device)) return;
        if (item.directory) {
            Folder(item);
        } else {
            File(item);
        }
    }

private:
    void SkipTree(const Item& item, const std::string& why) {
        skipped_.Set(item.device);
        run_.Skip(Printable(item.local) + ": " + why + "; " + Printable(item.device) + " not copied");
    }

    // Two device names that the local file system takes for one (case, or
    // the code page): the second is not merged into the first.
    bool Clashes(const Item& item, const std::string& identity, bool tree) {
        if (identity.empty()) return false;
        // The files written are told apart by identity only once something
        // is found in the way: a copy into a new folder never asks.
        for (const Item* each : unchecked_) {
            std::string written = host::LocalIdentity(each->local);
            if (!written.empty()) written_[std::move(written)] = each;
        }
        unchecked_.clear();
        auto earlier = written_.find(identity);
        if (earlier == written_.end()) return false;
        std::string why = "the same local " + std::string(tree ? "folder" : "file") + " as " +
                          Printable(earlier->second->device) + " (local names that differ only in case are one)";
        if (tree) {
            SkipTree(item, why);
        } else {
            run_.Skip(Printable(item.device) + ": skipped: lands on " + why);
        }
        return true;
    }

    void Folder(const Item& item) {
        host::LocalKind kind = host::LocalKindOf(item.local);
        if (kind == host::LocalKind::Missing) {
            std::error_code error;
            fs::create_directory(host::LocalPath(item.local), error);
            if (error) return SkipTree(item, "cannot create the local folder: " + error.message());
            kind = host::LocalKindOf(item.local);
        } else if (Clashes(item, host::LocalIdentity(item.local), true)) {
            return;
        }
        if (kind == host::LocalKind::Link)
            return SkipTree(item, "a link is in the way of the folder (links inside the target are not followed)");
        if (kind != host::LocalKind::Folder) return SkipTree(item, "a local file is in the way of the folder");
        written_[host::LocalIdentity(item.local)] = &item;
    }

    void File(const Item& item) {
        run_.CheckCopying();
        // A name that the local file system may take for one already in the
        // batch, not yet there to be compared with: the batch goes first, so
        // that the checks below see it.
        const std::optional<std::uint64_t> key = BatchKey(item.local);
        if (!key || batchKeys_.count(*key)) Flush();
        std::string place = Printable(item.local);
        switch (host::LocalKindOf(item.local)) {
            case host::LocalKind::Missing:
                break;
            case host::LocalKind::Folder:
                return run_.Skip(place + ": a local folder of that name is in the way");
            case host::LocalKind::Link:
                return run_.Skip(place + ": a link is in the way (not followed, not replaced)");
            case host::LocalKind::Other:
                return run_.Skip(place + ": not a regular file (not replaced)");
            case host::LocalKind::File: {
                if (Clashes(item, host::LocalIdentity(item.local), false)) return;
                // As cp, a read-only file is not written over.
                std::error_code error;
                fs::perms perms = fs::symlink_status(host::LocalPath(item.local), error).permissions();
                if (!error && (perms & fs::perms::owner_write) == fs::perms::none)
                    return run_.Skip(place + ": the local file is read-only (not replaced)");
                break;
            }
        }
        batch_.push_back({item.device, item.local, item.size, item.modified});
        batchItems_.push_back(&item);
        batchBytes_ += item.size;
        if (key) batchKeys_.insert(*key);
        // --fail-fast stops at the first failure: nothing after it may be in place.
        if (!key || batchBytes_ >= kBatchBytes || run_.FailFast()) Flush();
    }

    // Names that differ only in ASCII case share a key; a name with other
    // bytes has none (its case rules are the file system's), and goes alone.
    // The key is a hash (FNV-1a) of the name in lower case, not the name:
    // two names that share one by chance only end a batch early.
    static std::optional<std::uint64_t> BatchKey(const std::string& local) {
        std::uint64_t key = 0xcbf29ce484222325u;
        for (char c : local) {
            if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            key = (key ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        }
        return key;
    }

public:
    // Copies the files waiting in the batch.
    void Flush() {
        if (batch_.empty()) return;
        std::vector<Velkaro::DownloadResult> results;
        std::vector<Velkaro::SFailure> failures;  // one for each file that failed, in order
        {
            CopyUnderWay underway(batch_);
            BatchProgress listener(velkaro_, progress_, batchItems_);
            results = velkaro_.GetFiles(batch_, failures);
        }
        const bool sizeLimit = host::FileSizeLimitHit();
        std::size_t failed = 0;
        // Emptied first: a skip may end the run (--fail-fast) with the batch done.
        const std::vector<const Item*> items = std::move(batchItems_);
        Clear();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Item& item = *items[i];
            if (results[i] == Velkaro::DownloadResult::Done) {
                unchecked_.push_back(&item);
                progress_.FileDone(item.size);
                run_.Copied();
            } else if (results[i] == Velkaro::DownloadResult::Failed) {
                std::optional<Velkaro::SFailure> failure;
                if (failed < failures.size()) failure = failures[failed];
                ++failed;
                std::string why = sizeLimit ? "the file is larger than the file-size limit (ulimit -f)"
                                            : Why(failure, "the transfer failed");
                run_.Skip(Printable(item.device) + " -> " + Printable(item.local) + ": " + why +
                          BackslashHint(item.device));
            }
        }
        // A cancelled batch leaves every destination as it was.
        run_.CheckCopying();
    }

private:
    void Clear() {
        batch_.clear();
        batchItems_.clear();
        batchKeys_.clear();
        batchBytes_ = 0;
    }

    CVelkaro& velkaro_;
    Run& run_;
    Progress& progress_;
    SkippedTree skipped_;
    // Local identity: the item written there (the plan's items outlive this).
    std::unordered_map<std::string, const Item*> written_;
    std::vector<const Item*> unchecked_;  // files written, their identity not yet taken
    std::vector<Velkaro::FileDownload> batch_;
    std::vector<const Item*> batchItems_;  // the plan's items, which outlive the batch
    std::unordered_set<std::uint64_t> batchKeys_;
    std::uint64_t batchBytes_ = 0;
};

void Pull(Device& device, const TransferArguments& arguments, bool showProgress) {
    std::vector<std::string> sources = arguments.paths;
    std::string target = ".";
    if (sources.size() >= 2) {
        target = sources.back();
        sources.pop_back();
    }
    target = host::NativeLocalPath(target);
    bool targetIsFolder = LocalFolderExists(target);
    bool several = sources.size() > 1;
    if (several && !targetIsFolder) {
        bool missing = host::LocalKindOf(target) == host::LocalKind::Missing;
        Fail("pull", target, missing ? "no such local folder" : "not a folder (several sources need a folder)");
    }
    CVelkaro& velkaro = device.Open();
    Progress progress(showProgress);
    Run run("pull", arguments.recursive || several, arguments.failFast, !several, progress);
    for (const std::string& source : sources) {
        PlanPullSource(velkaro, run, source, target, targetIsFolder, arguments.recursive);
    }
    run.StartCopying();
    LocalWriter writer(velkaro, run, progress);
    for (const Item& item : run.Items()) {
        run.CheckCopying();
        writer.Write(item);
    }
    writer.Flush();
    run.Finish();
}

// --- push ---------------------------------------------------------------------

void PlanLocalTree(Run& run, const std::string& localDir, const std::string& deviceDir, int depth) {
    run.CheckScanning();
    if (depth > kMaxTreeDepth) {
        run.Skip(Printable(localDir) + ": more than " + std::to_string(kMaxTreeDepth) + " folder levels");
        return;
    }
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(host::LocalPath(localDir), error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    if (error) {
        run.Skip(Printable(localDir) + ": cannot list the folder: " + error.message());
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        std::optional<std::string> name = host::LocalText(entry.path().filename());
        std::optional<std::string> deviceName = name ? Velkaro::DeviceTextFromLocal(*name) : std::nullopt;
        if (!deviceName) {
            run.Skip(Printable(localDir) + ": a name that the local code page cannot spell; not copied");
            continue;
        }
        Item item{JoinDevicePath(deviceDir, *deviceName), JoinLocalPath(localDir, *name), false, 0};
        // Linked folders are not followed, so that a link to a parent cannot loop.
        if (entry.is_directory(error) && !entry.is_symlink(error)) {
            item.directory = true;
            std::string device = item.device;
            std::string local = item.local;
            run.Add(std::move(item));
            PlanLocalTree(run, local, device, depth + 1);
        } else if (entry.is_regular_file(error)) {
            item.size = entry.file_size(error);
            if (error) {
                run.Skip(Printable(item.local) + ": cannot read the file's size: " + error.message());
                continue;
            }
            run.Add(std::move(item));
        } else {
            run.Skip(Printable(item.local) + ": skipped: links to folders and special files are not copied");
        }
    }
}

void PlanPushSource(CVelkaro& velkaro, Run& run, const std::string& given, const std::string& target,
                    bool targetIsDirectory, bool targetEndsInSlash, bool recursive) {
    std::string local = host::NativeLocalPath(given);
    std::error_code error;
    const fs::path localObject = host::LocalPath(local);
    fs::file_status status = fs::status(localObject, error);
    // A target that is to be made or replaced needs a directory to be in.
    auto checkNewTarget = [&] {
        std::string parent = DeviceParent(target);
        if (targetEndsInSlash) {
            run.SkipSource(Printable(target) + ": no such directory" + BackslashHint(target));
            return false;
        }
        if (!velkaro.IsDirectory(parent)) {
            std::string why = velkaro.FileExists(parent) ? " is not a directory" : ": no such directory";
            run.SkipSource(Printable(target) + ": " + Printable(parent) + why + BackslashHint(target));
            return false;
        }
        return true;
    };
    if (fs::is_directory(status)) {
        if (!recursive) return run.SkipSource(Printable(local) + ": is a folder (use -r)");
        std::string top = target;
        if (targetIsDirectory) {
            const fs::path whole = fs::weakly_canonical(localObject, error);
            std::optional<std::string> name = error ? std::nullopt : host::LocalText(whole.filename());
            std::optional<std::string> deviceName = name ? Velkaro::DeviceTextFromLocal(*name) : std::nullopt;
            if (!deviceName || deviceName->empty())
                return run.SkipSource(Printable(local) + ": the folder has no name to give the device directory");
            top = JoinDevicePath(target, *deviceName);
        } else {
            if (velkaro.FileExists(target)) return run.SkipSource(Printable(target) + ": not a directory");
            if (!checkNewTarget()) return;
        }
        run.Add({top, local, true, 0});
        PlanLocalTree(run, local, top, 1);
        return;
    }
    if (!fs::is_regular_file(status)) return run.SkipSource(Printable(local) + ": no such local file");
    std::uintmax_t size = fs::file_size(localObject, error);
    if (error) return run.SkipSource(Printable(local) + ": cannot read the file's size: " + error.message());
    if (!targetIsDirectory && !checkNewTarget()) return;
    std::string device = target;
    if (targetIsDirectory) {
        std::optional<std::string> name = Velkaro::DeviceTextFromLocal(LocalBaseName(local));
        if (!name) return run.SkipSource(Printable(local) + ": the name is not valid text in the local code page");
        device = JoinDevicePath(target, *name);
    }
    run.Add({device, local, false, size});
}

class DeviceWriter {
public:
    DeviceWriter(CVelkaro& velkaro, Run& run, Progress& progress) : velkaro_(velkaro), run_(run), progress_(progress) {}

    void Write(const Item& item) {
        if (skipped_.Holds(item.device)) return;
        if (item.directory) {
            Folder(item);
        } else {
            File(item);
        }
    }

private:
    void Folder(const Item& item) {
        if (velkaro_.CreateDirectory(item.device) || velkaro_.IsDirectory(item.device)) return;
        skipped_.Set(item.device);
        std::string why = velkaro_.FileExists(item.device) ? "a device file is in the way of the directory"
                                                           : "cannot create the directory";
        run_.Skip(Printable(item.device) + ": " + why + "; " + Printable(item.local) + " not copied");
    }

    void File(const Item& item) {
        run_.CheckCopying();
        std::string directory = DeviceParent(item.device);
        std::string name = DeviceBaseName(item.device);
        if (velkaro_.IsDirectory(item.device))
            return run_.Skip(Printable(item.device) + ": a device directory of that name is in the way");
        // The descriptor cuts its name at the local separator.
        if (name.find(host::LocalSeparator()) != std::string::npos)
            return run_.Skip(Printable(item.device) + ": a device name with \"" +
                             std::string(1, host::LocalSeparator()) + "\" cannot be given from this system" +
                             BackslashHint(item.device));
        // The descriptor takes the name in the local code page and gives it
        // to the device in its own; the bytes come from the local file.
        std::optional<std::string> localName = Velkaro::LocalTextFromDevice(name);
        if (!localName) return run_.Skip(Printable(item.device) + ": the local code page cannot spell the device name");
        Velkaro::FileCopyInfo copy(std::string(1, host::LocalSeparator()) + *localName, directory,
                                   Velkaro::SourceLocal);
        copy.FullSourcePath = item.local;
        bool copied = false;
        {
            CopyUnderWay underway(velkaro_, directory, name);
            const std::vector<const Item*> one{&item};
            BatchProgress listener(velkaro_, progress_, one);
            copied = velkaro_.PutFileWithProgress(copy);
        }
        // A cancelled upload reports success and leaves the device file as it was.
        run_.CheckCopying();
        if (!copied)
            return run_.Skip(Printable(item.local) + " -> " + Printable(item.device) + ": " +
                             Why(velkaro_, "the transfer failed") + BackslashHint(item.device));
        progress_.FileDone(item.size);
        run_.Copied();
    }

    CVelkaro& velkaro_;
    Run& run_;
    Progress& progress_;
    SkippedTree skipped_;
};

void Push(Device& device, const TransferArguments& arguments, bool showProgress) {
    std::vector<std::string> sources = arguments.paths;
    std::string given = sources.back();
    sources.pop_back();
    std::string target = DeviceArgument("push", given);
    if (!target.starts_with('/')) Fail("push", target, "device paths start with \"/\"" + BackslashHint(target));
    CVelkaro& velkaro = device.Open();
    bool targetIsDirectory = velkaro.IsDirectory(target);
    bool several = sources.size() > 1;
    if (several && !targetIsDirectory) {
        std::string why = velkaro.FileExists(target) ? "not a directory (several sources need a directory)"
                                                     : "no such directory" + BackslashHint(target);
        Fail("push", target, why);
    }
    Progress progress(showProgress);
    Run run("push", arguments.recursive || several, arguments.failFast, !several, progress);
    bool endsInSlash = given.size() > 1 && given.back() == '/';
    for (const std::string& source : sources) {
        PlanPushSource(velkaro, run, source, target, targetIsDirectory, endsInSlash, arguments.recursive);
    }
    run.StartCopying();
    DeviceWriter writer(velkaro, run, progress);
    for (const Item& item : run.Items()) {
        run.CheckCopying();
        writer.Write(item);
    }
    run.Finish();
}

std::shared_ptr<TransferArguments> AddTransferOptions(CLI::App& command, const char* tree, const char* sources,
                                                      const char* target) {
    auto arguments = std::make_shared<TransferArguments>();
    command.add_flag("-r", arguments->recursive, tree);
    command.add_flag("--fail-fast", arguments->failFast, "Stop at the first entry that cannot be copied");
    command.add_option("PATHS", arguments->paths, std::string(sources) + ", then " + target)->required()->type_name("");
    return arguments;
}

}  // namespace

Runner AddPull(CLI::App& command) {
    auto arguments = AddTransferOptions(command, "Copy directory trees", "Device files or directories (SRC...)",
                                        "the local file or folder receiving them (DEST, default: .)");
    return [arguments](const CommandContext& context) { Pull(context.device, *arguments, context.progress); };
}

Runner AddPush(CLI::App& command) {
    auto arguments = AddTransferOptions(command, "Copy folder trees", "Local files or folders (SRC...)",
                                        "the device file or directory receiving them (DEST)");
    command.get_option("PATHS")->expected(2, CLI::detail::expected_max_vector_size);
    return [arguments](const CommandContext& context) { Push(context.device, *arguments, context.progress); };
}

}  // namespace velkaro_cli

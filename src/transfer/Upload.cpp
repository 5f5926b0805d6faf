// Upload of a local file into a device directory. The data goes to a
// temporary device file that takes the target's name only once it is
// complete, so a failure or a cancel never costs the file it would replace.
#include <functional>
#include <vector>

#include "filesystem/DeviceFiles.h"
#include "platform/Platform.h"
#include "support/Reasons.h"
#include "text/Utf8.h"
#include "transfer/LocalNames.h"
#include "transfer/Transfer.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {
namespace {

// A device path that this upload created; removed unless it was committed.
class TemporaryDeviceFile {
public:
    static constexpr EntrySet kNeeds =
        device::kExistsNeeds | device::kIsDirectoryNeeds | device::kRemoveNeeds | device::kRenameNeeds;

    TemporaryDeviceFile(const DeviceLink& link, const std::string& folder, const std::string& name)
        : link_(link), folder_(folder), stem_(text::Utf8Prefix(name, 100)) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            path_ = TemporaryName("part");
            if (!Exists(path_)) return;
        }
        path_.clear();
        reasons::Note(FailureReason::Exists);
        reasons::Current().systemMessage = "no free temporary name in the destination";
    }
    TemporaryDeviceFile(const TemporaryDeviceFile&) = delete;
    TemporaryDeviceFile& operator=(const TemporaryDeviceFile&) = delete;
    ~TemporaryDeviceFile() {
        if (committed_ || path_.empty()) return;
        reasons::Quiet quiet;
        device::Remove(link_, path_);
    }

    const std::string& path() const { return path_; }

    // Moves the temporary file over `target`. Where the device does not
    // replace on rename, the old file steps aside under a name of its own
    // and comes back if the new one cannot take its place.
    bool CommitTo(const std::string& target) {
        bool directoryInTheWay = false;
        {
            reasons::Quiet probe;
            directoryInTheWay = device::IsDirectory(link_, target);
        }
        if (directoryInTheWay && !device::Remove(link_, target)) return false;
        if (device::Rename(link_, path_, target)) return committed_ = true;
        // The rename's refusal stays the reason unless a later step fails.
        if (!Exists(target)) return false;
        const std::string aside = TemporaryName("old");
        if (!device::Rename(link_, target, aside)) return false;
        if (!device::Rename(link_, path_, target)) {
            reasons::Quiet restoring;
            device::Rename(link_, aside, target);
            return false;
        }
        committed_ = true;
        reasons::Quiet cleaning;
        device::Remove(link_, aside);
        return true;
    }

private:
    // A probe: its failure is an answer, not the upload's reason.
    bool Exists(const std::string& path) const {
        reasons::Quiet probe;
        return device::Exists(link_, path);
    }

    std::string TemporaryName(const char* kind) const {
        return folder_ + "/." + stem_ + "." + platform::RandomToken() + "." + kind;
    }

    const DeviceLink& link_;
    std::string folder_;
    std::string stem_;
    std::string path_;
    bool committed_ = false;
};

// A name from the local side must not reach outside the destination directory.
bool IsSafeDeviceName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// What an upload with progress reports and heeds; PutFile(fci) has none.
struct UploadWatch {
    // Asked before each chunk.
    std::function<bool()> cancelled;
    // Told after each chunk the device took.
    std::function<void(std::uint64_t size, std::uint64_t written)> progress;
};

// False on a failure; true when the file took the target's name, and when
// `watch` asked to stop, with the temporary file gone and the target as it was.
bool CopyToDevice(const FileCopyInfo& fci, const UploadWatch* watch) {
    // The local name in the device's UTF-8.
    const std::optional<std::string> name = local::DeviceFileName(fci.FileName().value_or(std::string()));
    if (!name || !IsSafeDeviceName(*name)) {
        reasons::Note(FailureReason::UnsafeName, fci.FullSourcePath, true);
        reasons::Current().systemMessage = "no name the device can take";
        return false;
    }
    try {
        DeviceLink link(device::kIsDirectoryNeeds | TemporaryDeviceFile::kNeeds | DeviceFile::kOpenNeeds |
                        DeviceFile::kWriteNeeds);
        if (!link) return false;
        if (!platform::FileExists(fci.FullSourcePath)) {
            reasons::Note(FailureReason::NotFound, fci.FullSourcePath, true);
            reasons::Current().systemMessage = "no local file of that name";
            return false;
        }
        if (!device::IsDirectory(link, fci.DestinationDirectory)) {
            reasons::Current().path = fci.DestinationDirectory;
            return false;
        }
        const std::string target = fci.DestinationDirectory + "/" + *name;

        platform::LocalFile source = platform::LocalFile::OpenRead(fci.FullSourcePath);
        if (!source) {
            reasons::NoteLocal(fci.FullSourcePath);
            return false;
        }
        std::optional<std::uint64_t> size = source.Length();
        if (!size) {
            reasons::NoteLocal(fci.FullSourcePath);
            return false;
        }
        const transfer::ChunkPlan plan = transfer::PlanChunks(*size);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(plan.chunkLength));

        TemporaryDeviceFile temporary(link, fci.DestinationDirectory, *name);
        if (temporary.path().empty()) return false;
        // Declared after the temporary file, so closed before it is removed.
        DeviceFile file(link);
        if (!file.Open(temporary.path().c_str(), FileMode::WriteTruncate)) {
            reasons::Current().path = target;
            return false;
        }

        std::uint64_t written = 0;
        auto copy = [&](std::uint64_t length) {
            if (!transfer::ReadLocalFully(source, fci.FullSourcePath, buffer.data(), length)) return false;
            if (!file.Write(buffer.data(), static_cast<std::uint32_t>(length))) {
                reasons::Current().path = target;
                return false;
            }
            written += length;
            // An empty file is one write of nothing: no progress to tell.
            if (watch && length != 0) watch->progress(*size, written);
            return true;
        };
        auto cancelled = [watch] { return watch && watch->cancelled(); };
        for (std::uint64_t i = 0; i < plan.chunks; ++i) {
            if (cancelled()) return true;
            if (!copy(plan.chunkLength)) return false;
        }
        if (plan.remainder != 0) {
            if (cancelled()) return true;
            if (!copy(plan.remainder)) return false;
        }
        if (!file.Close()) {
            reasons::Current().path = target;
            return false;
        }
        if (temporary.CommitTo(target)) return true;
        reasons::Current().path = target;
        return false;
    } catch (...) {
        reasons::NoteException(std::current_exception());
        return false;
    }
}

}  // namespace

bool CVelkaro::PutFile(const FileCopyInfo& fci) {
    reasons::OperationScope scope(_failures, "PutFile", fci.FullSourcePath);
    return scope.Done(CopyToDevice(fci, nullptr));
}

bool CVelkaro::PutFileWithProgress(const FileCopyInfo& fci) {
    reasons::OperationScope scope(_failures, "PutFileWithProgress", fci.FullSourcePath);
    _cancelFileOperation.store(false);
    const UploadWatch watch{
        [this] {
            if (!_cancelFileOperation.load(std::memory_order_acquire)) return false;
            reasons::Note(FailureReason::Cancelled);
            return true;
        },
        [this](std::uint64_t size, std::uint64_t written) {
            const transfer::ProgressScale scale(size);
            raise_OnCopyProgressIndicationEvent(scale(size), scale(written));
        },
    };
    return scope.TransferDone(CopyToDevice(fci, &watch));
}

}  // namespace Velkaro

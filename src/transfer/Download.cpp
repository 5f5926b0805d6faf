// Download of a device file into a local file, in chunks, with progress
// events and cancellation. The data goes to a temporary file beside the
// destination that replaces it only once everything arrived, the device
// file was seen to end there, and the data is on disk.
#include <optional>
#include <vector>

#include "filesystem/DeviceFiles.h"
#include "support/Failure.h"
#include "support/Reasons.h"
#include "transfer/LocalNames.h"
#include "transfer/Transfer.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {
namespace {

// A new local file beside the destination, removed unless it was committed.
class TemporaryLocalFile {
public:
    explicit TemporaryLocalFile(const std::string& destination) {
        // Short enough that a long destination name still fits the file system's limit.
        std::string stem = local::LocalNamePrefix(local::NamePart(destination), 100);
        std::string folder = local::DirectoryPart(destination);
        for (int attempt = 0; attempt < 8 && !file_; ++attempt) {
            path_ = folder + "." + stem + "." + platform::RandomToken() + ".part";
            file_ = platform::LocalFile::CreateReplacement(path_, destination);
        }
        created_ = file_.IsOpen();
        // Told by the destination's name: the temporary one is ours, not the host's.
        if (!created_) reasons::NoteLocal(destination);
    }
    TemporaryLocalFile(const TemporaryLocalFile&) = delete;
    TemporaryLocalFile& operator=(const TemporaryLocalFile&) = delete;
    ~TemporaryLocalFile() {
        if (!created_ || committed_) return;
        file_.Close();
        platform::RemoveFile(path_);
    }

    explicit operator bool() const { return file_.IsOpen(); }
    platform::LocalFile& file() { return file_; }

    // Durable first, then closed, then moved over the destination.
    bool CommitTo(const std::string& destination) {
        if (!file_.FlushToDisk() || !file_.Close() || !platform::RenameReplacing(path_, destination)) {
            reasons::NoteLocal(destination);
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    std::string path_;
    platform::LocalFile file_;
    bool created_ = false;
    bool committed_ = false;
};

}  // namespace

bool CVelkaro::GetFile(const FileCopyInfo& fci) {
    reasons::OperationScope scope(_failures, "GetFile", fci.FullSourcePath);
    const std::optional<std::string> name = local::LocalFileName(fci.FileName().value_or(std::string()));
    if (!name) {
        _cancelFileOperation.store(false);
        reasons::Note(FailureReason::UnsafeName);
        reasons::Current().systemMessage = "the device's name is not a safe local file name";
        return scope.Done(false);
    }
    return scope.TransferDone(
        Download(fci.FullSourcePath, fci.DestinationDirectory + platform::LocalSeparator() + *name));
}

bool CVelkaro::GetFile(const std::string& source, const std::string& destination) {
    reasons::OperationScope scope(_failures, "GetFile", source);
    return scope.TransferDone(Download(source, destination));
}

bool CVelkaro::Download(const std::string& source, const std::string& destination) {
    _cancelFileOperation.store(false);
    DeviceLink link(DeviceFile::kOpenNeeds | DeviceFile::kReadNeeds | device::kReadFileInfoNeeds);
    if (!link) return false;
    if (local::NamePart(destination).empty()) {
        reasons::Note(FailureReason::UnsafeName, destination, true);
        reasons::Current().systemMessage = "the destination has no file name";
        return false;
    }

    DeviceFile file(link);
    if (!file.Open(source.c_str(), FileMode::ReadUpdate)) return false;
    try {
        std::optional<device::FileInfo> info = device::ReadFileInfo(link, source);
        if (!info) return false;
        if (!info->size) {
            reasons::Note(FailureReason::Unspecified);
            reasons::Current().systemMessage = "the device gave no st_size that parses";
            return false;
        }
        const std::uint64_t size = *info->size;
        const transfer::ChunkPlan plan = transfer::PlanChunks(size);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(plan.chunkLength));

        TemporaryLocalFile temporary(destination);
        if (!temporary) return false;

        const transfer::ProgressScale scale(size);
        std::uint64_t written = 0;
        auto copy = [&](std::uint64_t length) {
            if (!file.ReadExactly(buffer.data(), length)) return false;
            if (!temporary.file().Write(buffer.data(), static_cast<std::size_t>(length))) {
                reasons::NoteLocal(destination);
                return false;
            }
            written += length;
            return true;
        };
        // A cancel ends the download as asked (true); a close-down asked for
        // from a listener ends it unfinished (false).
        auto stop = [&]() -> std::optional<bool> {
            if (link.CloseDownRequested()) {
                reasons::Note(FailureReason::Cancelled);
                reasons::Current().systemMessage = "a close-down from a listener stopped it";
                return false;
            }
            if (!_cancelFileOperation.load(std::memory_order_acquire)) return std::nullopt;
            reasons::Note(FailureReason::Cancelled);
            return true;
        };

        for (std::uint64_t i = 0; i < plan.chunks && size > 0; ++i) {
            if (auto end = stop()) return *end;
            if (!copy(plan.chunkLength)) return false;
            raise_OnCopyProgressIndicationEvent(scale(size), scale(written));
        }
        if (plan.remainder != 0) {
            if (auto end = stop()) return *end;
            if (!copy(plan.remainder)) return false;
        }
        if (!transfer::AtEndOfFile(file)) return false;

        file.Close();  // everything was read; its status changes nothing
        if (info->modifiedNanos) temporary.file().SetModificationTime(*info->modifiedNanos);
        return temporary.CommitTo(destination);
    } catch (...) {
        reasons::NoteException(std::current_exception());
        WriteFailure(std::current_exception(), "GetFile");
        return false;
    }
}

// A signal handler may cancel: only a lock-free store is safe there.
static_assert(std::atomic<bool>::is_always_lock_free);
void CVelkaro::CancelFileOperation() { _cancelFileOperation.store(true, std::memory_order_release); }

void CVelkaro::add_OnCopyProgressIndicationEvent(const CopyProgressIndicationEventHandler& listener) {
    OnCopyProgressIndicationEvent.Add(listener);
}

void CVelkaro::remove_OnCopyProgressIndicationEvent(const CopyProgressIndicationEventHandler& listener) {
    OnCopyProgressIndicationEvent.Remove(listener);
}

void CVelkaro::raise_OnCopyProgressIndicationEvent(std::uint32_t maximum, std::uint32_t current) {
    OnCopyProgressIndicationEvent.Raise(maximum, current);
}

}  // namespace Velkaro

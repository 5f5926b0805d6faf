// Download of a device file into a local file, in chunks, with progress
// events and cancellation. The data goes to a temporary file beside the
// destination that replaces it only once everything arrived, the device
// file was seen to end there, and the data is on disk.
#include <optional>
#include <vector>

#include "filesystem/DeviceFiles.h"
#include "support/Failure.h"
#include "support/Reasons.h"
#include "transfer/DownloadParts.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {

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
        std::vector<std::uint8_t> buffer;

        transfer::TemporaryLocalFile temporary(destination);
        if (!temporary) return false;

        const transfer::ProgressScale scale(size);
        // A cancel ends the download as asked (true); a close-down asked for
        // from a listener ends it unfinished (false).
        auto stop = [&] {
            if (link.CloseDownRequested()) {
                reasons::Note(FailureReason::Cancelled);
                reasons::Current().systemMessage = "a close-down from a listener stopped it";
                return transfer::CopyOutcome::Failed;
            }
            if (!_cancelFileOperation.load(std::memory_order_acquire)) return transfer::CopyOutcome::Copied;
            reasons::Note(FailureReason::Cancelled);
            return transfer::CopyOutcome::Cancelled;
        };
        const transfer::CopyOutcome outcome = transfer::CopyToLocal(
            file, size, temporary.file(), destination, buffer, stop,
            [&](std::uint64_t written) { raise_OnCopyProgressIndicationEvent(scale(size), scale(written)); });
        if (outcome == transfer::CopyOutcome::Cancelled) return true;
        if (outcome == transfer::CopyOutcome::Failed) return false;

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

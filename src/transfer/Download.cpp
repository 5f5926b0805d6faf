// Download of a device file into a local file, in chunks, with progress
// events and cancellation. The data goes to a temporary file beside the
// destination that replaces it only once everything arrived, the device
// file was seen to end there, and the data is on disk.
#include <limits>
#include <optional>
#include <vector>

#include "filesystem/DeviceFiles.h"
#include "support/Failure.h"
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
        if (!file_.FlushToDisk() || !file_.Close()) return false;
        if (!platform::RenameReplacing(path_, destination)) return false;
        committed_ = true;
        return true;
    }

private:
    std::string path_;
    platform::LocalFile file_;
    bool created_ = false;
    bool committed_ = false;
};

// Progress arguments are 32-bit: a larger size shifts both by the same bits.
class ProgressScale {
public:
    explicit ProgressScale(std::uint64_t size) {
        while ((size >> shift_) > std::numeric_limits<std::uint32_t>::max()) ++shift_;
    }
    std::uint32_t operator()(std::uint64_t value) const { return static_cast<std::uint32_t>(value >> shift_); }

private:
    unsigned shift_ = 0;
};

}  // namespace

bool CVelkaro::GetFile(const FileCopyInfo& fci) {
    const std::optional<std::string> name = local::LocalFileName(fci.FileName().value_or(std::string()));
    if (!name) {
        _cancelFileOperation.store(false);
        return false;
    }
    return GetFile(fci.FullSourcePath, fci.DestinationDirectory + platform::LocalSeparator() + *name);
}

bool CVelkaro::GetFile(const std::string& source, const std::string& destination) {
    _cancelFileOperation.store(false);
    DeviceLink link(DeviceFile::kOpenNeeds | DeviceFile::kReadNeeds | device::kReadFileInfoNeeds);
    if (!link) return false;
    if (local::NamePart(destination).empty()) return false;

    DeviceFile file(link);
    if (!file.Open(source.c_str(), FileMode::ReadUpdate)) return false;
    try {
        std::optional<device::FileInfo> info = device::ReadFileInfo(link, source);
        if (!info || !info->size) return false;
        const std::uint64_t size = *info->size;
        const transfer::ChunkPlan plan = transfer::PlanChunks(size);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(plan.chunkLength));

        TemporaryLocalFile temporary(destination);
        if (!temporary) return false;

        const ProgressScale scale(size);
        std::uint64_t written = 0;
        auto copy = [&](std::uint64_t length) {
            if (!file.ReadExactly(buffer.data(), length)) return false;
            if (!temporary.file().Write(buffer.data(), static_cast<std::size_t>(length))) return false;
            written += length;
            return true;
        };
        // A cancel ends the download as asked (true); a close-down asked for
        // from a listener ends it unfinished (false).
        auto stop = [&]() -> std::optional<bool> {
            if (link.CloseDownRequested()) return false;
            if (_cancelFileOperation.load(std::memory_order_acquire)) return true;
            return std::nullopt;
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
        WriteFailure(std::current_exception(), "GetFile");
        return false;
    }
}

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

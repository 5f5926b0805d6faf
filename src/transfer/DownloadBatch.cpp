// Download of many device files at once. Each file keeps the single
// download's promise; what the batch saves is the flush: every file is
// written to its temporary file first, the file systems holding them are
// flushed once each, and only then does each temporary file replace its
// destination, in order. A flush per file in sequence costs a disk round trip
// per file, which is almost all the time of a tree of small files.
//
// The local side runs on a thread of its own, a file behind the device side:
// while one file is written the next is read. The device still sees one call
// at a time, all from the calling thread.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "filesystem/DeviceFiles.h"
#include "support/Failure.h"
#include "support/Reasons.h"
#include "transfer/DownloadParts.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {
namespace {

// A copied file waiting for the batch's flush.
struct Written {
    std::size_t index;
    std::unique_ptr<transfer::TemporaryLocalFile> temporary;
};

// Bytes read from the device and not yet written, at most: the device side
// waits beyond this. A few chunks: enough to keep both sides busy.
constexpr std::size_t kQueuedBytes = std::size_t{4} << 20;
// Written buffers kept for the device side to read into again.
constexpr std::size_t kSpareBuffers = 8;

// The local side of a batch: temporary files made, written, stamped and
// sealed in the order the device side hands over their pieces.
class LocalSide {
public:
    enum class Kind { Begin, Data, End, Abort, Stop };
    struct Piece {
        Kind kind = Kind::Stop;
        std::size_t index = 0;
        const std::string* destination = nullptr;  // Begin
        bool flush = false;                        // Begin: flush the file itself when sealed
        std::vector<std::uint8_t> bytes;           // Data
        std::optional<std::int64_t> modified;      // End
    };

    LocalSide() : thread_([this] { Run(); }) {}
    LocalSide(const LocalSide&) = delete;
    LocalSide& operator=(const LocalSide&) = delete;
    ~LocalSide() { Finish(); }

    // A buffer of `length` bytes for the device side to read into.
    std::vector<std::uint8_t> Buffer(std::size_t length) {
        std::vector<std::uint8_t> buffer;
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                buffer = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        buffer.resize(length);
        return buffer;
    }

    void Post(Piece piece) {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return queuedBytes_ < kQueuedBytes; });
        queuedBytes_ += piece.bytes.size();
        queue_.push_back(std::move(piece));
        // At once: a temporary file is there as soon as its download begins.
        ready_.notify_one();
    }

    // Waits for every piece to be done; then `sealed` holds the files ready
    // to be published, in order.
    void Finish() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(Piece{});
            ready_.notify_one();
        }
        thread_.join();
    }

    std::vector<Written> sealed;

private:
    void Run() {
        std::unique_ptr<transfer::TemporaryLocalFile> current;
        std::size_t index = 0;
        bool flush = false;
        for (;;) {
            Piece piece;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty(); });
                piece = std::move(queue_.front());
                queue_.pop_front();
            }
            if (piece.kind == Kind::Stop) return;
            try {
                switch (piece.kind) {
                    case Kind::Begin:
                        index = piece.index;
                        flush = piece.flush;
                        current = std::make_unique<transfer::TemporaryLocalFile>(*piece.destination);
                        if (!*current) current.reset();
                        break;
                    case Kind::Data:
                        if (current && !current->file().Write(piece.bytes.data(), piece.bytes.size())) current.reset();
                        break;
                    case Kind::End:
                        if (!current) break;
                        if (piece.modified) current->file().SetModificationTime(*piece.modified);
                        if (current->Seal(flush)) sealed.push_back({index, std::move(current)});
                        current.reset();
                        break;
                    case Kind::Abort:
                        current.reset();
                        break;
                    case Kind::Stop:
                        break;
                }
            } catch (...) {
                current.reset();  // out of memory: this file fails, its temporary file goes
            }
            std::lock_guard lock(mutex_);
            queuedBytes_ -= piece.bytes.size();
            if (piece.kind == Kind::Data && spare_.size() < kSpareBuffers) {
                try {
                    spare_.push_back(std::move(piece.bytes));
                } catch (...) {
                }
            }
            if (queuedBytes_ < kQueuedBytes) drained_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable drained_;
    std::deque<Piece> queue_;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::size_t queuedBytes_ = 0;
    std::thread thread_;  // last: started once the rest is ready
};

}  // namespace

std::vector<DownloadResult> CVelkaro::GetFiles(const std::vector<FileDownload>& files) {
    reasons::OperationScope scope(_failures, "GetFiles", files.empty() ? std::string_view() : files.front().source);
    std::vector<DownloadResult> results = DownloadBatch(files);
    // The last file to fail tells why; a cancel is told as for GetFile.
    bool failed = false;
    bool cancelled = false;
    for (DownloadResult result : results) {
        failed = failed || result == DownloadResult::Failed;
        cancelled = cancelled || result == DownloadResult::Cancelled;
    }
    if (failed || cancelled) scope.Commit();
    return results;
}

std::vector<DownloadResult> CVelkaro::DownloadBatch(const std::vector<FileDownload>& files) {
    _cancelFileOperation.store(false);
    std::vector<DownloadResult> results(files.size(), DownloadResult::Failed);
    DeviceLink link(DeviceFile::kOpenNeeds | DeviceFile::kReadNeeds | device::kReadFileInfoNeeds);
    if (!link) return results;
    if (files.empty()) return results;
    // A cancel ends the batch as asked (Cancelled); a close-down asked for
    // from a listener ends it unfinished (Failed).
    bool closingDown = false;
    auto cancelled = [&] {
        if (link.CloseDownRequested()) closingDown = true;
        return closingDown || _cancelFileOperation.load(std::memory_order_acquire);
    };

    std::vector<Written> written;
    try {
        platform::FileSystemFlush flush;
        std::unordered_map<std::string, bool> flushedWhole;  // folder -> covered by `flush`
        std::uint64_t total = 0;                             // the sizes known so far
        for (const FileDownload& each : files) total += each.size.value_or(0);
        std::uint64_t received = 0;
        bool stopped = false;
        {
            LocalSide local;
            for (std::size_t i = 0; i < files.size() && !stopped; ++i) {
                if (cancelled()) {
                    stopped = true;
                    break;
                }
                const FileDownload& item = files[i];
                if (local::NamePart(item.destination).empty()) continue;

                DeviceFile file(link);
                if (!file.Open(item.source.c_str(), FileMode::ReadUpdate)) continue;
                std::optional<std::uint64_t> size = item.size;
                std::optional<std::int64_t> modified = item.modifiedNanos;
                if (!size) {
                    std::optional<device::FileInfo> info = device::ReadFileInfo(link, item.source);
                    if (!info || !info->size) continue;
                    size = info->size;
                    if (!modified) modified = info->modifiedNanos;
                    total += *size;
                }
                const std::string folder = local::DirectoryPart(item.destination);
                auto known = flushedWhole.find(folder);
                if (known == flushedWhole.end())
                    known = flushedWhole.emplace(folder, flush.Cover(folder.empty() ? "." : folder)).first;
                local.Post({LocalSide::Kind::Begin, i, &item.destination, !known->second, {}, std::nullopt});

                // The chunk plan of a single download, each chunk handed to the local side.
                const transfer::ChunkPlan plan = transfer::PlanChunks(*size);
                const std::uint64_t before = received;
                std::uint64_t read = 0;
                auto chunk = [&](std::uint64_t length) {
                    std::vector<std::uint8_t> bytes = local.Buffer(static_cast<std::size_t>(length));
                    if (!file.ReadExactly(bytes.data(), length)) return false;
                    read += length;
                    local.Post({LocalSide::Kind::Data, i, nullptr, false, std::move(bytes), std::nullopt});
                    return true;
                };
                bool copied = true;
                for (std::uint64_t c = 0; c<plan.chunks&& * size> 0 && copied && !stopped; ++c) {
                    if (cancelled()) {
                        stopped = true;
                    } else if (!chunk(plan.chunkLength)) {
                        copied = false;
                    } else {
                        const transfer::ProgressScale scale(total);
                        raise_OnCopyProgressIndicationEvent(scale(total), scale(before + read));
                    }
                }
                if (plan.remainder != 0 && copied && !stopped) {
                    if (cancelled()) {
                        stopped = true;
                    } else {
                        copied = chunk(plan.remainder);
                    }
                }
                if (copied && !stopped) copied = transfer::AtEndOfFile(file);
                if (!copied || stopped) {
                    local.Post({LocalSide::Kind::Abort, i, nullptr, false, {}, std::nullopt});
                    continue;
                }
                received = before + *size;
                file.Close();  // everything was read; its status changes nothing
                local.Post({LocalSide::Kind::End, i, nullptr, false, {}, modified});
            }
            local.Finish();
            written = std::move(local.sealed);
        }

        if (stopped || cancelled()) {
            if (closingDown) return results;  // every file Failed; the temporary files go with `written`
            for (std::size_t i = 0; i < files.size(); ++i) results[i] = DownloadResult::Cancelled;
            return results;
        }
        if (!flush.Flush()) return results;  // nothing is known to be on disk
        for (Written& each : written) {
            if (each.temporary->Publish(files[each.index].destination)) results[each.index] = DownloadResult::Done;
        }
    } catch (...) {
        WriteFailure(std::current_exception(), "GetFiles");
        for (DownloadResult& result : results) {
            if (result != DownloadResult::Done) result = DownloadResult::Failed;
        }
    }
    return results;
}

}  // namespace Velkaro

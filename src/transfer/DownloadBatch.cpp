// Download of many device files at once. Each file keeps the single
// download's promise; what the batch saves is the flush: every file is
// written to its temporary file first, the file systems holding them are
// flushed once each, and only then does each temporary file replace its
// destination. A flush per file in sequence costs a disk round trip per file,
// which is almost all the time of a tree of small files.
//
// The local side runs on threads of its own, behind the device side: while
// files are written the next ones are read. The device still sees one call
// at a time, all from the calling thread.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filesystem/DeviceFiles.h"
#include "support/Failure.h"
#include "support/Reasons.h"
#include "transfer/DownloadParts.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {
namespace detail {

// Why files of a batch failed, from whichever thread saw each fail: the
// last (by its place in the batch) always, every one when asked for.
class BatchFailures {
public:
    explicit BatchFailures(bool everyOne) : everyOne_(everyOne) {}

    // Takes the calling thread's pending reason for file `index`.
    void Record(std::size_t index) {
        reasons::Pending& pending = reasons::Current();
        std::lock_guard lock(mutex_);
        try {
            if (!last_ || index >= last_->first) last_ = std::make_pair(index, pending);
            if (everyOne_) each_[index] = pending;
        } catch (...) {
            // Out of memory: that reason is lost, the file's failure is not.
        }
        reasons::Clear(pending);
    }

    // One failure for each Failed result, in order; a file that failed
    // without a reason of its own (a batch that failed whole) takes the
    // calling thread's pending one.
    std::vector<SFailure> Describe(const std::vector<DownloadResult>& results,
                                   const std::vector<FileDownload>& files) const {
        std::vector<SFailure> described;
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (results[i] != DownloadResult::Failed) continue;
            auto own = each_.find(i);
            described.push_back(
                reasons::Describe(own != each_.end() ? own->second : reasons::Current(), "GetFiles", files[i].source));
        }
        return described;
    }

    // Hands the last one to the calling thread, for the operation to tell.
    void Apply() {
        if (last_) reasons::Current() = std::move(last_->second);
    }

private:
    const bool everyOne_;
    std::mutex mutex_;
    std::optional<std::pair<std::size_t, reasons::Pending>> last_;
    std::map<std::size_t, reasons::Pending> each_;
};

}  // namespace detail

namespace {

// A copied file waiting for the batch's flush.
struct Written {
    std::size_t index;
    std::unique_ptr<transfer::TemporaryLocalFile> temporary;
};

// Bytes read from the device and not yet written, at most: the device side
// waits beyond this. A few chunks: enough to keep both sides busy.
constexpr std::size_t kQueuedBytes = std::size_t{2} << 20;
// Written buffers kept for the device side to read into again.
constexpr std::size_t kSpareBuffers = 8;
// Threads that write, and later rename: one writer is slower than the device
// side on small files (creating a file costs more than reading one), and a
// folder takes one rename at a time, so only folders apart gain from more.
constexpr unsigned kMostLocalThreads = 4;

unsigned LocalThreads() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, kMostLocalThreads); }

// The local side of a batch: temporary files made, written, stamped and
// sealed by a few writers, each file by one of them in the order the device
// side hands over its pieces.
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

    LocalSide(unsigned writers, detail::BatchFailures& failures) : failures_(failures), writers_(writers) {
        try {
            for (Writer& writer : writers_) {
                writer.thread = std::thread([this, &writer] { Run(writer); });
                ++running_;
            }
        } catch (...) {
            if (running_ == 0) throw;  // no thread to be had: the batch fails
        }
    }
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

    // To the writer of the piece's file.
    void Post(Piece piece) {
        Writer& writer = writers_[piece.index % running_];
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return queuedBytes_ < kQueuedBytes; });
        queuedBytes_ += piece.bytes.size();
        writer.queue.push_back(std::move(piece));
        // At once: a temporary file is there as soon as its download begins.
        writer.ready.notify_one();
    }

    // Waits for every piece to be done; then the sealed files, ready to be
    // published, in the batch's order.
    std::vector<Written> Finish() {
        std::vector<Written> sealed;
        if (std::exchange(finished_, true)) return sealed;
        {
            std::lock_guard lock(mutex_);
            for (Writer& writer : writers_) {
                writer.queue.push_back(Piece{});
                writer.ready.notify_one();
            }
        }
        std::size_t count = 0;
        for (Writer& writer : writers_) {
            if (writer.thread.joinable()) writer.thread.join();
            count += writer.sealed.size();
        }
        sealed.reserve(count);
        for (Writer& writer : writers_) {
            std::move(writer.sealed.begin(), writer.sealed.end(), std::back_inserter(sealed));
            writer.sealed.clear();
        }
        std::sort(sealed.begin(), sealed.end(), [](const Written& a, const Written& b) { return a.index < b.index; });
        return sealed;
    }

private:
    struct Writer {
        std::deque<Piece> queue;
        std::condition_variable ready;
        std::vector<Written> sealed;
        std::thread thread;
    };

    void Run(Writer& writer) {
        std::unique_ptr<transfer::TemporaryLocalFile> current;
        std::size_t index = 0;
        bool flush = false;
        auto fail = [&] {
            current.reset();
            failures_.Record(index);
        };
        for (;;) {
            Piece piece;
            {
                std::unique_lock lock(mutex_);
                writer.ready.wait(lock, [&] { return !writer.queue.empty(); });
                piece = std::move(writer.queue.front());
                writer.queue.pop_front();
            }
            if (piece.kind == Kind::Stop) return;
            try {
                switch (piece.kind) {
                    case Kind::Begin:
                        index = piece.index;
                        flush = piece.flush;
                        current = std::make_unique<transfer::TemporaryLocalFile>(*piece.destination);
                        if (!*current) fail();
                        break;
                    case Kind::Data:
                        if (current && !current->file().Write(piece.bytes.data(), piece.bytes.size())) {
                            reasons::NoteLocal(*piece.destination);
                            fail();
                        }
                        break;
                    case Kind::End:
                        if (!current) break;
                        if (piece.modified) current->file().SetModificationTime(*piece.modified);
                        if (current->Seal(flush, piece.destination)) {
                            writer.sealed.push_back({index, std::move(current)});
                        } else {
                            fail();
                        }
                        current.reset();
                        break;
                    case Kind::Abort:
                        current.reset();
                        break;
                    case Kind::Stop:
                        break;
                }
            } catch (...) {
                // Out of memory: this file fails, its temporary file goes.
                reasons::NoteException(std::current_exception());
                fail();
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

    detail::BatchFailures& failures_;
    std::mutex mutex_;
    std::condition_variable drained_;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::size_t queuedBytes_ = 0;
    bool finished_ = false;
    std::size_t running_ = 0;      // the writers whose threads started: the first ones
    std::vector<Writer> writers_;  // last: their threads start once the rest is ready
};

// Each sealed file replaces its destination: the files of one folder in the
// batch's order, so that of two files for one destination the later stays;
// folders apart side by side.
void PublishAll(std::vector<Written>& written, const std::vector<FileDownload>& files,
                std::vector<DownloadResult>& results, unsigned threads, detail::BatchFailures& failures) {
    std::unordered_map<std::string, std::size_t> folderOf;
    std::vector<std::vector<Written*>> folders;
    for (Written& each : written) {
        auto [at, added] = folderOf.try_emplace(local::DirectoryPart(files[each.index].destination), folders.size());
        if (added) folders.emplace_back();
        folders[at->second].push_back(&each);
    }
    auto publish = [&](std::size_t first, std::size_t step) {
        for (std::size_t f = first; f < folders.size(); f += step) {
            for (Written* each : folders[f]) {
                if (each->temporary->Publish(files[each->index].destination)) {
                    results[each->index] = DownloadResult::Done;  // each index is one thread's
                } else {
                    failures.Record(each->index);
                }
            }
        }
    };
    const std::size_t helpers = std::min<std::size_t>(threads, folders.size()) - (folders.empty() ? 0 : 1);
    std::vector<std::thread> running;
    try {
        for (std::size_t t = 0; t < helpers; ++t) running.emplace_back(publish, t + 1, helpers + 1);
    } catch (...) {
        // No thread to be had: the rest stay with this one.
    }
    publish(0, helpers + 1);
    for (std::thread& each : running) each.join();
    // A helper that could not start leaves its folders to this thread.
    for (std::size_t t = running.size(); t < helpers; ++t) publish(t + 1, helpers + 1);
}

// The last file to fail tells why; a cancelled batch is told as a cancelled
// GetFile is.
void Tell(reasons::OperationScope& scope, const std::vector<DownloadResult>& results, detail::BatchFailures& failures) {
    const auto any = [&](DownloadResult result) {
        return std::find(results.begin(), results.end(), result) != results.end();
    };
    if (any(DownloadResult::Failed)) failures.Apply();
    if (any(DownloadResult::Failed) || any(DownloadResult::Cancelled)) scope.Commit();
}

}  // namespace

std::vector<DownloadResult> CVelkaro::GetFiles(const std::vector<FileDownload>& files) {
    reasons::OperationScope scope(_failures, "GetFiles", files.empty() ? std::string_view() : files.front().source);
    detail::BatchFailures failures(false);
    std::vector<DownloadResult> results = DownloadBatch(files, failures);
    Tell(scope, results, failures);
    return results;
}

std::vector<DownloadResult> CVelkaro::GetFiles(const std::vector<FileDownload>& files, std::vector<SFailure>& failed) {
    reasons::OperationScope scope(_failures, "GetFiles", files.empty() ? std::string_view() : files.front().source);
    detail::BatchFailures failures(true);
    std::vector<DownloadResult> results = DownloadBatch(files, failures);
    try {
        failed = failures.Describe(results, files);
    } catch (...) {
        failed.clear();  // out of memory: the results still stand
    }
    Tell(scope, results, failures);
    return results;
}

std::vector<DownloadResult> CVelkaro::DownloadBatch(const std::vector<FileDownload>& files,
                                                    detail::BatchFailures& failures) {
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

    try {
        const unsigned threads = LocalThreads();
        platform::FileSystemFlush flush;
        std::unordered_map<std::string, bool> flushedWhole;  // folder -> covered by `flush`
        std::uint64_t total = 0;                             // the sizes known so far
        for (const FileDownload& each : files) total += each.size.value_or(0);
        std::uint64_t received = 0;
        bool stopped = false;
        std::vector<Written> written;
        {
            LocalSide local(threads, failures);
            // One file's device side; false when it failed, its reason pending.
            auto download = [&](std::size_t i) {
                const FileDownload& item = files[i];
                if (local::NamePart(item.destination).empty()) return false;
                DeviceFile file(link);
                if (!file.Open(item.source.c_str(), FileMode::ReadUpdate)) return false;
                std::optional<std::uint64_t> size = item.size;
                std::optional<std::int64_t> modified = item.modifiedNanos;
                if (!size) {
                    std::optional<device::FileInfo> info = device::ReadFileInfo(link, item.source);
                    if (!info || !info->size) return false;
                    size = info->size;
                    if (!modified) modified = info->modifiedNanos;
                    total += *size;
                }
                const std::string folder = local::DirectoryPart(item.destination);
                auto known = flushedWhole.find(folder);
                if (known == flushedWhole.end())
                    known = flushedWhole.emplace(folder, flush.Cover(folder.empty() ? "." : folder)).first;
                local.Post({LocalSide::Kind::Begin, i, &item.destination, !known->second, {}, std::nullopt});

                // The chunk plan of a single download, each chunk handed to
                // the local side; the last piece finds the end of the file.
                const transfer::ChunkPlan plan = transfer::PlanChunks(*size);
                const std::uint64_t before = received;
                std::uint64_t read = 0;
                auto chunk = [&](std::uint64_t length, bool last) {
                    std::vector<std::uint8_t> bytes = local.Buffer(static_cast<std::size_t>(length + (last ? 1 : 0)));
                    if (!(last ? file.ReadLast(bytes.data(), length) : file.ReadExactly(bytes.data(), length)))
                        return false;
                    bytes.resize(static_cast<std::size_t>(length));
                    read += length;
                    local.Post({LocalSide::Kind::Data, i, &item.destination, false, std::move(bytes), std::nullopt});
                    return true;
                };
                bool copied = true;
                if (*size == 0) copied = chunk(0, true);
                for (std::uint64_t c = 0; c<plan.chunks&& * size> 0 && copied && !stopped; ++c) {
                    if (cancelled()) {
                        stopped = true;
                    } else if (!chunk(plan.chunkLength, c + 1 == plan.chunks && plan.remainder == 0)) {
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
                        copied = chunk(plan.remainder, true);
                    }
                }
                if (!copied || stopped) {
                    local.Post({LocalSide::Kind::Abort, i, nullptr, false, {}, std::nullopt});
                    return stopped;  // a stop is not this file's failure
                }
                received = before + *size;
                file.Close();  // everything was read; its status changes nothing
                local.Post({LocalSide::Kind::End, i, &item.destination, false, {}, modified});
                return true;
            };
            for (std::size_t i = 0; i < files.size() && !stopped; ++i) {
                if (cancelled()) {
                    stopped = true;
                    break;
                }
                if (!download(i)) failures.Record(i);
            }
            written = local.Finish();
        }

        if (stopped || cancelled()) {
            if (closingDown) return results;  // every file Failed; the temporary files go with `written`
            reasons::Note(FailureReason::Cancelled);
            for (std::size_t i = 0; i < files.size(); ++i) results[i] = DownloadResult::Cancelled;
            return results;
        }
        if (!flush.Flush()) {
            reasons::NoteLocal(files.front().destination);
            return results;  // nothing is known to be on disk
        }
        PublishAll(written, files, results, threads, failures);
    } catch (...) {
        WriteFailure(std::current_exception(), "GetFiles");
        reasons::NoteException(std::current_exception());
        for (DownloadResult& result : results) {
            if (result != DownloadResult::Done) result = DownloadResult::Failed;
        }
        return results;
    }
    return results;
}

}  // namespace Velkaro

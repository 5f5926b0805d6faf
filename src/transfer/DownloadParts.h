// What a single download and a batch of them share: the temporary file beside
// the destination and the copy of one device file into a
// temporary file, chunk by chunk, up to the confirmed end of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "filesystem/DeviceHandles.h"
#include "platform/LocalFiles.h"
#include "support/Reasons.h"
#include "transfer/LocalNames.h"
#include "transfer/Transfer.h"

namespace Velkaro::transfer {

// A new local file beside the destination, removed unless it was published.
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
        if (!created_ || published_) return;
        file_.Close();
        platform::RemoveFile(path_);
    }

    explicit operator bool() const { return created_; }
    platform::LocalFile& file() { return file_; }

    // Flushed to disk first when `flush`, then closed: a batch that makes the
    // file durable some other way closes it without a flush of its own.
    // A failure is told by `toldAs`, else by the temporary file's own path.
    bool Seal(bool flush, const std::string* toldAs = nullptr) {
        if ((flush && !file_.FlushToDisk()) || !file_.Close()) {
            reasons::NoteLocal(toldAs ? *toldAs : path_);
            return false;
        }
        return true;
    }
    // After Seal and once the data is durable: moved over the destination.
    bool Publish(const std::string& destination) {
        if (!platform::RenameReplacing(path_, destination)) {
            reasons::NoteLocal(destination);
            return false;
        }
        published_ = true;
        return true;
    }
    bool CommitTo(const std::string& destination) { return Seal(true, &destination) && Publish(destination); }

private:
    std::string path_;
    platform::LocalFile file_;
    bool created_ = false;
    bool published_ = false;
};

enum class CopyOutcome { Copied, Failed, Cancelled };

// Copies `size` bytes of the open device file into `into` along the chunk
// plan; the last piece is read so that it confirms that the file ends there.
// `stop` is asked before each chunk: Copied goes on, anything else ends the
// copy with that outcome. A failed write is told by `destination`.
// `chunkDone` hears the bytes written so far after each whole chunk (not
// after the remainder). `buffer` grows to the chunk length and one byte.
inline CopyOutcome CopyToLocal(DeviceFile& file, std::uint64_t size, platform::LocalFile& into,
                               const std::string& destination, std::vector<std::uint8_t>& buffer,
                               const std::function<CopyOutcome()>& stop,
                               const std::function<void(std::uint64_t written)>& chunkDone) {
    const ChunkPlan plan = PlanChunks(size);
    if (buffer.size() < plan.chunkLength + 1) buffer.resize(static_cast<std::size_t>(plan.chunkLength + 1));
    std::uint64_t written = 0;
    auto copy = [&](std::uint64_t length, bool last) {
        if (!(last ? file.ReadLast(buffer.data(), length) : file.ReadExactly(buffer.data(), length))) return false;
        if (!into.Write(buffer.data(), static_cast<std::size_t>(length))) {
            reasons::NoteLocal(destination);
            return false;
        }
        written += length;
        return true;
    };
    // An empty file is only the read that finds its end.
    if (size == 0) return file.ReadLast(buffer.data(), 0) ? CopyOutcome::Copied : CopyOutcome::Failed;
    for (std::uint64_t i = 0; i < plan.chunks; ++i) {
        if (const CopyOutcome end = stop(); end != CopyOutcome::Copied) return end;
        if (!copy(plan.chunkLength, i + 1 == plan.chunks && plan.remainder == 0)) return CopyOutcome::Failed;
        chunkDone(written);
    }
    if (plan.remainder != 0) {
        if (const CopyOutcome end = stop(); end != CopyOutcome::Copied) return end;
        if (!copy(plan.remainder, true)) return CopyOutcome::Failed;
    }
    return CopyOutcome::Copied;
}

}  // namespace Velkaro::transfer

// What a single download and a batch of them share: the temporary file beside
// the destination, the progress scale, and the copy of one device file into a
// temporary file, chunk by chunk, up to the confirmed end of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "filesystem/DeviceHandles.h"
#include "platform/LocalFiles.h"
#include "transfer/LocalNames.h"
#include "transfer/Transfer.h"

namespace Velkaro::transfer {

// A new local file beside the destination, removed unless it was published.
class TemporaryLocalFile {
public:
    explicit TemporaryLocalFile(const std::string& destination) {
        // Short enough that a long destination name still fits the file system's limit.
        std::string stem = local::NamePart(destination).substr(0, 100);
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
        if (!created_ || published_) return;
        file_.Close();
        platform::RemoveFile(path_);
    }

    explicit operator bool() const { return created_; }
    platform::LocalFile& file() { return file_; }

    // Flushed to disk first when `flush`, then closed: a batch that makes the
    // file durable some other way closes it without a flush of its own.
    bool Seal(bool flush) {
        if (flush && !file_.FlushToDisk()) return false;
        return file_.Close();
    }
    // After Seal and once the data is durable: moved over the destination.
    bool Publish(const std::string& destination) {
        if (!platform::RenameReplacing(path_, destination)) return false;
        published_ = true;
        return true;
    }
    bool CommitTo(const std::string& destination) { return Seal(true) && Publish(destination); }

private:
    std::string path_;
    platform::LocalFile file_;
    bool created_ = false;
    bool published_ = false;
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

enum class CopyOutcome { Copied, Failed, Cancelled };

// Copies `size` bytes of the open device file into `into` along the chunk
// plan, then confirms that the file ends there. `stop` is asked before each
// chunk: Copied goes on, anything else ends the copy with that outcome.
// `chunkDone` hears the bytes written so far after each whole chunk (not
// after the remainder). `buffer` grows to the chunk length.
inline CopyOutcome CopyToLocal(DeviceFile& file, std::uint64_t size, platform::LocalFile& into,
                               std::vector<std::uint8_t>& buffer, const std::function<CopyOutcome()>& stop,
                               const std::function<void(std::uint64_t written)>& chunkDone) {
    const ChunkPlan plan = PlanChunks(size);
    if (buffer.size() < plan.chunkLength) buffer.resize(static_cast<std::size_t>(plan.chunkLength));
    std::uint64_t written = 0;
    auto copy = [&](std::uint64_t length) {
        if (!file.ReadExactly(buffer.data(), length)) return false;
        if (!into.Write(buffer.data(), static_cast<std::size_t>(length))) return false;
        written += length;
        return true;
    };
    for (std::uint64_t i = 0; i < plan.chunks && size > 0; ++i) {
        if (const CopyOutcome end = stop(); end != CopyOutcome::Copied) return end;
        if (!copy(plan.chunkLength)) return CopyOutcome::Failed;
        chunkDone(written);
    }
    if (plan.remainder != 0) {
        if (const CopyOutcome end = stop(); end != CopyOutcome::Copied) return end;
        if (!copy(plan.remainder)) return CopyOutcome::Failed;
    }
    return AtEndOfFile(file) ? CopyOutcome::Copied : CopyOutcome::Failed;
}

}  // namespace Velkaro::transfer

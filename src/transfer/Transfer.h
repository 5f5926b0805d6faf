// Shared pieces of the transfers: the chunk plan, reading whole local chunks,
// the end of a device file, and the scale of progress events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "filesystem/DeviceHandles.h"
#include "platform/LocalFiles.h"

namespace Velkaro::transfer {

// 1000 x 1024 bytes, as the device's file service likes them.
inline constexpr std::uint64_t kChunkBytes = 1'024'000;

struct ChunkPlan {
    std::uint64_t chunkLength;
    std::uint64_t chunks;
    std::uint64_t remainder;
};

// A size below one chunk is one chunk of that size; otherwise whole chunks
// and a remainder.
inline ChunkPlan PlanChunks(std::uint64_t size) {
    if (size < kChunkBytes) return {size, 1, 0};
    return {kChunkBytes, size / kChunkBytes, size % kChunkBytes};
}

// Reads exactly `count` bytes of a local file; a file that shrank fails.
inline bool ReadLocalFully(platform::LocalFile& file, const std::string& path, std::uint8_t* buffer,
                           std::uint64_t count) {
    while (count > 0) {
        std::optional<std::size_t> got = file.Read(buffer, static_cast<std::size_t>(count));
        if (!got) {
            reasons::NoteLocal(path);
            return false;
        }
        if (*got == 0) {
            reasons::Note(FailureReason::SizeMismatch, path, true);
            reasons::Current().systemMessage = "the local file shrank while it was read";
            return false;
        }
        buffer += *got;
        count -= *got;
    }
    return true;
}

// After the bytes a device file's size promised: true when one more read
// delivers nothing. The size is the device's word; a file that goes on past
// it was understated, and what was read is only part of it.
inline bool AtEndOfFile(DeviceFile& file) {
    std::uint8_t probe = 0;
    std::optional<std::uint64_t> delivered = file.ReadUpTo(&probe, 1);
    if (!delivered) return false;
    if (*delivered == 0) return true;
    reasons::Note(FailureReason::SizeMismatch);
    reasons::Current().systemMessage = "the file goes on past its reported size";
    return false;
}

// Progress arguments are 32-bit: a larger size shifts both by the same bits,
// the fewest that make the size fit.
class ProgressScale {
public:
    explicit ProgressScale(std::uint64_t size) {
        while ((size >> shift_) > std::numeric_limits<std::uint32_t>::max()) ++shift_;
    }
    std::uint32_t operator()(std::uint64_t value) const { return static_cast<std::uint32_t>(value >> shift_); }

private:
    unsigned shift_ = 0;
};

}  // namespace Velkaro::transfer

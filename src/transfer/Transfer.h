// Shared pieces of the transfers: the chunk plan and reading whole local chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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
inline bool ReadLocalFully(platform::LocalFile& file, std::uint8_t* buffer, std::uint64_t count) {
    while (count > 0) {
        std::optional<std::size_t> got = file.Read(buffer, static_cast<std::size_t>(count));
        if (!got || *got == 0) return false;
        buffer += *got;
        count -= *got;
    }
    return true;
}

}  // namespace Velkaro::transfer

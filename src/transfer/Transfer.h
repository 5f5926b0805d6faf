// Shared pieces of the transfers: the chunk plan and reading whole chunks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "binding/Handles.h"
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

// Reads exactly `count` bytes from the device file, asking again for what a
// short read left out. False on a failed read, on the end of the file before
// `count`, and on a device that claims more than it was asked for.
inline bool ReadDeviceFully(const DeviceFile& file, std::uint8_t* buffer, std::uint64_t count) {
    while (count > 0) {
        std::uint32_t asked = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
        std::uint32_t delivered = asked;
        if (Api().lpfAFCFileRefRead(file.connection(), file.get(), buffer, &delivered) != 0) return false;
        if (delivered == 0 || delivered > asked) return false;
        buffer += delivered;
        count -= delivered;
    }
    return true;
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

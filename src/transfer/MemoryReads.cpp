// Reads of a device file, or a byte range of it, into memory.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "filesystem/DeviceFiles.h"
#include "support/Reasons.h"
#include "transfer/Transfer.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {
namespace {

// A range is read in steps that start small and double up to the largest, so
// that the content grows with the bytes the device delivers, not with the
// length asked: a few times what arrived at most, one step ahead.
constexpr std::size_t kFirstReadStep = std::size_t{64} << 10;
constexpr std::size_t kLargestReadStep = std::size_t{16} << 20;

}  // namespace

bool CVelkaro::ReadFileContent(const std::string& source, std::uint32_t startPosition, std::uint32_t length,
                               std::vector<std::uint8_t>& content) {
    reasons::OperationScope scope(_failures, "ReadFileContent", source);
    return scope.Done(ReadRange(source, startPosition, length, content));
}

bool CVelkaro::ReadRange(const std::string& source, std::uint32_t startPosition, std::uint32_t length,
                         std::vector<std::uint8_t>& content) {
    DeviceLink link(DeviceFile::kOpenNeeds | DeviceFile::kSeekNeeds | DeviceFile::kReadNeeds);
    if (!link) return false;
    DeviceFile file(link);
    if (!file.Open(source.c_str(), FileMode::ReadUpdate)) return false;
    if (!file.Seek(startPosition)) return false;

    // Read straight behind the existing bytes; cut back to them on failure.
    const std::size_t kept = content.size();
    try {
        std::size_t left = length;
        std::size_t step = kFirstReadStep;
        while (left > 0) {
            const std::size_t at = content.size();
            const std::size_t want = std::min(left, step);
            content.resize(at + want);
            std::optional<std::uint64_t> delivered = file.ReadUpTo(content.data() + at, want);
            if (!delivered) {
                content.resize(kept);
                return false;
            }
            content.resize(at + static_cast<std::size_t>(*delivered));
            if (*delivered < want) break;  // the end of the file came first
            left -= want;
            step = std::min(2 * step, kLargestReadStep);
        }
    } catch (const std::bad_alloc&) {
        content.resize(kept);
        reasons::Note(FailureReason::OutOfMemory);
        return false;
    } catch (const std::length_error&) {
        content.resize(kept);
        reasons::Note(FailureReason::OutOfMemory);
        return false;
    }
    if (!file.Close()) {
        content.resize(kept);
        return false;
    }
    return true;
}

std::optional<std::uint32_t> CVelkaro::ReadFileRange(const std::string& source, std::uint32_t startPosition,
                                                     std::uint8_t* buffer, std::uint32_t length) {
    reasons::OperationScope scope(_failures, "ReadFileRange", source);
    return scope.Done(ReadIntoBuffer(source, startPosition, buffer, length));
}

std::optional<std::uint32_t> CVelkaro::ReadIntoBuffer(const std::string& source, std::uint32_t startPosition,
                                                      std::uint8_t* buffer, std::uint32_t length) {
    if (!buffer && length > 0) {
        reasons::Note(FailureReason::Unspecified);
        reasons::Current().systemMessage = "no buffer";
        return std::nullopt;
    }
    DeviceLink link(DeviceFile::kOpenNeeds | DeviceFile::kSeekNeeds | DeviceFile::kReadNeeds);
    if (!link) return std::nullopt;
    DeviceFile file(link);
    if (!file.Open(source.c_str(), FileMode::ReadUpdate)) return std::nullopt;
    if (!file.Seek(startPosition)) return std::nullopt;
    std::optional<std::uint64_t> delivered = file.ReadUpTo(buffer, length);
    if (!delivered || !file.Close()) return std::nullopt;
    return static_cast<std::uint32_t>(*delivered);
}

std::optional<std::uint64_t> CVelkaro::ReadFileRangeInParts(const std::string& source, std::uint64_t startPosition,
                                                            std::uint64_t length, std::uint8_t* buffer,
                                                            std::uint32_t bufferSize, const FileRangeSink& sink) {
    reasons::OperationScope scope(_failures, "ReadFileRangeInParts", source);
    return scope.Done(ReadInParts(source, startPosition, length, buffer, bufferSize, sink));
}

std::optional<std::uint64_t> CVelkaro::ReadInParts(const std::string& source, std::uint64_t startPosition,
                                                   std::uint64_t length, std::uint8_t* buffer, std::uint32_t bufferSize,
                                                   const FileRangeSink& sink) {
    if (!buffer || bufferSize == 0 || !sink) {
        reasons::Note(FailureReason::Unspecified);
        reasons::Current().systemMessage = !sink ? "no sink" : "no buffer";
        return std::nullopt;
    }
    DeviceLink link(DeviceFile::kOpenNeeds | DeviceFile::kSeekNeeds | DeviceFile::kReadNeeds);
    if (!link) return std::nullopt;
    DeviceFile file(link);
    if (!file.Open(source.c_str(), FileMode::ReadUpdate)) return std::nullopt;
    if (!file.Seek(startPosition)) return std::nullopt;
    std::uint64_t handed = 0;
    while (handed < length) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(length - handed, bufferSize));
        std::optional<std::uint64_t> delivered = file.ReadUpTo(buffer, want);
        if (!delivered) return std::nullopt;
        if (*delivered > 0 && !sink(buffer, static_cast<std::uint32_t>(*delivered))) {
            reasons::Note(FailureReason::Cancelled);
            return std::nullopt;
        }
        handed += *delivered;
        if (*delivered < want) break;  // the end of the file came first
        if (link.CloseDownRequested()) {
            reasons::Note(FailureReason::Cancelled);
            return std::nullopt;
        }
    }
    if (!file.Close()) return std::nullopt;
    return handed;
}

bool CVelkaro::GetFileStream(const std::string& source, MemoryStream& stream) {
    reasons::OperationScope scope(_failures, "GetFileStream", source);
    return scope.Done(ReadWhole(source, stream));
}

bool CVelkaro::ReadWhole(const std::string& source, MemoryStream& stream) {
    DeviceLink link(DeviceFile::kOpenNeeds | DeviceFile::kReadNeeds | device::kReadFileInfoNeeds);
    if (!link) return false;
    DeviceFile file(link);
    if (!file.Open(source.c_str(), FileMode::Read)) return false;
    std::optional<device::FileInfo> info;
    try {
        info = device::ReadFileInfo(link, source);
    } catch (...) {
        reasons::NoteException(std::current_exception());  // memory ran out reading the record
        return false;
    }
    if (!info) return false;
    if (!info->size || *info->size > std::numeric_limits<std::size_t>::max()) {
        reasons::Note(info->size ? FailureReason::OutOfMemory : FailureReason::Unspecified);
        reasons::Current().systemMessage =
            info->size ? "the reported size exceeds memory" : "the device gave no st_size that parses";
        return false;
    }
    const auto size = static_cast<std::size_t>(*info->size);

    // The file goes straight into the stream's own storage, behind what it
    // holds, and moves to the position once it all arrived: one copy of the
    // file in memory, and a failure cuts the storage back to what it held.
    // Room is only reserved: pages are touched as data arrives, so a device
    // that claims a huge size costs no more memory than it delivers.
    std::vector<std::uint8_t>& data = stream.data_;
    const std::size_t length = data.size();
    const std::size_t position = stream.position_;
    const std::size_t at = std::max(length, position);  // past the end: a gap of zeros, as Write leaves
    const std::size_t keptCapacity = data.capacity();
    auto restore = [&] {
        data.resize(length);
        if (data.capacity() > keptCapacity) {
            try {
                data.shrink_to_fit();
            } catch (...) {
                // The room stays reserved; the stream's bytes are as they were.
            }
        }
        return false;
    };
    try {
        if (size > std::numeric_limits<std::size_t>::max() - at) {
            reasons::Note(FailureReason::OutOfMemory);
            return false;
        }
        data.reserve(at + size);
        data.resize(at);
    } catch (const std::bad_alloc&) {
        reasons::Note(FailureReason::OutOfMemory);
        return restore();
    } catch (const std::length_error&) {
        reasons::Note(FailureReason::OutOfMemory);
        return restore();
    }
    constexpr std::size_t kStep = std::size_t{16} << 20;
    while (data.size() - at < size) {
        const std::size_t from = data.size();
        const std::size_t want = std::min(size - (from - at), kStep);
        data.resize(from + want);  // within the reserved room: no allocation
        std::optional<std::uint64_t> delivered = file.ReadUpTo(data.data() + from, want);
        if (!delivered) return restore();
        if (*delivered < want) {  // the end came before the size
            reasons::Note(FailureReason::SizeMismatch);
            return restore();
        }
    }
    // All the size promised arrived: the file must end there too.
    if (!transfer::AtEndOfFile(file) || !file.Close()) return restore();

    if (position < length) {
        // Over the bytes from the position on; those past the file's end stay.
        std::memmove(data.data() + position, data.data() + at, size);
        data.resize(std::max(length, position + size));
    }
    stream.capacity_ = std::max(stream.capacity_, data.capacity());
    stream.position_ = 0;
    return true;
}

}  // namespace Velkaro

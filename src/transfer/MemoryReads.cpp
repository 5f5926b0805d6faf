// Reads of a device file, or a byte range of it, into memory.
#include <algorithm>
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
    stream.SetCapacity(size);

    // One buffer of the file's size, but only reserved: its pages are
    // touched step by step as data arrives, so a device that claims a huge
    // size costs no more memory than it actually delivers.
    std::vector<std::uint8_t> buffer;
    try {
        buffer.reserve(size);
    } catch (const std::bad_alloc&) {
        stream.SetCapacity(0);
        reasons::Note(FailureReason::OutOfMemory);
        return false;
    } catch (const std::length_error&) {
        stream.SetCapacity(0);
        reasons::Note(FailureReason::OutOfMemory);
        return false;
    }
    constexpr std::size_t kStep = std::size_t{16} << 20;
    while (buffer.size() < size) {
        const std::size_t at = buffer.size();
        const std::size_t want = std::min(size - at, kStep);
        buffer.resize(at + want);
        std::optional<std::uint64_t> delivered = file.ReadUpTo(buffer.data() + at, want);
        if (!delivered) return false;
        buffer.resize(at + static_cast<std::size_t>(*delivered));
        if (*delivered < want) break;  // the end of the file came first
    }
    // All the size promised arrived: the file must end there too.
    if (buffer.size() == size && !transfer::AtEndOfFile(file)) return false;
    try {
        stream.Write(buffer.data(), buffer.size());
    } catch (const std::bad_alloc&) {
        reasons::Note(FailureReason::OutOfMemory);
        return false;  // the stream is as it was
    } catch (const std::length_error&) {
        reasons::Note(FailureReason::OutOfMemory);
        return false;
    }
    stream.Seek(0);
    return file.Close();
}

}  // namespace Velkaro

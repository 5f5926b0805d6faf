// Reads of a device file, or a byte range of it, into memory.
#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "filesystem/DeviceFiles.h"
#include "transfer/Transfer.h"

namespace Velkaro {
namespace {

// Reads up to `count` bytes, stopping early only at the end of the file.
// Absent on a failed read.
std::optional<std::uint64_t> ReadUpTo(const DeviceFile& file, std::uint8_t* buffer, std::uint64_t count) {
    std::uint64_t total = 0;
    while (total < count) {
        auto asked = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(count - total, std::numeric_limits<std::uint32_t>::max()));
        std::uint32_t delivered = asked;
        if (Api().lpfAFCFileRefRead(file.connection(), file.get(), buffer + total, &delivered) != 0)
            return std::nullopt;
        if (delivered > asked) return std::nullopt;
        if (delivered == 0) break;
        total += delivered;
    }
    return total;
}

}  // namespace

bool CVelkaro::ReadFileContent(const std::string& source, std::uint32_t startPosition, std::uint32_t length,
                               std::vector<std::uint8_t>& content) {
    ConnectionLease connection;
    const EntryPointTable& t = Api();
    if (!connection ||
        !Resolved(t.lpfAFCFileRefOpen, t.lpfAFCFileRefSeek, t.lpfAFCFileRefRead, t.lpfAFCFileRefClose))
        return false;
    DeviceFile file(connection.get());
    if (file.Open(source.c_str(), 2) != 0) return false;
    if (t.lpfAFCFileRefSeek(connection.get(), file.get(), startPosition, 0) != 0) return false;

    // Read straight behind the existing bytes; cut back to them on failure.
    const std::size_t kept = content.size();
    content.resize(kept + length);
    std::optional<std::uint64_t> delivered = ReadUpTo(file, content.data() + kept, length);
    if (!delivered || file.Close() != 0) {
        content.resize(kept);
        return false;
    }
    content.resize(kept + static_cast<std::size_t>(*delivered));
    return true;
}

bool CVelkaro::GetFileStream(const std::string& source, MemoryStream& stream) {
    ConnectionLease connection;
    const EntryPointTable& t = Api();
    if (!connection || !Resolved(t.lpfAFCFileRefOpen, t.lpfAFCFileRefRead, t.lpfAFCFileRefClose,
                                 t.lpfAFCFileInfoOpen, t.lpfAFCKeyValueRead, t.lpfAFCKeyValueClose))
        return false;
    DeviceFile file(connection.get());
    if (file.Open(source.c_str(), 1) != 0) return false;
    std::optional<device::FileInfo> info = device::ReadFileInfo(connection.get(), source);
    if (!info || !info->size || *info->size > std::numeric_limits<std::size_t>::max()) return false;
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
        return false;
    } catch (const std::length_error&) {
        stream.SetCapacity(0);
        return false;
    }
    constexpr std::size_t kStep = std::size_t{16} << 20;
    while (buffer.size() < size) {
        const std::size_t at = buffer.size();
        const std::size_t want = std::min(size - at, kStep);
        buffer.resize(at + want);
        std::optional<std::uint64_t> delivered = ReadUpTo(file, buffer.data() + at, want);
        if (!delivered) return false;
        buffer.resize(at + static_cast<std::size_t>(*delivered));
        if (*delivered < want) break;  // the end of the file came first
    }
    stream.Write(buffer.data(), buffer.size());
    stream.Seek(0);
    return file.Close() == 0;
}

}  // namespace Velkaro

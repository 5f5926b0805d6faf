// Scope guards for what an operation opens on the device: each releases its
// handle when it goes out of scope, so every return path releases by
// construction. Beside each call stands the set of entry points it makes
// (k...Needs); an operation takes its DeviceLink with the needs of every call
// it will make, so a missing entry point fails it before the device is called.
// The readers stop at the public bounds on one answer: a device that never
// ends a listing or a dictionary fails the read instead of running forever.
// Releasing on the way out leaves the running operation's reason alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "session/DeviceLink.h"
#include "support/Reasons.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {

// How much one listing may hand out before its read counts as failed.
struct ListingBounds {
    std::size_t entries = kMaxListingEntries;
    std::uint64_t nameBytes = kMaxListingNameBytes;
};

class DeviceDirectory {
public:
    static constexpr EntrySet kCloseNeeds{Entry::AFCDirectoryClose};
    // Opening includes the close that follows.
    static constexpr EntrySet kOpenNeeds = EntrySet{Entry::AFCDirectoryOpen} | kCloseNeeds;
    static constexpr EntrySet kNextNeeds{Entry::AFCDirectoryRead};

    explicit DeviceDirectory(const DeviceLink& link, ListingBounds bounds = {}) : link_(link), bounds_(bounds) {}
    DeviceDirectory(const DeviceDirectory&) = delete;
    DeviceDirectory& operator=(const DeviceDirectory&) = delete;
    ~DeviceDirectory() {
        if (directory_) Release();
    }

    // AFCDirectoryOpen; true when `path` opened as a directory.
    bool Open(const char* path) {
        afc_directory* directory = nullptr;
        if (link_.Table(kOpenNeeds).lpfAFCDirectoryOpen(link_.connection(), path, &directory) != 0) return false;
        directory_ = directory;
        return true;
    }

    // After a successful Open: the next entry name ("." and ".." included),
    // owned by the device library. False at the end and on a failed read,
    // which failed() then tells apart; a name past the bounds is a failed
    // read as well, and exceeded() says so.
    bool Next(const char*& name) {
        if (failed_) return false;
        char* raw = nullptr;
        failed_ = link_.Table(kNextNeeds).lpfAFCDirectoryRead(link_.connection(), directory_, &raw) != 0;
        name = raw;
        if (failed_ || !raw) return false;
        nameBytes_ += std::strlen(raw);
        if (++entries_ > bounds_.entries || nameBytes_ > bounds_.nameBytes) {
            exceeded_ = failed_ = true;
            reasons::Note(FailureReason::BoundReached);
            return false;
        }
        return true;
    }
    bool failed() const { return failed_; }
    bool exceeded() const { return exceeded_; }

private:
    // Apart from the destructor, which a probe that opened nothing keeps cheap.
    void Release() {
        reasons::Quiet quiet;
        link_.Table(kCloseNeeds).lpfAFCDirectoryClose(link_.connection(), directory_);
    }

    const DeviceLink& link_;
    ListingBounds bounds_;
    afc_directory* directory_ = nullptr;
    std::size_t entries_ = 0;
    std::uint64_t nameBytes_ = 0;
    bool failed_ = false;
    bool exceeded_ = false;
};

class DeviceDictionary {
public:
    static constexpr EntrySet kCloseNeeds{Entry::AFCKeyValueClose};
    static constexpr EntrySet kOpenFileInfoNeeds = EntrySet{Entry::AFCFileInfoOpen} | kCloseNeeds;
    static constexpr EntrySet kOpenDeviceInfoNeeds = EntrySet{Entry::AFCDeviceInfoOpen} | kCloseNeeds;
    static constexpr EntrySet kNextNeeds{Entry::AFCKeyValueRead};

    explicit DeviceDictionary(const DeviceLink& link, std::size_t maxPairs = kMaxDictionaryPairs)
        : link_(link), maxPairs_(maxPairs) {}
    DeviceDictionary(const DeviceDictionary&) = delete;
    DeviceDictionary& operator=(const DeviceDictionary&) = delete;
    ~DeviceDictionary() {
        if (!dictionary_) return;
        reasons::Quiet quiet;
        link_.Table(kCloseNeeds).lpfAFCKeyValueClose(dictionary_);
    }

    // AFCFileInfoOpen / AFCDeviceInfoOpen; true on success.
    bool OpenFileInfo(const char* path) {
        afc_dictionary* dictionary = nullptr;
        if (link_.Table(kOpenFileInfoNeeds).lpfAFCFileInfoOpen(link_.connection(), path, &dictionary) != 0)
            return false;
        dictionary_ = dictionary;
        return true;
    }
    bool OpenDeviceInfo() {
        afc_dictionary* dictionary = nullptr;
        if (link_.Table(kOpenDeviceInfoNeeds).lpfAFCDeviceInfoOpen(link_.connection(), &dictionary) != 0) return false;
        dictionary_ = dictionary;
        return true;
    }

    // Next pair; false at the end (a null key or value) and on a failed
    // read, which failed() then tells apart; a pair past the bound is a
    // failed read as well, and exceeded() says so.
    bool Next(const char*& key, const char*& value) {
        if (!dictionary_ || failed_) return false;
        char* k = nullptr;
        char* v = nullptr;
        failed_ = link_.Table(kNextNeeds).lpfAFCKeyValueRead(dictionary_, &k, &v) != 0;
        key = k;
        value = v;
        if (failed_ || !k || !v) return false;
        if (++pairs_ > maxPairs_) {
            exceeded_ = failed_ = true;
            reasons::Note(FailureReason::BoundReached);
            return false;
        }
        return true;
    }
    bool failed() const { return failed_; }
    bool exceeded() const { return exceeded_; }

private:
    const DeviceLink& link_;
    std::size_t maxPairs_;
    afc_dictionary* dictionary_ = nullptr;
    std::size_t pairs_ = 0;
    bool failed_ = false;
    bool exceeded_ = false;
};

// How a device file is opened; the values are the device's own mode numbers.
enum class FileMode : std::uint64_t {
    Read = 1,
    ReadUpdate = 2,     // read, with the file open for update as well
    WriteTruncate = 3,  // write; the file is created, or emptied when it exists
};

class DeviceFile {
public:
    static constexpr EntrySet kCloseNeeds{Entry::AFCFileRefClose};
    static constexpr EntrySet kOpenNeeds = EntrySet{Entry::AFCFileRefOpen} | kCloseNeeds;
    static constexpr EntrySet kReadNeeds{Entry::AFCFileRefRead};
    static constexpr EntrySet kWriteNeeds{Entry::AFCFileRefWrite};
    static constexpr EntrySet kSeekNeeds{Entry::AFCFileRefSeek};

    explicit DeviceFile(const DeviceLink& link) : link_(link) {}
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;
    ~DeviceFile() {
        reasons::Quiet quiet;
        Close();
    }

    // AFCFileRefOpen; true on success.
    bool Open(const char* path, FileMode mode) {
        afc_file_ref reference = 0;
        if (link_.Table(kOpenNeeds)
                .lpfAFCFileRefOpen(link_.connection(), path, static_cast<std::uint64_t>(mode), &reference) != 0)
            return false;
        reference_ = reference;
        open_ = true;
        cameShort_ = false;
        return true;
    }

    // Reads up to `count` bytes, asking again for what a short read left
    // out, so fewer arrive only when the file ends first. Absent on a failed
    // read and on a device that claims more than it was asked for.
    std::optional<std::uint64_t> ReadUpTo(std::uint8_t* buffer, std::uint64_t count) {
        const EntryPointTable& table = link_.Table(kReadNeeds);
        std::uint64_t total = 0;
        while (total < count) {
            auto asked = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(count - total, std::numeric_limits<std::uint32_t>::max()));
            std::uint32_t delivered = asked;
            if (table.lpfAFCFileRefRead(link_.connection(), reference_, buffer + total, &delivered) != 0)
                return std::nullopt;
            if (delivered > asked) {
                NoteSizeMismatch("the device delivered more than was asked for");
                return std::nullopt;
            }
            if (delivered == 0) break;
            total += delivered;
            if (delivered < asked && total < count) cameShort_ = true;
        }
        return total;
    }
    // Exactly `count` bytes; the file ending first fails as well.
    bool ReadExactly(std::uint8_t* buffer, std::uint64_t count) {
        std::optional<std::uint64_t> delivered = ReadUpTo(buffer, count);
        if (!delivered) return false;
        if (*delivered == count) return true;
        NoteSizeMismatch("the file ended before its reported size");
        return false;
    }

    // The file's last `count` bytes, and its end. The last read asks for one
    // byte more than is left: on a device that has not come short before,
    // a read short by that byte found the end without a read of its own (one
    // that came short may do so anywhere, so it is asked once more). A device
    // that delivers the byte has a file that goes on past its size. `buffer`
    // holds `count` + 1 bytes.
    bool ReadLast(std::uint8_t* buffer, std::uint64_t count) {
        const EntryPointTable& table = link_.Table(kReadNeeds);
        std::uint64_t total = 0;
        for (;;) {
            const std::uint64_t left = count - total;
            auto asked = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(left + 1, std::numeric_limits<std::uint32_t>::max()));
            std::uint32_t delivered = asked;
            if (table.lpfAFCFileRefRead(link_.connection(), reference_, buffer + total, &delivered) != 0) return false;
            if (delivered > asked) {
                NoteSizeMismatch("the device delivered more than was asked for");
                return false;
            }
            if (delivered > left) {
                NoteSizeMismatch("the file goes on past its reported size");
                return false;
            }
            total += delivered;
            if (delivered == 0) {
                if (total == count) return true;
                NoteSizeMismatch("the file ended before its reported size");
                return false;
            }
            if (delivered < asked) {
                if (total == count && !cameShort_) return true;
                if (total < count) cameShort_ = true;
            }
        }
    }

    // AFCFileRefWrite of the whole `count`; true on success.
    bool Write(const std::uint8_t* buffer, std::uint32_t count) {
        return link_.Table(kWriteNeeds).lpfAFCFileRefWrite(link_.connection(), reference_, buffer, count) == 0;
    }

    // Moves to `offset` from the start of the file.
    bool Seek(std::uint64_t offset) {
        return link_.Table(kSeekNeeds).lpfAFCFileRefSeek(link_.connection(), reference_, offset, 0) == 0;
    }

    // Closes now, once; false when AFCFileRefClose failed, true when it
    // succeeded or the file was closed already.
    bool Close() {
        if (!std::exchange(open_, false)) return true;
        return link_.Table(kCloseNeeds).lpfAFCFileRefClose(link_.connection(), reference_) == 0;
    }

private:
    static void NoteSizeMismatch(const char* what) {
        reasons::Note(FailureReason::SizeMismatch);
        reasons::Current().systemMessage = what;
    }

    const DeviceLink& link_;
    afc_file_ref reference_ = 0;
    bool open_ = false;
    bool cameShort_ = false;  // a read delivered less than asked before the end
};

}  // namespace Velkaro

// Directory listing with subdirectories marked by a trailing "*", and the
// entries of a directory with their records.
#include <exception>
#include <optional>
#include <string>

#include "filesystem/DeviceFiles.h"
#include "filesystem/DeviceHandles.h"
#include "support/Reasons.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {

std::optional<std::vector<std::string>> CVelkaro::GetDirectoryListing(std::string dir, std::int32_t types) {
    reasons::OperationScope scope(_failures, "GetDirectoryListing", dir);
    try {
        return scope.Done(ListDirectory(dir, types));
    } catch (...) {
        reasons::NoteException(std::current_exception());
        return scope.Done(std::optional<std::vector<std::string>>());
    }
}

std::optional<std::vector<std::string>> CVelkaro::ListDirectory(std::string dir, std::int32_t types) {
    DeviceLink link(DeviceDirectory::kOpenNeeds | DeviceDirectory::kNextNeeds);
    if (!link) return std::nullopt;

    std::size_t first = dir.find_first_not_of('*');
    dir = first == std::string::npos ? std::string() : dir.substr(first, dir.find_last_not_of('*') - first + 1);

    DeviceDirectory directory(link);
    if (!directory.Open(dir.c_str())) return std::nullopt;

    std::vector<std::string> names;
    std::string probe = dir + "/";
    const std::size_t prefix = probe.size();
    const char* raw = nullptr;
    while (directory.Next(raw)) {
        std::string name(raw);
        if (name == "." || name == "..") continue;

        // One open per entry tells a directory from a file; nothing is cached.
        probe.resize(prefix);
        probe += name;
        // A file fails the probe: that is the answer, and its status stays
        // pending without harm, as whatever fails the listing notes its own.
        DeviceDirectory entry(link);
        if (entry.Open(probe.c_str())) name += '*';

        bool marked = !name.empty() && name.back() == '*';
        if ((types == 1 && marked) || (types == 2 && !marked)) continue;
        names.push_back(std::move(name));
    }
    // A failed read would pass a truncated listing off as whole.
    if (directory.failed()) return std::nullopt;
    return names;
}

std::optional<std::vector<SDirectoryEntry>> CVelkaro::GetDirectoryEntries(const std::string& dir) {
    reasons::OperationScope scope(_failures, "GetDirectoryEntries", dir);
    return scope.Done(ListEntries(dir));
}

std::optional<std::vector<SDirectoryEntry>> CVelkaro::ListEntries(const std::string& dir) {
    try {
        std::vector<SDirectoryEntry> entries;
        std::optional<std::string> unreadable;
        const bool listed = VisitEntries(dir, [&](const std::string& name, const SFileInfo* info) {
            // An entry that cannot be described fails the whole, rather than
            // vanish from it.
            if (!info) {
                unreadable = name;
                return false;
            }
            entries.push_back(SDirectoryEntry{name, *info});
            return true;
        });
        if (!listed) return std::nullopt;
        if (unreadable) {
            // Why its query failed, if it did; else the record said too little.
            if (!reasons::Current().set) {
                reasons::Note(FailureReason::Unspecified);
                reasons::Current().systemMessage = "the device did not say what the entry is";
            }
            reasons::Current().path = (dir.empty() || dir.back() != '/' ? dir + "/" : dir) + *unreadable;
            return std::nullopt;
        }
        return entries;
    } catch (...) {
        reasons::NoteException(std::current_exception());
        return std::nullopt;
    }
}

bool CVelkaro::ForEachDirectoryEntry(const std::string& dir, const DirectoryEntryVisitor& each) {
    reasons::OperationScope scope(_failures, "ForEachDirectoryEntry", dir);
    if (!each) {
        reasons::Note(FailureReason::Unspecified);
        reasons::Current().systemMessage = "no visitor";
        return scope.Done(false);
    }
    // The host's exception passes through; the library's own end in false.
    std::exception_ptr fromHost;
    bool listed = false;
    try {
        listed = VisitEntries(dir, [&](const std::string& name, const SFileInfo* info) {
            try {
                return each(name, info);
            } catch (...) {
                fromHost = std::current_exception();
                return false;
            }
        });
    } catch (...) {
        reasons::NoteException(std::current_exception());
        listed = false;
    }
    if (fromHost) std::rethrow_exception(fromHost);
    return scope.Done(listed);
}

// One information query per entry, each handed over as it comes; false when
// the listing itself fails. A name's record that cannot be read is handed
// over as null, its reason left aside.
bool CVelkaro::VisitEntries(const std::string& dir, const DirectoryEntryVisitor& each) {
    DeviceLink link(DeviceDirectory::kOpenNeeds | DeviceDirectory::kNextNeeds | device::kReadFileInfoNeeds);
    if (!link) return false;
    DeviceDirectory directory(link);
    if (!directory.Open(dir.c_str())) return false;

    std::string path = dir.empty() || dir.back() != '/' ? dir + "/" : dir;
    const std::size_t prefix = path.size();
    const char* raw = nullptr;
    while (directory.Next(raw)) {
        std::string name(raw);
        if (name == "." || name == "..") continue;
        path.resize(prefix);
        path += name;
        // A record that cannot be read leaves its reason pending: the whole
        // listing did not fail for it, and a later failure tells its own.
        std::optional<device::FileInfo> info = device::ReadFileInfo(link, path);
        std::optional<SFileInfo> record = info ? device::Describe(*info) : std::nullopt;
        if (!each(name, record ? &*record : nullptr)) return true;
        if (link.CloseDownRequested()) {
            reasons::Note(FailureReason::Cancelled);
            return false;
        }
    }
    // A failed read would pass a truncated listing off as whole.
    return !directory.failed();
}

}  // namespace Velkaro

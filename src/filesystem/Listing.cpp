// Directory listing with subdirectories marked by a trailing "*", and the
// entries of a directory with their records.
#include "filesystem/DeviceFiles.h"
#include "filesystem/DeviceHandles.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {

std::optional<std::vector<std::string>> CVelkaro::GetDirectoryListing(std::string dir, std::int32_t types) {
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
    try {
        DeviceLink link(DeviceDirectory::kOpenNeeds | DeviceDirectory::kNextNeeds | device::kReadFileInfoNeeds);
        if (!link) return std::nullopt;
        DeviceDirectory directory(link);
        if (!directory.Open(dir.c_str())) return std::nullopt;

        std::vector<SDirectoryEntry> entries;
        std::string path = dir.empty() || dir.back() != '/' ? dir + "/" : dir;
        const std::size_t prefix = path.size();
        const char* raw = nullptr;
        while (directory.Next(raw)) {
            std::string name(raw);
            if (name == "." || name == "..") continue;
            path.resize(prefix);
            path += name;
            // One query per entry; an entry that cannot be described fails
            // the whole, rather than vanish from it.
            std::optional<device::FileInfo> info = device::ReadFileInfo(link, path);
            std::optional<SFileInfo> record = info ? device::Describe(*info) : std::nullopt;
            if (!record) return std::nullopt;
            entries.push_back(SDirectoryEntry{std::move(name), std::move(*record)});
        }
        if (directory.failed()) return std::nullopt;
        return entries;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace Velkaro

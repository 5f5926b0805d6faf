// Directory listing with subdirectories marked by a trailing "*".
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

}  // namespace Velkaro

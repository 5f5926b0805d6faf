#include "Entries.h"

#include <set>

#include "Names.h"

namespace velkaro_cli {

std::optional<std::vector<Entry>> ReadEntries(Velkaro::CVelkaro& velkaro, const std::string& dir) {
    if (std::optional<std::vector<Velkaro::SDirectoryEntry>> entries = velkaro.GetDirectoryEntries(dir)) {
        std::vector<Entry> out;
        out.reserve(entries->size());
        for (Velkaro::SDirectoryEntry& entry : *entries) out.push_back({std::move(entry.Name), std::move(entry.Info)});
        return out;
    }
    // Some record could not be read: the names alone, and a record for each
    // one that has it. The listing marks directories with a trailing "*",
    // which a file's own name may also end in; the record decides.
    std::optional<std::vector<std::string>> names = velkaro.GetDirectoryListing(dir, 0);
    if (!names) return std::nullopt;
    std::vector<Entry> out;
    std::set<std::string> seen;
    for (const std::string& marked : *names) {
        std::vector<std::string> readings;
        if (!marked.empty() && marked.back() == '*') readings.push_back(marked.substr(0, marked.size() - 1));
        readings.push_back(marked);
        Entry entry{readings.front(), std::nullopt};
        for (const std::string& name : readings) {
            if (seen.count(name)) continue;
            std::optional<Velkaro::SFileInfo> info = velkaro.Stat(JoinDevicePath(dir, name));
            // The name without its mark must be a directory to be the one meant.
            bool stripped = name.size() < marked.size();
            if (!info || (stripped && info->Kind != Velkaro::EntryKind::Directory)) continue;
            entry = {name, info};
            break;
        }
        seen.insert(entry.name);
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace velkaro_cli

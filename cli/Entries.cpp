#include "Entries.h"

#include <set>

#include "Names.h"

namespace velkaro_cli {

std::optional<Entries> ReadEntries(Velkaro::CVelkaro& velkaro, const std::string& dir) {
    if (std::optional<std::vector<Velkaro::SDirectoryEntry>> entries = velkaro.GetDirectoryEntries(dir))
        return Entries(std::move(*entries));
    // Some record could not be read: the names alone, and a record for each
    // one that has it. The listing marks directories with a trailing "*",
    // which a file's own name may also end in; the record decides.
    std::optional<std::vector<std::string>> names = velkaro.GetDirectoryListing(dir, 0);
    if (!names) return std::nullopt;
    std::vector<Velkaro::SDirectoryEntry> out;
    std::vector<bool> unknown;
    std::set<std::string> seen;
    for (const std::string& marked : *names) {
        std::vector<std::string> readings;
        if (!marked.empty() && marked.back() == '*') readings.push_back(marked.substr(0, marked.size() - 1));
        readings.push_back(marked);
        Velkaro::SDirectoryEntry entry{readings.front(), {}};
        bool known = false;
        for (const std::string& name : readings) {
            if (seen.count(name)) continue;
            std::optional<Velkaro::SFileInfo> info = velkaro.Stat(JoinDevicePath(dir, name));
            // The name without its mark must be a directory to be the one meant.
            bool stripped = name.size() < marked.size();
            if (!info || (stripped && info->Kind != Velkaro::EntryKind::Directory)) continue;
            entry = {name, *info};
            known = true;
            break;
        }
        seen.insert(entry.Name);
        out.push_back(std::move(entry));
        unknown.push_back(!known);
    }
    return Entries(std::move(out), std::move(unknown));
}

}  // namespace velkaro_cli

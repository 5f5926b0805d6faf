// A device directory's entries with what the device tells of each, for the
// commands that walk trees.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <velkaro/Velkaro.h>

namespace velkaro_cli {

struct Entry {
    std::string name;
    std::optional<Velkaro::SFileInfo> info;  // absent when the device does not say what it is
};

// The entries of `dir`, in the device's order; absent when it cannot be
// listed. One entry whose record cannot be read does not cost the others:
// it comes back without its record.
std::optional<std::vector<Entry>> ReadEntries(Velkaro::CVelkaro& velkaro, const std::string& dir);

}  // namespace velkaro_cli

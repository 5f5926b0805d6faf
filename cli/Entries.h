// A device directory's entries with what the device tells of each, for the
// commands that walk trees.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <velkaro/Velkaro.h>

namespace velkaro_cli {

// One entry as the commands see it, a view into its Entries.
struct Entry {
    const std::string& name;
    const Velkaro::SFileInfo* info;  // null when the device does not say what it is
};

// The entries of a directory, held once: as the library listed them, with
// the ones whose record could not be read marked.
class Entries {
public:
    class Iterator {
    public:
        Iterator(const Entries& of, std::size_t at) : of_(&of), at_(at) {}
        Entry operator*() const { return of_->At(at_); }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        const Entries* of_;
        std::size_t at_;
    };

    explicit Entries(std::vector<Velkaro::SDirectoryEntry> read, std::vector<bool> unknown = {})
        : read_(std::move(read)), unknown_(std::move(unknown)) {}

    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, read_.size()); }
    std::size_t size() const { return read_.size(); }
    Entry At(std::size_t at) const {
        const bool known = unknown_.empty() || !unknown_[at];
        return {read_[at].Name, known ? &read_[at].Info : nullptr};
    }

private:
    std::vector<Velkaro::SDirectoryEntry> read_;
    std::vector<bool> unknown_;  // empty when every record was read
};

// The entries of `dir`, in the device's order; absent when it cannot be
// listed. One entry whose record cannot be read does not cost the others:
// it comes back without its record.
std::optional<Entries> ReadEntries(Velkaro::CVelkaro& velkaro, const std::string& dir);

}  // namespace velkaro_cli

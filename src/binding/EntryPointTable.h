// The entry-point table, and names for its entries so that a guard or an
// operation can say which of them it calls; all expanded from the one list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>

#include "binding/DeviceLibrary.h"

namespace Velkaro {

// One value per entry point, in lookup order.
enum class Entry : std::uint8_t {
#define VELKARO_ENTRY(result, name, params) name,
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
};

inline constexpr const char* kEntryPointNames[] = {
#define VELKARO_ENTRY(result, name, params) #name,
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
};

// A set of entry points: what a call, a helper or a whole operation needs.
class EntrySet {
public:
    constexpr EntrySet() = default;
    constexpr EntrySet(std::initializer_list<Entry> entries) {
        for (Entry entry : entries) bits_ |= Bit(entry);
    }
    friend constexpr EntrySet operator|(EntrySet a, EntrySet b) {
        EntrySet both;
        both.bits_ = a.bits_ | b.bits_;
        return both;
    }
    constexpr bool Contains(Entry entry) const { return (bits_ & Bit(entry)) != 0; }
    constexpr bool Includes(EntrySet other) const { return (other.bits_ & ~bits_) == 0; }

private:
    static_assert(std::size(kEntryPointNames) <= 64);
    static constexpr std::uint64_t Bit(Entry entry) { return std::uint64_t{1} << static_cast<unsigned>(entry); }
    std::uint64_t bits_ = 0;
};

// One field per entry point, `lpf` + its name, in lookup order.
struct EntryPointTable {
#define VELKARO_ENTRY(result, name, params) name##Fn lpf##name = nullptr;
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY

    // True when every entry point in `needs` was resolved.
    bool Resolves(EntrySet needs) const {
#define VELKARO_ENTRY(result, name, params) \
    if (needs.Contains(Entry::name) && lpf##name == nullptr) return false;
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
        return true;
    }

    // The first entry point in `needs`, in lookup order, that was not resolved.
    std::optional<Entry> FirstMissing(EntrySet needs) const {
#define VELKARO_ENTRY(result, name, params) \
    if (needs.Contains(Entry::name) && lpf##name == nullptr) return Entry::name;
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
        return std::nullopt;
    }
};

}  // namespace Velkaro

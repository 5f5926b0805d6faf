/*
 * Keeps the one State that the entry points share and carries each Call through it. Constructing a
 * Call takes the state's mutex to count it, settle its fault and read the delay, then sleeps with
 * that mutex released; Finish takes it again to store the record. The functions ending in Locked
 * take no lock themselves, so their caller must hold the mutex. Handles are numbers: DecodeHandle
 * turns one back into an id, which is then looked up in the tables.
 */
#include "SimState.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "SimEnvironment.h"

namespace velkaro_sim {

std::optional<Entry> EntryNamed(std::string_view name) {
    for (std::size_t i = 0; i < kEntryCount; ++i) {
        // The index is the enum value because the names and Entry are expanded from the same list
        // in the same order.
        if (name == kEntryNames[i]) return static_cast<Entry>(i);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> DecodeHandle(const void* handle, HandleKind kind) {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value < kHandleBase) return std::nullopt;
    value -= kHandleBase;
    // Connection 3 is 0x5100000034: less the base it is 0x34, whose low four bits are the kind, 4,
    // and whose rest is the id, 3. Only the form is checked; whether the id exists is for the
    // table to say.
    if ((value & 0xF) != static_cast<std::uintptr_t>(kind)) return std::nullopt;
    return static_cast<std::uint64_t>(value >> 4);
}

// With nth 0 every call fails, with nth 3 the third only, and with sticky the third and all later
// ones. Calls made while disarmed are not counted.
bool Fault::Hit() {
    if (!armed) return false;
    ++seen;
    return nth == 0 || seen == nth || (sticky && seen > nth);
}

State& Sim() {
    static State* state = [] {
        // The call log starts off (see Knobs): a host such as the command-line
        // one never reads it.
        return new State;
    }();
    return *state;
}

std::string RootLocked(State& state) {
    std::string root;
    CopyRootLocked(state, root);
    return root;
}

void CopyRootLocked(State& state, std::string& into) {
    // A root set by the control call wins even when it is empty, and then no warning is given.
    if (state.root) {
        into.assign(*state.root);
        return;
    }
    // Read at each use so that a host may set the variable after loading us.
    const char* fromEnvironment = std::getenv("VELKARO_SIM_ROOT");
    if (!fromEnvironment || !*fromEnvironment) {
        WarnNoRoot();
        into.clear();
        return;
    }
    into.assign(fromEnvironment);
}

std::uint32_t ConnectionLocked(State& state, afc_connection* connection, std::uint64_t& id) {
    auto decoded = DecodeHandle(connection, HandleKind::Connection);
    if (!decoded) return status::kNotConnected;
    auto found = state.connections.find(*decoded);
    if (found == state.connections.end()) return status::kNotConnected;
    if (found->second) {
        ++state.usesAfterClose;
        return status::kNotConnected;
    }
    id = *decoded;
    return status::kOk;
}

void CopyText(char* out, std::size_t capacity, std::string_view text) {
    // Capacity must be at least 1, or the subtraction wraps. With 8, a text of 10 bytes is cut to
    // 7 and the terminator; the cut may split a UTF-8 character.
    std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool ReachesDevice(Entry entry) {
    switch (entry) {
        case Entry::AFCFileRefOpen:
        case Entry::AFCFileRefRead:
        case Entry::AFCFileRefWrite:
        case Entry::AFCFileRefSeek:
        case Entry::AFCFileRefClose:
        case Entry::AFCFileInfoOpen:
        case Entry::AFCDeviceInfoOpen:
        case Entry::AFCDirectoryOpen:
        case Entry::AFCDirectoryCreate:
        case Entry::AFCRemovePath:
        case Entry::AFCRenamePath:
            return true;
        // An entry point added to the list gets no delay until it is named above.
        default:
            return false;
    }
}

Call::Call(Entry entry) noexcept {
    auto index = static_cast<std::size_t>(entry);
    State& state = Sim();
    std::uint32_t delay = 0;
    {
        std::lock_guard lock(state.mutex);
        logging_ = state.knobs.logging;
        if (logging_) {
            record_ = VelkaroSimCall{};
            CopyText(record_.entry, sizeof record_.entry, kEntryNames[index]);
        }
        ++state.calls[index];
        // Both knobs count this call, each from the moment it was set.
        velkaro_sim::Fault& own = state.knobs.entryFaults[index];
        bool ownHit = own.Hit();
        bool anyHit = state.knobs.anyCall.Hit();
        // When both hit, the entry's own status is the one reported.
        if (ownHit) {
            fault_ = own.status;
        } else if (anyHit) {
            fault_ = state.knobs.anyCall.status;
        }
        if (ReachesDevice(entry)) delay = state.knobs.callDelayMicros;
    }
    if (delay > 0) {
        // Outside the state's mutex, so that the control calls stay prompt.
        std::lock_guard wire(state.wire);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    }
}

void Call::Path(const char* path) noexcept {
    if (logging_ && path) CopyText(record_.path, sizeof record_.path, path);
}

void Call::Rename(const char* from, const char* to) noexcept {
    if (!logging_) return;
    // Joining allocates and may throw, which would end the process in a noexcept function; the
    // record then just has an empty path.
    try {
        std::string both = from ? from : "";
        both += '\n';
        both += to ? to : "";
        CopyText(record_.path, sizeof record_.path, both);
    } catch (...) {
        record_.path[0] = '\0';
    }
}

void Call::Finish(std::uint32_t result) noexcept {
    if (!logging_) return;
    record_.result = result;
    State& state = Sim();
    std::lock_guard lock(state.mutex);
    try {
        // Dropping the oldest before adding keeps the log within its capacity.
        if (state.log.size() >= kLogCapacity) state.log.pop_front();
        state.log.push_back(record_);
    } catch (...) {
        // Out of memory: the call itself has already happened; lose only its record.
    }
}

}  // namespace velkaro_sim

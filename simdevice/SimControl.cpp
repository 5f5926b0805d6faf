// The control calls behind VelkaroSim_Control: knobs, the call log and counters.
#include "SimControl.h"

#include <algorithm>
#include <numeric>
#include <type_traits>

#include "SimExport.h"
#include "SimState.h"

namespace velkaro_sim {
namespace {
using Lock = std::lock_guard<std::mutex>;

// A zero status would make a "failing" call look successful with nothing done.
std::uint32_t FailureStatus(std::uint32_t status) { return status ? status : status::kFailed; }

// A zero status is replaced before it is stored: Armed(2, 0, 1) gives an armed fault with nth 2,
// status kFailed and sticky true.
Fault Armed(std::uint32_t nth, std::uint32_t status, int sticky) {
    Fault fault;
    fault.armed = true;
    fault.nth = nth;
    fault.status = FailureStatus(status);
    fault.sticky = sticky != 0;
    return fault;
}

// Null and "" stay distinct: null becomes an absent value, "" a present but empty one.
// AFCKeyValueRead hands the first back as a null pointer and the second as an empty string.
Text Optional(const char* text) { return text ? Text(text) : std::nullopt; }

// A dictionary given as two arrays: absent for null arrays, empty for count 0.
std::optional<std::vector<Pair>> OptionalPairs(const char* const* keys, const char* const* values, std::size_t count) {
    // One null array is enough to mean absent, even if the other is given.
    if (!keys || !values) return std::nullopt;
    std::vector<Pair> pairs;
    // Both arrays must have at least count elements. A null element is allowed and makes just that
    // key or value absent.
    for (std::size_t i = 0; i < count; ++i) pairs.emplace_back(Optional(keys[i]), Optional(values[i]));
    return pairs;
}

// Control calls promise not to throw through the C boundary.
template <typename Body>
void Guarded(Body&& body) noexcept {
    // An exception ends here and the caller is not told. The setters that build a value do so
    // before they touch the knob, so a failed allocation leaves the old setting in place.
    try {
        body();
    } catch (...) {
    }
}

}  // namespace

namespace control {

// Declared from the list, so that a definition of another shape fails the build.
#define VELKARO_SIM_CONTROL(result, name, params) result name params noexcept;
#include "SimControl.inc"
#undef VELKARO_SIM_CONTROL

void SetRoot(const char* hostFolder) noexcept {
    Guarded([&] {
        State& state = Sim();
        Lock lock(state.mutex);
        // An empty folder name unsets the root just as null does.
        state.root = hostFolder && *hostFolder ? Text(hostFolder) : std::nullopt;
    });
}

void Reset() noexcept {
    Guarded([&] {
        State& state = Sim();
        Lock lock(state.mutex);
        // Only knobs, log, call counts and the use-after-close count start over. The root, the
        // open handles and connections, the id counter and the notification counters are kept, so
        // OpenHandles still reports what an earlier run left open.
        state.knobs = Knobs{};
        state.log.clear();
        state.calls.fill(0);
        state.usesAfterClose = 0;
    });
}

void SetPaired(int paired) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.paired = paired != 0;
}

// The flag is read once, when a callback is subscribed. Setting it later does not deliver a device
// to a subscription made while it was off.
void SetAttached(int attached) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.attached = attached != 0;
}

void FailStep(int step, int fail) noexcept {
    // A step outside the table is ignored. The bound comes from a default Knobs object, so the
    // shared state need not be locked for the check.
    if (step < 0 || static_cast<std::size_t>(step) >= Knobs{}.failSteps.size()) return;
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.failSteps[static_cast<std::size_t>(step)] = fail != 0;
}

void FailEntry(const char* entry, std::uint32_t nth, std::uint32_t status, int sticky) noexcept {
    if (!entry) return;
    // An unknown entry name arms nothing, and the caller gets no sign of it.
    auto which = EntryNamed(entry);
    if (!which) return;
    State& state = Sim();
    Lock lock(state.mutex);
    // Arming an entry again replaces its earlier fault whole; faults for one entry do not add up.
    state.knobs.entryFaults[static_cast<std::size_t>(*which)] = Armed(nth, status, sticky);
}

void FailAnyCall(std::uint32_t nth, std::uint32_t status, int sticky) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    // This slot is separate from the per-entry ones, so both kinds can be armed at once, and
    // ClearFaults empties both.
    state.knobs.anyCall = Armed(nth, status, sticky);
}

void ClearFaults() noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.entryFaults.fill(Fault{});
    state.knobs.anyCall = Fault{};
    state.knobs.failSteps.fill(false);
}

// Zero means no cap. With a cap of 4096, a read of 65536 asks the host for 4096 bytes, while a
// read of 100 still asks for 100.
void SetReadCap(std::uint32_t maxBytes) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.readCap = maxBytes;
}

void SetReadDelayMicros(std::uint32_t micros) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.readDelayMicros = micros;
}

void SetWriteDelayMicros(std::uint32_t micros) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.writeDelayMicros = micros;
}

void SetCallDelayMicros(std::uint32_t micros) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.callDelayMicros = micros;
}

void SetDeviceInfo(const char* const* keys, const char* const* values, std::size_t count) noexcept {
    Guarded([&] {
        // Null arrays restore the computed dictionary; count 0 with arrays is an empty one.
        std::optional<std::vector<Pair>> raw = OptionalPairs(keys, values, count);
        State& state = Sim();
        Lock lock(state.mutex);
        state.knobs.deviceInfo = std::move(raw);
    });
}

void SetRawSize(const char* value) noexcept {
    Guarded([&] {
        Text raw = Optional(value);
        State& state = Sim();
        Lock lock(state.mutex);
        // The flag is needed because null is itself a setting: SetRawSize(nullptr) means "set, but
        // absent", while ClearRawSize means "not set".
        state.knobs.rawSizeSet = true;
        state.knobs.rawSize = std::move(raw);
    });
}

void ClearRawSize() noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.rawSizeSet = false;
    state.knobs.rawSize.reset();
}

void SetRawListing(const char* const* names, std::size_t count) noexcept {
    Guarded([&] {
        std::optional<std::vector<Text>> raw;
        // A null array restores the real listing; count 0 with an array lists nothing.
        if (names) {
            raw.emplace();
            // A null name is kept as an absent entry and is not skipped.
            for (std::size_t i = 0; i < count; ++i) raw->push_back(Optional(names[i]));
        }
        State& state = Sim();
        Lock lock(state.mutex);
        state.knobs.rawListing = std::move(raw);
    });
}

// Zero turns this off. A directory copies the value when it is opened, so a change affects only
// directories opened later.
void SetEndlessListing(std::uint32_t nameBytes) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.endlessNameBytes = nameBytes;
}

// A dictionary copies this flag when it is created; those already open keep theirs.
void SetEndlessDictionary(int on) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.endlessDictionary = on != 0;
}

void SetRawFileInfo(const char* devicePath, const char* const* keys, const char* const* values,
                    std::size_t count) noexcept {
    if (!devicePath) return;
    Guarded([&] {
        std::optional<std::vector<Pair>> raw = OptionalPairs(keys, values, count);
        State& state = Sim();
        Lock lock(state.mutex);
        if (raw) {
            // The key is the path exactly as given, with no normalizing here, and a second call
            // for the same path replaces the first.
            state.knobs.rawFileInfo.insert_or_assign(devicePath, std::move(*raw));
        } else {
            state.knobs.rawFileInfo.erase(std::string(devicePath));
        }
    });
}

void SetLogging(int on) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.logging = on != 0;
}

std::size_t CallLog(VelkaroSimCall* out, std::size_t capacity) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    // Copies the oldest entries that fit but returns the full count: with 25 calls logged and a
    // capacity of 10, the first 10 are copied and 25 is returned. A null out just asks for the
    // count.
    if (out) std::copy_n(state.log.begin(), std::min(capacity, state.log.size()), out);
    return state.log.size();
}

// Unlike Reset, this keeps the knobs and the use-after-close count.
void ClearLog() noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    state.log.clear();
    state.calls.fill(0);
}

std::size_t CallCount(const char* entry) noexcept {
    State& state = Sim();
    // Null asks for the total over the entries. An unknown name gives 0, the same answer as a
    // known entry that was not called.
    if (!entry) {
        Lock lock(state.mutex);
        return std::accumulate(state.calls.begin(), state.calls.end(), std::size_t{0});
    }
    auto which = EntryNamed(entry);
    if (!which) return 0;
    Lock lock(state.mutex);
    return state.calls[static_cast<std::size_t>(*which)];
}

std::size_t OpenHandles(int kind) noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    switch (kind) {
        case VelkaroSimAnyHandle:
            // Connections and notification subscriptions are not part of this sum.
            return state.files.size() + state.directories.size() + state.dictionaries.size();
        case VelkaroSimFileHandle:
            return state.files.size();
        case VelkaroSimDirectoryHandle:
            return state.directories.size();
        case VelkaroSimDictionaryHandle:
            return state.dictionaries.size();
        default:
            return 0;
    }
}

std::size_t UsesAfterClose() noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    return state.usesAfterClose;
}

// Counted before the callback starts, whereas NotificationsReturned counts after it ends. The
// difference is the number of callbacks still running; neither count is cleared by Reset.
std::size_t NotificationsDelivered() noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    return state.notificationsDelivered;
}

std::size_t NotificationsReturned() noexcept {
    State& state = Sim();
    Lock lock(state.mutex);
    return state.notificationsReturned;
}

}  // namespace control

// Constant-initialized: the environment knobs use it while the module loads.
constinit const VelkaroSimControl kControl = {
#define VELKARO_SIM_CONTROL(result, name, params) &control::name,
#include "SimControl.inc"
#undef VELKARO_SIM_CONTROL
};

}  // namespace velkaro_sim

// The one control export.
extern "C" VELKARO_SIM_EXPORT const VelkaroSimControl* VelkaroSim_Control(std::uint32_t version) {
    return version == kVelkaroSimControlVersion ? &velkaro_sim::kControl : nullptr;
}
// Clients call the looked-up symbol through this pointer type, so a changed signature has to stop
// the build.
static_assert(std::is_same_v<decltype(&VelkaroSim_Control), VelkaroSimControlFn>);

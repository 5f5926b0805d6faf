// The VelkaroSim_* control exports: knobs, the call log and counters.
#include "SimControl.h"

#include <algorithm>
#include <numeric>

#include "SimState.h"

using namespace velkaro_sim;

namespace {
using Lock = std::lock_guard<std::mutex>;

// A zero status would make a "failing" call look successful with nothing done.
std::uint32_t FailureStatus(std::uint32_t status) { return status ? status : status::kFailed; }

Fault Armed(std::uint32_t nth, std::uint32_t status, int sticky) {
    Fault fault;
    fault.armed = true;
    fault.nth = nth;
    fault.status = FailureStatus(status);
    fault.sticky = sticky != 0;
    return fault;
}

Text Optional(const char* text) { return text ? Text(text) : std::nullopt; }

// Control calls promise not to throw through the C boundary.
template <typename Body>
void Guarded(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace

extern "C" {

void VelkaroSim_SetRoot(const char* hostFolder) {
    Guarded([&] {
        State& state = Sim();
        Lock lock(state.mutex);
        state.root = hostFolder && *hostFolder ? Text(hostFolder) : std::nullopt;
    });
}

void VelkaroSim_Reset(void) {
    Guarded([&] {
        State& state = Sim();
        Lock lock(state.mutex);
        state.knobs = Knobs{};
        state.log.clear();
        state.calls.fill(0);
        state.usesAfterClose = 0;
    });
}

void VelkaroSim_SetPaired(int paired) {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.paired = paired != 0;
}

void VelkaroSim_SetAttached(int attached) {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.attached = attached != 0;
}

void VelkaroSim_FailStep(int step, int fail) {
    if (step < 0 || static_cast<std::size_t>(step) >= Knobs{}.failSteps.size()) return;
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.failSteps[static_cast<std::size_t>(step)] = fail != 0;
}

void VelkaroSim_FailEntry(const char* entry, std::uint32_t nth, std::uint32_t status, int sticky) {
    if (!entry) return;
    auto which = EntryNamed(entry);
    if (!which) return;
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.entryFaults[static_cast<std::size_t>(*which)] = Armed(nth, status, sticky);
}

void VelkaroSim_FailAnyCall(std::uint32_t nth, std::uint32_t status, int sticky) {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.anyCall = Armed(nth, status, sticky);
}

void VelkaroSim_ClearFaults(void) {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.entryFaults.fill(Fault{});
    state.knobs.anyCall = Fault{};
    state.knobs.failSteps.fill(false);
}

void VelkaroSim_SetReadCap(std::uint32_t maxBytes) {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.readCap = maxBytes;
}

void VelkaroSim_SetReadDelayMicros(std::uint32_t micros) {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.readDelayMicros = micros;
}

void VelkaroSim_SetWriteDelayMicros(std::uint32_t micros) {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.writeDelayMicros = micros;
}

void VelkaroSim_SetDeviceInfo(const char* const* keys, const char* const* values, std::size_t count) {
    Guarded([&] {
        std::optional<std::vector<Pair>> raw;
        // Null arrays restore the computed dictionary; count 0 with arrays is an empty one.
        if (keys && values) {
            raw.emplace();
            for (std::size_t i = 0; i < count; ++i) raw->emplace_back(Optional(keys[i]), Optional(values[i]));
        }
        State& state = Sim();
        Lock lock(state.mutex);
        state.knobs.deviceInfo = std::move(raw);
    });
}

void VelkaroSim_SetRawSize(const char* value) {
    Guarded([&] {
        Text raw = Optional(value);
        State& state = Sim();
        Lock lock(state.mutex);
        state.knobs.rawSizeSet = true;
        state.knobs.rawSize = std::move(raw);
    });
}

void VelkaroSim_ClearRawSize(void) {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.rawSizeSet = false;
    state.knobs.rawSize.reset();
}

void VelkaroSim_SetRawListing(const char* const* names, std::size_t count) {
    Guarded([&] {
        std::optional<std::vector<Text>> raw;
        // A null array restores the real listing; count 0 with an array lists nothing.
        if (names) {
            raw.emplace();
            for (std::size_t i = 0; i < count; ++i) raw->push_back(Optional(names[i]));
        }
        State& state = Sim();
        Lock lock(state.mutex);
        state.knobs.rawListing = std::move(raw);
    });
}

void VelkaroSim_SetLogging(int on) {
    State& state = Sim();
    Lock lock(state.mutex);
    state.knobs.logging = on != 0;
}

std::size_t VelkaroSim_CallLog(VelkaroSimCall* out, std::size_t capacity) {
    State& state = Sim();
    Lock lock(state.mutex);
    if (out) std::copy_n(state.log.begin(), std::min(capacity, state.log.size()), out);
    return state.log.size();
}

void VelkaroSim_ClearLog(void) {
    State& state = Sim();
    Lock lock(state.mutex);
    state.log.clear();
    state.calls.fill(0);
}

std::size_t VelkaroSim_CallCount(const char* entry) {
    State& state = Sim();
    if (!entry) {
        Lock lock(state.mutex);
        return std::accumulate(state.calls.begin(), state.calls.end(), std::size_t{0});
    }
    auto which = EntryNamed(entry);
    if (!which) return 0;
    Lock lock(state.mutex);
    return state.calls[static_cast<std::size_t>(*which)];
}

std::size_t VelkaroSim_OpenHandles(int kind) {
    State& state = Sim();
    Lock lock(state.mutex);
    switch (kind) {
        case VelkaroSimAnyHandle:
            return state.files.size() + state.directories.size() + state.dictionaries.size();
        case VelkaroSimFileHandle: return state.files.size();
        case VelkaroSimDirectoryHandle: return state.directories.size();
        case VelkaroSimDictionaryHandle: return state.dictionaries.size();
        default: return 0;
    }
}

std::size_t VelkaroSim_UsesAfterClose(void) {
    State& state = Sim();
    Lock lock(state.mutex);
    return state.usesAfterClose;
}

std::size_t VelkaroSim_NotificationsDelivered(void) {
    State& state = Sim();
    Lock lock(state.mutex);
    return state.notificationsDelivered;
}

}  // extern "C"

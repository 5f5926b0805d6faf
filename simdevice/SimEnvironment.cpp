// Knobs from the environment, read once when the library is loaded, for hosts
// that cannot reach the control calls (a test driving the command-line host
// as a separate process):
//   VELKARO_SIM_FAIL=Entry:nth[+][:status][,...]  fail the nth call of Entry
//                       (0: every call; "+": that one and every later one)
//   VELKARO_SIM_READ_DELAY_US=N   sleep N microseconds in every AFCFileRefRead
//   VELKARO_SIM_WRITE_DELAY_US=N  sleep N microseconds in every AFCFileRefWrite
//   VELKARO_SIM_CALL_DELAY_US=N   a round trip of N microseconds in every call
//                       that would reach the device
//   VELKARO_SIM_COUNTS=FILE       at each connection close, write to FILE
//                       "Entry count" for each entry point called, then
//                       "device count", the calls that would reach the device
//   VELKARO_SIM_READ_CAP=N        at most N bytes per AFCFileRefRead
//   VELKARO_SIM_LISTING=a,b,...   every directory lists these names
//   VELKARO_SIM_DETACHED=1        no device is ever reported
// A value that does not parse is reported on standard error and ignored.
// VELKARO_SIM_ROOT, the folder served as the device, is read at each use
// instead (SimState.cpp), so a host may set it after loading the library.
#include "SimEnvironment.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "SimState.h"

namespace velkaro_sim {
namespace {

void Complain(const char* variable, std::string_view value) {
    std::fprintf(stderr, "velkaro-simdevice: ignoring %s=%.*s\n", variable, static_cast<int>(value.size()),
                 value.data());
}

bool ParseNumber(std::string_view text, std::uint32_t& out) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, out);
    return error == std::errc() && stop == end && !text.empty();
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t cut = text.find(separator);
        parts.push_back(text.substr(0, cut));
        if (cut == std::string_view::npos) return parts;
        text.remove_prefix(cut + 1);
    }
}

// "Entry:nth[+][:status]"
bool ApplyFault(std::string_view fault) {
    std::vector<std::string_view> fields = Split(fault, ':');
    if (fields.size() < 2 || fields.size() > 3 || fields[0].empty()) return false;
    std::string_view nthText = fields[1];
    bool sticky = !nthText.empty() && nthText.back() == '+';
    if (sticky) nthText.remove_suffix(1);
    std::uint32_t nth = 0;
    std::uint32_t status = 1;
    if (!ParseNumber(nthText, nth)) return false;
    if (fields.size() == 3 && (!ParseNumber(fields[2], status) || status == 0)) return false;
    // The control call ignores unknown names; check here so a typo is reported.
    if (!EntryNamed(fields[0])) return false;
    std::string entry(fields[0]);
    kControl.FailEntry(entry.c_str(), nth, status, sticky ? 1 : 0);
    return true;
}

void ApplyNumber(const char* variable, void (*apply)(std::uint32_t)) {
    const char* value = std::getenv(variable);
    if (!value) return;
    std::uint32_t number = 0;
    if (ParseNumber(value, number)) {
        apply(number);
    } else {
        Complain(variable, value);
    }
}

struct EnvironmentKnobs {
    EnvironmentKnobs() {
        if (const char* faults = std::getenv("VELKARO_SIM_FAIL")) {
            for (std::string_view fault : Split(faults, ',')) {
                if (!fault.empty() && !ApplyFault(fault)) Complain("VELKARO_SIM_FAIL", fault);
            }
        }
        ApplyNumber("VELKARO_SIM_READ_DELAY_US", kControl.SetReadDelayMicros);
        ApplyNumber("VELKARO_SIM_WRITE_DELAY_US", kControl.SetWriteDelayMicros);
        ApplyNumber("VELKARO_SIM_CALL_DELAY_US", kControl.SetCallDelayMicros);
        ApplyNumber("VELKARO_SIM_READ_CAP", kControl.SetReadCap);
        ApplyNumber("VELKARO_SIM_DETACHED", [](std::uint32_t detached) { kControl.SetAttached(detached == 0); });
        if (const char* listing = std::getenv("VELKARO_SIM_LISTING")) {
            std::vector<std::string> names;
            for (std::string_view name : Split(listing, ',')) names.emplace_back(name);
            std::vector<const char*> pointers;
            for (const std::string& name : names) pointers.push_back(name.c_str());
            kControl.SetRawListing(pointers.data(), pointers.size());
        }
    }
};

const EnvironmentKnobs g_environmentKnobs;

}  // namespace

void WarnNoRoot() noexcept {
    static std::atomic<bool> warned{false};
    if (warned.exchange(true)) return;
    std::fputs(
        "velkaro-simdevice: VELKARO_SIM_ROOT is not set: the device shows no files until it names the folder "
        "to serve\n",
        stderr);
}
// For a host run as a separate process: how many calls it made, by entry
// point. Written at each connection close, on the closing thread: at unload a
// Windows host would run it under the loader's lock.
void WriteCallCounts() noexcept {
    const char* path = std::getenv("VELKARO_SIM_COUNTS");
    if (!path || !*path) return;
    std::FILE* out = std::fopen(path, "w");
    if (!out) return;
    std::size_t device = 0;
    for (std::size_t i = 0; i < kEntryCount; ++i) {
        const std::size_t calls = kControl.CallCount(kEntryNames[i]);
        if (calls == 0) continue;
        if (ReachesDevice(static_cast<Entry>(i))) device += calls;
        std::fprintf(out, "%s %zu\n", kEntryNames[i], calls);
    }
    std::fprintf(out, "device %zu\n", device);
    std::fclose(out);
}

}  // namespace velkaro_sim

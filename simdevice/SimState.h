// State of the simulated device: handle tables, knobs, counters and the call
// log, all behind one mutex. File transfers and sleeps run outside it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "SimControl.h"
#include "binding/DeviceLibrary.h"
#include "platform/LocalFiles.h"

namespace velkaro_sim {

enum class Entry : std::size_t {
#define VELKARO_ENTRY(result, name, params) name,
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
};

inline constexpr const char* kEntryNames[] = {
#define VELKARO_ENTRY(result, name, params) #name,
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
};
inline constexpr std::size_t kEntryCount = std::size(kEntryNames);

std::optional<Entry> EntryNamed(std::string_view name);

// Result codes. Callers only rely on zero versus non-zero; distinct values
// make a failing test's log easier to read.
namespace status {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kFailed = 1;       // host I/O failed, or a step was made to fail
inline constexpr std::uint32_t kBadArgument = 7;  // null pointer, unknown handle, bad mode or origin
inline constexpr std::uint32_t kNotFound = 8;
inline constexpr std::uint32_t kWrongKind = 9;      // a directory where a file is needed, or the reverse
inline constexpr std::uint32_t kRefused = 10;       // the path would leave the root, or names a link
inline constexpr std::uint32_t kNotConnected = 11;  // closed, unknown or missing connection
inline constexpr std::uint32_t kExists = 16;
inline constexpr std::uint32_t kDiskFull = 18;  // the host's disk (or file-size limit) is full
inline constexpr std::uint32_t kNotEmpty = 33;  // removing a directory that holds something
}  // namespace status

// Opaque handles are tagged numbers, never addresses, so a stale handle can
// never alias a newer one.
enum class HandleKind : std::uintptr_t {
    Device = 1,
    Subscription = 2,
    Service = 3,
    Connection = 4,
    Directory = 5,
    Dictionary = 6,
};

inline constexpr std::uintptr_t kHandleBase = 0x5100000000;

template <typename T>
T* EncodeHandle(HandleKind kind, std::uint64_t id) {
    return reinterpret_cast<T*>(kHandleBase + (static_cast<std::uintptr_t>(id) << 4) +
                                static_cast<std::uintptr_t>(kind));
}

// The id of a handle of `kind`, or nothing for any other value.
std::optional<std::uint64_t> DecodeHandle(const void* handle, HandleKind kind);

using Text = std::optional<std::string>;  // null stays representable for raw knobs
using Pair = std::pair<Text, Text>;

struct OpenFile {
    std::mutex io;  // one transfer at a time per reference; others run in parallel
    Velkaro::platform::LocalFile file;
    bool writing = false;
    std::uint64_t position = 0;
    std::uint64_t connection = 0;
};

// Where a directory's names come from. They are read at its first read, not
// at open: a listing opens each entry only to tell a directory from a file.
struct DirectorySource {
    std::string root;
    std::string relative;  // beneath `root`, for the system's own walk
    bool beneath = false;  // read through `relative`; otherwise through `host`
    std::filesystem::path host;
    std::optional<std::vector<Text>> raw;  // the raw-listing knob as it was at open
};

struct OpenDirectory {
    std::uint64_t connection = 0;
    DirectorySource source;
    std::optional<std::vector<Text>> names;  // snapshot taken at the first read, "." and ".." first
    // The folder itself, held from the first read on, where the system can:
    // a listing's probes of its own entries look there, without a walk each.
    std::shared_ptr<const Velkaro::platform::HeldBeneath> held;
    std::size_t next = 0;
    std::string current;             // the name last handed out
    std::uint32_t endlessBytes = 0;  // non-zero: names of this length follow without end
    std::uint64_t endlessCount = 0;
};

struct OpenDictionary {
    std::vector<Pair> pairs;
    std::size_t next = 0;
    std::string key;  // the pair last handed out
    std::string value;
    bool endless = false;  // pairs follow without end once `pairs` ran out
    std::uint64_t endlessCount = 0;
};

struct Fault {
    bool armed = false;
    std::uint32_t nth = 0;
    std::uint32_t status = 0;
    bool sticky = false;
    std::uint64_t seen = 0;

    // Counts one call; true when that call must fail.
    bool Hit();
};

struct Knobs {
    bool paired = true;
    bool attached = true;  // false: subscribing succeeds, no device is ever reported
    std::array<bool, 4> failSteps{};
    std::array<Fault, kEntryCount> entryFaults{};
    Fault anyCall;
    std::uint32_t readCap = 0;
    std::uint32_t readDelayMicros = 0;
    std::uint32_t writeDelayMicros = 0;
    std::uint32_t callDelayMicros = 0;  // each round trip to the device
    std::optional<std::vector<Pair>> deviceInfo;
    bool rawSizeSet = false;
    Text rawSize;
    std::optional<std::vector<Text>> rawListing;
    std::uint32_t endlessNameBytes = 0;
    bool endlessDictionary = false;
    std::map<std::string, std::vector<Pair>, std::less<>> rawFileInfo;  // by device path as written
    bool logging = false;  // about 1 KB a call: only a test that reads the log turns it on
};

struct ConstantString {
    std::string text;
};

// Logged calls kept; the oldest are dropped past this (about 140 MiB).
inline constexpr std::size_t kLogCapacity = std::size_t{1} << 17;

struct State {
    std::mutex mutex;
    // Held through a round trip's delay: a connection answers one call at a time.
    std::mutex wire;
    Knobs knobs;
    Text root;  // set by the SetRoot control call; otherwise VELKARO_SIM_ROOT
    std::deque<VelkaroSimCall> log;
    std::array<std::size_t, kEntryCount> calls{};
    std::size_t usesAfterClose = 0;
    std::size_t notificationsDelivered = 0;  // since load; Reset keeps it
    std::size_t notificationsReturned = 0;   // the same
    std::uint64_t nextId = 1;
    // id -> closed. Closed connections stay so that later uses are noticed.
    std::unordered_map<std::uint64_t, bool> connections;
    std::unordered_map<std::uint64_t, std::shared_ptr<OpenFile>> files;
    std::unordered_map<std::uint64_t, std::unique_ptr<OpenDirectory>> directories;
    std::unordered_map<std::uint64_t, std::unique_ptr<OpenDictionary>> dictionaries;
    std::unordered_map<std::string, std::unique_ptr<ConstantString>> strings;
    std::unordered_set<const void*> stringAddresses;
    // Never notified: a notification thread waits on it once its callback
    // has returned, as the vendor's run-loop thread lives for the process.
    std::condition_variable parked;
};

// Created on first use and never destroyed, so that threads still running at
// exit (a callback may hold its thread forever; every notification thread
// stays parked) never meet a destroyed object.
State& Sim();

// The control calls that VelkaroSim_Control hands out.
extern const VelkaroSimControl kControl;

// The root folder, or "" when none is set. Call with the mutex held.
std::string RootLocked(State& state);
// The same into `into`, keeping its room.
void CopyRootLocked(State& state, std::string& into);

// Under the mutex: the id of an open connection, or a failure status. A closed
// connection counts as a use after close.
std::uint32_t ConnectionLocked(State& state, afc_connection* connection, std::uint64_t& id);

void CopyText(char* out, std::size_t capacity, std::string_view text);

// True for the entry points whose calls would reach the device; the others
// work on what an earlier call brought back (listings, dictionaries).
bool ReachesDevice(Entry entry);

// The call counts into the file VELKARO_SIM_COUNTS names, when it names one.
void WriteCallCounts() noexcept;

// One entry-point call: counted and checked against the fault knobs when it is
// made, delayed as a round trip when it reaches the device, logged with its
// result when it finishes if logging was on when it was made.
class Call {
public:
    explicit Call(Entry entry) noexcept;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Non-zero when a fault knob fails this call; the call then does nothing.
    std::uint32_t Fault() const { return fault_; }

    void Path(const char* path) noexcept;
    void Rename(const char* from, const char* to) noexcept;
    void Handle(std::uint64_t id) noexcept { record_.handle = id; }
    void Size(std::uint64_t size) noexcept { record_.size = size; }
    void Delivered(std::uint64_t bytes) noexcept { record_.delivered = bytes; }

    // Runs `body` (exceptions become a failure), logs, returns the result.
    template <typename Body>
    std::uint32_t Run(Body&& body) noexcept {
        std::uint32_t result = status::kFailed;
        try {
            result = body();
        } catch (...) {
            result = status::kFailed;
        }
        Finish(result);
        return result;
    }

private:
    void Finish(std::uint32_t result) noexcept;

    // Filled only while logging: zeroing a 1 KB record for every call would
    // cost more than many of the calls themselves.
    VelkaroSimCall record_;
    bool logging_ = false;
    std::uint32_t fault_ = 0;
};

}  // namespace velkaro_sim

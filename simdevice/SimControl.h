// Control interface of the simulated device library: extra exports that tests,
// the command-line host and benchmarks resolve by name from the loaded module.
// The main library never resolves them. Every call is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One call into an entry point, as logged.
struct VelkaroSimCall {
    char entry[40];      // entry-point name
    char path[1024];     // path argument; "old\nnew" for a rename; "" when none
    std::uint64_t handle;  // file reference, directory or dictionary id; 0 when none
    std::uint64_t size;    // bytes asked (read, write), mode (open), offset (seek)
    std::uint64_t delivered;  // bytes delivered by a read
    std::uint32_t result;
};

enum VelkaroSimHandleKind : int {
    VelkaroSimAnyHandle = 0,
    VelkaroSimFileHandle = 1,
    VelkaroSimDirectoryHandle = 2,
    VelkaroSimDictionaryHandle = 3,
};

// Device step that can be made to fail (status 1) during a notification.
enum VelkaroSimStep : int {
    VelkaroSimValidatePairing = 0,
    VelkaroSimStartSession = 1,
    VelkaroSimStartService = 2,
    VelkaroSimConnectionOpen = 3,
};

// Root folder of the device's file system; overrides VELKARO_SIM_ROOT.
void VelkaroSim_SetRoot(const char* hostFolder);
// Back to defaults: paired, no faults, no caps or delays, no raw values,
// logging on, empty log and counters. The root and open handles stay.
void VelkaroSim_Reset(void);

void VelkaroSim_SetPaired(int paired);
// 0: a subscription never reports a device, as when none is plugged in.
void VelkaroSim_SetAttached(int attached);
void VelkaroSim_FailStep(int step, int fail);

// Fails calls of one entry point with `status` (non-zero): the nth call from
// now (1-based), or every call when nth is 0. With `sticky`, every call after
// the nth fails too. A failing call does nothing else.
void VelkaroSim_FailEntry(const char* entry, std::uint32_t nth, std::uint32_t status, int sticky);
// The same, counting the calls of every entry point together (fault sweeps).
// AFC*Close calls still release their handle when failed.
void VelkaroSim_FailAnyCall(std::uint32_t nth, std::uint32_t status, int sticky);
void VelkaroSim_ClearFaults(void);

// At most this many bytes per AFCFileRefRead (0 = no cap).
void VelkaroSim_SetReadCap(std::uint32_t maxBytes);
// Sleep this long inside every AFCFileRefRead.
void VelkaroSim_SetReadDelayMicros(std::uint32_t micros);
// Sleep this long inside every AFCFileRefWrite, before it writes.
void VelkaroSim_SetWriteDelayMicros(std::uint32_t micros);

// Raw device information: these pairs in this order replace the computed ones.
// count 0 with null arrays restores the computed dictionary.
void VelkaroSim_SetDeviceInfo(const char* const* keys, const char* const* values, std::size_t count);
// Raw st_size for every file-information dictionary: `value` as given, or the
// key left out when `value` is null. VelkaroSim_ClearRawSize restores the real size.
void VelkaroSim_SetRawSize(const char* value);
void VelkaroSim_ClearRawSize(void);
// Raw directory entries: every directory lists these names (after "." and "..").
// count 0 with a null array restores the real listing.
void VelkaroSim_SetRawListing(const char* const* names, std::size_t count);

// Logging can be turned off for benchmarks; counters keep counting.
void VelkaroSim_SetLogging(int on);
// Copies up to `capacity` logged calls, oldest first; returns how many are logged.
std::size_t VelkaroSim_CallLog(VelkaroSimCall* out, std::size_t capacity);
// Empties the log and the call counts.
void VelkaroSim_ClearLog(void);
// Calls of one entry point since the last reset or ClearLog (null name: all calls).
std::size_t VelkaroSim_CallCount(const char* entry);
// Handles opened and not yet closed.
std::size_t VelkaroSim_OpenHandles(int kind);
// Calls that passed a connection after it had been closed.
std::size_t VelkaroSim_UsesAfterClose(void);
// Subscriptions made and devices reported since load.
std::size_t VelkaroSim_NotificationsDelivered(void);
}

// Control interface of the simulated device library: what tests, benchmarks
// and fuzz targets set and read beyond the device's entry points. The library
// exports one function, VelkaroSim_Control, which hands out a table of the
// calls listed in SimControl.inc. The main library never looks it up.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One call into an entry point, as logged.
struct VelkaroSimCall {
    char entry[40];           // entry-point name
    char path[1024];          // path argument; "old\nnew" for a rename; "" when none
    std::uint64_t handle;     // file reference, directory or dictionary id; 0 when none
    std::uint64_t size;       // bytes asked (read, write), mode (open), offset (seek)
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

struct VelkaroSimControl {
#define VELKARO_SIM_CONTROL(result, name, params) result(*name) params;
#include "SimControl.inc"
#undef VELKARO_SIM_CONTROL
};

}  // extern "C"

// Raised whenever the table changes, so that a client never calls through a
// table of another build.
inline constexpr std::uint32_t kVelkaroSimControlVersion = 3;

// The one control export: the table when `version` is this build's, else null.
inline constexpr const char kVelkaroSimControlExport[] = "VelkaroSim_Control";
using VelkaroSimControlFn = const VelkaroSimControl* (*)(std::uint32_t version);

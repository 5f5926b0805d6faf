// What the entry-point files share: their declarations, taken from the one
// list so that every definition must match it exactly and carry the export
// mark, and the admission every call on a connection starts with.
#pragma once

#include <utility>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SimExport.h"
#include "SimPaths.h"
#include "SimState.h"

extern "C" {
#define VELKARO_ENTRY(result, name, params) VELKARO_SIM_EXPORT result name params;
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
VELKARO_SIM_EXPORT CFStringRef __CFStringMakeConstantString(const char* text);
}

namespace velkaro_sim {

using Lock = std::lock_guard<std::mutex>;

// Under the lock: the connection first, so that a use after close counts even
// when a fault knob fails the call; then the fault.
std::uint32_t AdmitLocked(State& state, const Call& call, afc_connection* connection, std::uint64_t& id);

struct Admitted {
    std::uint32_t status = status::kOk;  // non-zero: the call is refused with it
    std::uint64_t connection = 0;        // the connection's id
};

struct AdmittedPath : Admitted {
    std::string root;
    Resolved path;  // the path argument resolved in `root`
};

// Checks of arguments and copies of knobs that a call makes under the lock,
// once it is admitted; a non-zero result refuses the call.
inline std::uint32_t NothingMore(State&, std::uint64_t) { return status::kOk; }

// The prologue of a call on a connection: under the lock, admits it and runs
// `more` with the connection's id. The call's own work follows outside the lock.
template <typename More>
Admitted Admit(const Call& call, afc_connection* connection, More&& more) {
    Admitted admitted;
    State& state = Sim();
    Lock lock(state.mutex);
    admitted.status = AdmitLocked(state, call, connection, admitted.connection);
    if (!admitted.status) admitted.status = more(state, admitted.connection);
    return admitted;
}

// The same for a call on a device path: also reads the root under the lock
// (AdmitRoot stops there), then resolves `path` in it outside the lock.
template <typename More>
AdmittedPath AdmitRoot(const Call& call, afc_connection* connection, More&& more) {
    AdmittedPath admitted;
    State& state = Sim();
    Lock lock(state.mutex);
    admitted.status = AdmitLocked(state, call, connection, admitted.connection);
    if (!admitted.status) admitted.status = more(state, admitted.connection);
    if (!admitted.status) admitted.root = RootLocked(state);
    return admitted;
}
template <typename More>
AdmittedPath AdmitPath(const Call& call, afc_connection* connection, const char* path, More&& more) {
    AdmittedPath admitted = AdmitRoot(call, connection, std::forward<More>(more));
    if (admitted.status) return admitted;
    admitted.path = ResolveDevicePath(admitted.root, path);
    admitted.status = admitted.path.status;
    return admitted;
}

std::filesystem::file_type TypeOf(const std::filesystem::path& host);
bool Exists(std::filesystem::file_type type);

// Registers a new dictionary and hands it out.
std::uint32_t DictionaryOpened(std::vector<Pair> pairs, Call& call, afc_dictionary** out);

// Under the lock: the file behind a reference of this connection, or null.
std::shared_ptr<OpenFile> FileLocked(State& state, afc_file_ref reference, std::uint64_t connection);

}  // namespace velkaro_sim

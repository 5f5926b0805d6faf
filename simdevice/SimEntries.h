// What the entry-point files share: their declarations, taken from the one
// list so that every definition must match it exactly and carry the export
// mark, and common steps.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "SimExport.h"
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

std::filesystem::file_type TypeOf(const std::filesystem::path& host);
bool Exists(std::filesystem::file_type type);

// Registers a new dictionary and hands it out.
std::uint32_t DictionaryOpened(std::vector<Pair> pairs, Call& call, afc_dictionary** out);

// Under the lock: the file behind a reference of this connection, or null.
std::shared_ptr<OpenFile> FileLocked(State& state, afc_file_ref reference, std::uint64_t connection);

}  // namespace velkaro_sim

// What the command files share: the adders the command table lists, and the
// ways a command reports a failure.
#pragma once

#include <optional>
#include <functional>
#include <string>
#include <vector>

#include <velkaro/Velkaro.h>

#include "Commands.h"

namespace velkaro_cli {

using Runner = std::function<void(const CommandContext&)>;

Runner AddInfo(CLI::App& command);
Runner AddList(CLI::App& command);
Runner AddStat(CLI::App& command);
Runner AddMakeDirectory(CLI::App& command);
Runner AddMove(CLI::App& command);
Runner AddRemove(CLI::App& command);
Runner AddPull(CLI::App& command);
Runner AddPush(CLI::App& command);
Runner AddCat(CLI::App& command);

// Why the class's last operation on this thread failed, for the end of a
// failure line ("permission denied", "disk full on this computer");
// `fallback` when it recorded nothing more telling.
std::string Why(const Velkaro::CVelkaro& velkaro, const std::string& fallback);
// The same for a failure the library handed over.
std::string Why(const std::optional<Velkaro::SFailure>& failure, const std::string& fallback);

// Throws Failure("COMMAND PATH: WHAT"), the path made printable.
[[noreturn]] void Fail(const std::string& command, const std::string& path, const std::string& what);
// A device path from the command line, which arrives in the local code
// page, as the device spells it (UTF-8), without trailing "/".
std::string DeviceArgument(const std::string& command, const std::string& text);
// Why a device path could not be used as far as the probes tell; empty when
// it is there and of the kind wanted. Carries the hint for "\" in the path.
std::string MissingOrWrongKind(Velkaro::CVelkaro& velkaro, const std::string& path, bool wantDirectory);

// Runs `body` for each path; a Failure is written as its line and the next
// path goes on. Throws Reported at the end when any failed.
void ForEachPath(const std::vector<std::string>& paths, const std::function<void(const std::string&)>& body);

}  // namespace velkaro_cli

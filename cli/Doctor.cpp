// velkaro doctor: how the device library is found and loaded, one line a step,
// as the class reports it. Exit 0 only when it loads with every entry point.
#include "Doctor.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>

#include "Device.h"
#include "Errors.h"

namespace velkaro_cli {

std::function<void(const CommandContext&)> AddDoctor(CLI::App& /*command*/) {
    return [](const CommandContext& context) {
        Velkaro::CVelkaro& velkaro = context.device.Class();
        const std::optional<std::string> named = context.device.NamedLibrary();
        const Velkaro::SDiscoveryReport report =
            named ? velkaro.DiagnoseLoadLibraries(*named) : velkaro.DiagnoseLoadLibraries();
        for (const std::string& line : report.Lines()) std::printf("%s\n", line.c_str());
        if (!report.Ready()) throw Failure("doctor: " + report.Problem());
    };
}

}  // namespace velkaro_cli

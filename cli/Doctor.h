// The doctor command, which shows why the device library cannot be used.
#pragma once

#include <functional>

#include "Commands.h"

namespace velkaro_cli {

std::function<void(const CommandContext&)> AddDoctor(CLI::App& command);

}  // namespace velkaro_cli

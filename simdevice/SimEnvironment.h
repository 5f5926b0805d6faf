// What the simulated device takes from its host's environment beyond the
// knobs it reads at load (SimEnvironment.cpp).
#pragma once

namespace velkaro_sim {

// Says once on standard error that no root folder is set, for a host that
// loaded the library without VELKARO_SIM_ROOT: otherwise every path would
// simply be missing, with no hint why.
void WarnNoRoot() noexcept;

}  // namespace velkaro_sim

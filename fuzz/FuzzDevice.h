// The simulated device of the fuzz targets: one session per process over a
// small folder tree, driven through the tests' client, which feeds it raw
// names and dictionaries.
#pragma once

#include "support/SimSession.h"

namespace velkaro_fuzz {

using Text = velkaro_test::SimText;  // absent: a null pointer for the device to hand out

// The connected session; the first call sets it up, or aborts.
velkaro_test::SimSession& Session();

// No handle left open and no closed connection used since loading: any is a fault.
bool Clean(const velkaro_test::SimDevice& sim);

}  // namespace velkaro_fuzz

// The stand-in vendor library: the simulated device, importing one library
// from its own folder and one from the stand-in support folder. Calling this
// export shows that both were bound.
#include "SimExport.h"

extern "C" int VelkaroStandIn_SupportLibrary();
extern "C" int VelkaroStandIn_BesideLibrary();

extern "C" VELKARO_SIM_EXPORT int VelkaroStandIn_Dependencies() {
    return VelkaroStandIn_SupportLibrary() + VelkaroStandIn_BesideLibrary();
}

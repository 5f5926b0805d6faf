// A stand-in for a library that the vendor's installs beside its own: the
// stand-in vendor library imports it from its own folder.
extern "C" int VelkaroStandIn_BesideLibrary() { return 3; }

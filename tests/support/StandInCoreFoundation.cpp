// A stand-in for a library of the vendor's support folder, which the stand-in
// vendor library imports. It lives only in a stand-in support folder, so the
// vendor library loads only when that folder is searched.
extern "C" int VelkaroStandIn_SupportLibrary() { return 20; }

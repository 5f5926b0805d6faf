// The loaded device library and its entry-point table, process-wide: the
// loader fills them, the session and the operations' device links read them.
#pragma once

#include "binding/EntryPointTable.h"

namespace Velkaro {

struct BindingState {
    void* _iTunesMobileDevice = nullptr;
    EntryPointTable table;
};

// Allocated on first use and never destroyed, like the session state.
BindingState& Binding();

inline const EntryPointTable& Api() { return Binding().table; }

// The file service's name as the device library takes it: made by
// CoreFoundation's own function where the process has loaded it (the vendor
// library brings it on Windows), else by the device library's export; null
// when neither is there.
CFStringRef ServiceName();

}  // namespace Velkaro

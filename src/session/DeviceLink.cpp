#include "session/DeviceLink.h"

#include "binding/BindingState.h"
#include "session/SessionState.h"
#include "support/Reasons.h"

namespace Velkaro {
namespace {

// Why a link is unusable, for the operation that then fails.
void NoteUnusable(const EntryPointTable& table, afc_connection* connection, EntrySet needs) {
    if (!Binding()._iTunesMobileDevice) {
        reasons::Note(FailureReason::LibraryNotLoaded);
        return;
    }
    if (auto missing = table.FirstMissing(needs)) {
        reasons::Note(FailureReason::EntryPointMissing);
        reasons::Current().entry = missing;
        return;
    }
    if (connection) return;
    // A device that came up short still answers for itself: not paired,
    // no session, no service.
    SessionState& s = Session();
    std::lock_guard lock(s.connectFailureMutex);
    if (s.lastConnectFailure) {
        reasons::Note(s.lastConnectFailure->Reason);
        reasons::Current().systemMessage = s.lastConnectFailure->SystemMessage;
        return;
    }
    reasons::Note(FailureReason::NoDevice);
}

}  // namespace

DeviceLink::DeviceLink(EntrySet needs)
    : lease_(Session().connectionLock),
      table_(Binding().traced),
      connection_(Session().afcConnection.load(std::memory_order_acquire)),
      needs_(needs),
      usable_(connection_ != nullptr && table_.Resolves(needs)) {
    if (!usable_) NoteUnusable(table_, connection_, needs_);
}

}  // namespace Velkaro

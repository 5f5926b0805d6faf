#include "session/DeviceLink.h"

#include <mutex>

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

// Operations of this thread now running (nested through listeners), and
// whether a close-down from inside them asked them to stop.
thread_local unsigned leaseDepth = 0;
thread_local bool stopRequested = false;

}  // namespace

ConnectionLease::ConnectionLease() : outermost_(leaseDepth == 0) {
    if (outermost_) {
        Session().connectionLock.lock_shared();
        stopRequested = false;
    }
    ++leaseDepth;
}

ConnectionLease::~ConnectionLease() {
    --leaseDepth;
    if (outermost_) {
        stopRequested = false;
        Session().connectionLock.unlock_shared();
    }
}

bool ConnectionLease::HeldByThisThread() { return leaseDepth > 0; }

void ConnectionLease::RequestStop() {
    if (leaseDepth > 0) stopRequested = true;
}

bool ConnectionLease::StopRequested() { return stopRequested; }

// The connection cannot change while any lease is held: close-down and a new
// connection take the lock exclusively, and neither runs on a thread that
// holds a lease.
DeviceLink::DeviceLink(EntrySet needs)
    : table_(Binding().traced),
      connection_(Session().afcConnection.load(std::memory_order_acquire)),
      needs_(needs),
      usable_(connection_ != nullptr && table_.Resolves(needs)) {
    if (!usable_) NoteUnusable(table_, connection_, needs_);
}

}  // namespace Velkaro

#include "session/DeviceLink.h"

#include "binding/BindingState.h"
#include "session/SessionState.h"

namespace Velkaro {
namespace {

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
    : table_(Binding().table),
      connection_(Session().afcConnection.load(std::memory_order_acquire)),
      needs_(needs),
      usable_(connection_ != nullptr && table_.Resolves(needs)) {}

}  // namespace Velkaro

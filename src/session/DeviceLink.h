// What one operation works through on the device, taken once at its start:
// the shared hold on the connection, the entry-point table and the connection.
// The operation hands it to every guard and helper it uses; none of them
// reaches for process-wide state.
#pragma once

#include <cassert>

#include "binding/EntryPointTable.h"

namespace Velkaro {

// The calling thread's shared hold on the connection. The outermost
// operation on a thread takes the connection lock shared; an operation
// started inside it (from one of its listeners) runs under that same hold.
// Taking the lock shared a second time on one thread would queue behind a
// waiting close-down where the lock prefers writers (Windows), and the
// thread would wait for itself.
class ConnectionLease {
public:
    ConnectionLease();
    ~ConnectionLease();
    ConnectionLease(const ConnectionLease&) = delete;
    ConnectionLease& operator=(const ConnectionLease&) = delete;

    // True while an operation runs on the calling thread.
    static bool HeldByThisThread();
    // A close-down called inside an operation cannot wait for it: it asks
    // the operations of its thread to stop. The request ends with the
    // outermost of them.
    static void RequestStop();
    static bool StopRequested();

private:
    bool outermost_;
};

class DeviceLink {
public:
    // Holds the connection shared until the link goes out of scope, so a
    // close-down on another thread waits for the operation. False when there
    // is no connection (no device up, or closed down) or an entry point in
    // `needs` is not resolved: the operation then fails without calling the device.
    explicit DeviceLink(EntrySet needs);
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    explicit operator bool() const { return usable_; }
    afc_connection* connection() const { return connection_; }

    // A close-down was asked for from inside this operation (a listener of
    // it): a long operation ends at its next step, unfinished.
    bool CloseDownRequested() const { return ConnectionLease::StopRequested(); }

    // The table, for a call that names the entry points it makes. They must
    // be among the needs the link was taken with, which the assertion holds
    // the operations to wherever a call runs.
    const EntryPointTable& Table([[maybe_unused]] EntrySet calls) const {
        assert(usable_ && needs_.Includes(calls));
        return table_;
    }

private:
    ConnectionLease lease_;
    const EntryPointTable& table_;
    afc_connection* connection_;
    EntrySet needs_;
    bool usable_;
};

}  // namespace Velkaro

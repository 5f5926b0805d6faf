// What one operation works through on the device, taken once at its start:
// the shared hold on the connection, the entry-point table and the connection.
// The operation hands it to every guard and helper it uses; none of them
// reaches for process-wide state.
#pragma once

#include <cassert>
#include <shared_mutex>

#include "binding/EntryPointTable.h"

namespace Velkaro {

class DeviceLink {
public:
    // Holds the connection shared until the link goes out of scope, so a
    // close-down waits for the operation. False when there is no connection
    // (no device up, or closed down) or an entry point in `needs` is not
    // resolved: the operation then fails without calling the device.
    explicit DeviceLink(EntrySet needs);
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    explicit operator bool() const { return usable_; }
    afc_connection* connection() const { return connection_; }

    // The table, for a call that names the entry points it makes. They must
    // be among the needs the link was taken with, which the assertion holds
    // the operations to wherever a call runs.
    const EntryPointTable& Table([[maybe_unused]] EntrySet calls) const {
        assert(usable_ && needs_.Includes(calls));
        return table_;
    }

private:
    std::shared_lock<std::shared_mutex> lease_;
    const EntryPointTable& table_;
    afc_connection* connection_;
    EntrySet needs_;
    bool usable_;
};

}  // namespace Velkaro

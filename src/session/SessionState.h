// Process-wide session state shared by every CVelkaro: the connection and the
// device, the device-connected listeners, and the hold that keeps notification
// threads in the callback. It lives for the life of the process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "binding/DeviceLibrary.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {

// The notification callback, run on a device-library thread.
void DeviceNotification(am_device_notification_callback_info* info);

// The device library may end the session when its thread returns, so the
// callback keeps its thread until a close-down succeeds.
class NotificationHold {
public:
    // The count of successful close-downs so far, taken when a hold begins.
    std::uint64_t CloseDowns() const {
        std::lock_guard lock(mutex_);
        return closeDowns_;
    }
    // Returns once a close-down after the count `seen` has succeeded. Wakes
    // each second: the state is never destroyed, so exiting the process while
    // a thread waits here is safe.
    void WaitForCloseDownAfter(std::uint64_t seen) {
        std::unique_lock lock(mutex_);
        while (closeDowns_ == seen) wake_.wait_for(lock, std::chrono::milliseconds(1000));
    }
    // A close-down succeeded: every held thread may go.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            ++closeDowns_;
        }
        wake_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t closeDowns_ = 0;
};

// What a close-down still has to do for the device in _connectedDevice. A
// step that fails stays the next one, so a later close-down continues there.
enum class CloseDownStep {
    NoService,        // held without a connection: nothing to close, false
    CloseConnection,  // connected
    StopSession,      // the connection is closed
    Disconnect,       // the session is stopped
    Done,             // closed down; false without calling anything
};

struct SessionState {
    std::atomic<am_device*> _connectedDevice{nullptr};
    std::atomic<afc_connection*> afcConnection{nullptr};
    std::atomic<bool> _shuttingDown{false};
    NotificationHandler notificationEvent = &DeviceNotification;
    ListenerList<DeviceConnectedEventHandler> OnDeviceConnectedEvent;

    // Operations hold it shared for their whole run (ConnectionLease);
    // close-down and a new connection take it exclusively, so no operation
    // ever passes a connection that is being closed. The device, the
    // connection and the step below change together, under it.
    std::shared_mutex connectionLock;
    CloseDownStep closeDownStep = CloseDownStep::NoService;

    NotificationHold hold;
};

// Allocated on first use and never destroyed: device-library threads may
// still be parked in the callback while the process exits.
SessionState& Session();

}  // namespace Velkaro

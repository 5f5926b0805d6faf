// Process-wide session state shared by every CVelkaro: the loaded device
// library, its entry-point table, the connection and device, and the
// device-connected listeners. It lives for the life of the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "binding/DeviceLibrary.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {

// One field per entry point, `lpf` + its name, in lookup order.
struct EntryPointTable {
#define VELKARO_ENTRY(result, name, params) name##Fn lpf##name = nullptr;
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
};

inline constexpr const char* kEntryPointNames[] = {
#define VELKARO_ENTRY(result, name, params) #name,
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
};

// The notification callback, run on a device-library thread.
void DeviceNotification(am_device_notification_callback_info* info);

struct SessionState {
    void* _iTunesMobileDevice = nullptr;
    EntryPointTable table;

    std::atomic<am_device*> _connectedDevice{nullptr};
    std::atomic<afc_connection*> afcConnection{nullptr};
    std::atomic<bool> _shuttingDown{false};
    NotificationHandler notificationEvent = &DeviceNotification;
    ListenerList<DeviceConnectedEventHandler> OnDeviceConnectedEvent;

    // Operations hold it shared for their whole run; close-down and a new
    // connection take it exclusively, so no operation ever passes a
    // connection that is being closed.
    std::shared_mutex connectionLock;

    // Wakes notification threads held in the callback when a close-down succeeds.
    std::mutex holdMutex;
    std::condition_variable holdWake;
    std::uint64_t closeDowns = 0;  // guarded by holdMutex
};

// Allocated on first use and never destroyed: device-library threads may
// still be parked in the callback while the process exits.
SessionState& Session();

inline const EntryPointTable& Api() { return Session().table; }

// True when every given entry point was resolved.
template <typename... Fn>
bool Resolved(Fn... fns) {
    return ((fns != nullptr) && ...);
}

// The open connection, held for the length of one operation; false when
// there is none (no device up, or closed down).
class ConnectionLease {
public:
    ConnectionLease()
        : lock_(Session().connectionLock), connection_(Session().afcConnection.load(std::memory_order_acquire)) {}
    explicit operator bool() const { return connection_ != nullptr; }
    afc_connection* get() const { return connection_; }

private:
    std::shared_lock<std::shared_mutex> lock_;
    afc_connection* connection_;
};

}  // namespace Velkaro

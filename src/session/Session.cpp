// Subscribing to device notifications, bringing a reported device up to an
// open file-service connection, the device-connected event, and close-down.
#include "binding/BindingState.h"
#include "session/SessionState.h"

namespace Velkaro {
namespace {

enum class Outcome { NotPaired, HeldWithoutService, Connected };

// Without the pairing test the device counts as unpaired; without the rest
// it is held without a service.
constexpr EntrySet kPairingNeeds{Entry::AMDeviceConnect, Entry::AMDeviceIsPaired};
constexpr EntrySet kServiceNeeds{Entry::AMDeviceValidatePairing, Entry::AMDeviceStartSession,
                                 Entry::AMDeviceStartService, Entry::AFCConnectionOpen};
constexpr EntrySet kCloseDownNeeds{Entry::AFCConnectionClose, Entry::AMDeviceStopSession, Entry::AMDeviceDisconnect};

Outcome BringUp(am_device* device) {
    const EntryPointTable& t = Api();
    if (!t.Resolves(kPairingNeeds)) return Outcome::NotPaired;
    t.lpfAMDeviceConnect(device);
    if (t.lpfAMDeviceIsPaired(device) != 1) return Outcome::NotPaired;
    if (!t.Resolves(kServiceNeeds)) return Outcome::HeldWithoutService;
    if (t.lpfAMDeviceValidatePairing(device) != 0) return Outcome::HeldWithoutService;
    if (t.lpfAMDeviceStartSession(device) != 0) return Outcome::HeldWithoutService;
    afc_connection* service = nullptr;
    if (t.lpfAMDeviceStartService(device, ServiceName(), &service, nullptr) != 0) return Outcome::HeldWithoutService;
    afc_connection* connection = nullptr;
    if (t.lpfAFCConnectionOpen(service, 0, &connection) != 0 || !connection) return Outcome::HeldWithoutService;

    std::unique_lock lock(Session().connectionLock);
    Session().afcConnection.store(connection, std::memory_order_release);
    return Outcome::Connected;
}

}  // namespace

SessionState& Session() {
    static SessionState* const state = new SessionState();
    return *state;
}

void DeviceNotification(am_device_notification_callback_info* info) {
    if (!info) return;
    SessionState& s = Session();
    const std::uint64_t closeDownsAtStart = s.hold.CloseDowns();

    am_device* device = info->dev;
    Outcome outcome = BringUp(device);
    if (outcome != Outcome::NotPaired) s._connectedDevice.store(device, std::memory_order_release);

    // A failing listener must not unwind into the device library, nor keep
    // the others from hearing the event.
    for (const auto& listener : s.OnDeviceConnectedEvent.Snapshot()) {
        try {
            listener(outcome == Outcome::Connected);
        } catch (...) {
        }
    }

    s.hold.WaitForCloseDownAfter(closeDownsAtStart);
}

bool CVelkaro::StartDeviceNotification() {
    try {
        handler = Session().notificationEvent;
        AMDeviceNotificationSubscribeFn subscribe = Api().lpfAMDeviceNotificationSubscribe;
        if (!subscribe) return false;
        am_device_notification* subscription = nullptr;
        return subscribe(handler, 0, 0, 0, &subscription) == 0;
    } catch (...) {
        return false;
    }
}

bool CVelkaro::CloseDown() {
    SessionState& s = Session();
    const EntryPointTable& t = Api();
    {
        // Waits for running operations; none starts until the lock is released.
        std::unique_lock lock(s.connectionLock);
        am_device* device = s._connectedDevice.load(std::memory_order_acquire);
        if (!device) return true;
        afc_connection* connection = s.afcConnection.load(std::memory_order_acquire);
        if (!connection) return false;
        if (!t.Resolves(kCloseDownNeeds)) return false;
        if (t.lpfAFCConnectionClose(connection) != 0) return false;
        // Closed now, whatever follows: never hand it to the device library again.
        s.afcConnection.store(nullptr, std::memory_order_release);
        if (t.lpfAMDeviceStopSession(device) != 0) return false;
        if (t.lpfAMDeviceDisconnect(device) != 0) return false;
        s._shuttingDown.store(true, std::memory_order_release);
    }
    s.hold.Release();
    return true;
}

void CVelkaro::add_OnDeviceConnectedEvent(const DeviceConnectedEventHandler& listener) {
    Session().OnDeviceConnectedEvent.Add(listener);
}

void CVelkaro::remove_OnDeviceConnectedEvent(const DeviceConnectedEventHandler& listener) {
    Session().OnDeviceConnectedEvent.Remove(listener);
}

void CVelkaro::raise_OnDeviceConnectedEvent(bool servicesStarted) {
    Session().OnDeviceConnectedEvent.Raise(servicesStarted);
}

}  // namespace Velkaro

// Subscribing to device notifications, bringing a reported device up to an
// open file-service connection, the device-connected event, and close-down.
#include "binding/BindingState.h"
#include "session/DeviceLink.h"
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

Outcome BringUp(am_device* device, afc_connection*& connection) {
    const EntryPointTable& t = Api();
    if (!t.Resolves(kPairingNeeds)) return Outcome::NotPaired;
    t.lpfAMDeviceConnect(device);
    if (t.lpfAMDeviceIsPaired(device) != 1) return Outcome::NotPaired;
    if (!t.Resolves(kServiceNeeds)) return Outcome::HeldWithoutService;
    if (t.lpfAMDeviceValidatePairing(device) != 0) return Outcome::HeldWithoutService;
    if (t.lpfAMDeviceStartSession(device) != 0) return Outcome::HeldWithoutService;
    afc_connection* service = nullptr;
    if (t.lpfAMDeviceStartService(device, ServiceName(), &service, nullptr) != 0) return Outcome::HeldWithoutService;
    if (t.lpfAFCConnectionOpen(service, 0, &connection) != 0 || !connection) return Outcome::HeldWithoutService;
    return Outcome::Connected;
}

// The device and its connection appear in one step: a close-down that finds
// the one finds the other, never a connection without its device. Returns
// the count of close-downs the new session's hold waits past.
std::uint64_t Publish(SessionState& s, Outcome outcome, am_device* device, afc_connection* connection) {
    std::unique_lock lock(s.connectionLock);
    if (outcome == Outcome::Connected) {
        s.afcConnection.store(connection, std::memory_order_release);
        s.closeDownStep = CloseDownStep::CloseConnection;
    } else if (outcome == Outcome::HeldWithoutService && s.closeDownStep == CloseDownStep::Done) {
        // Nothing of this device to close. A connection still open, or a
        // close-down left half done, stays for the next close-down instead.
        s.closeDownStep = CloseDownStep::NoService;
    }
    if (outcome != Outcome::NotPaired) s._connectedDevice.store(device, std::memory_order_release);
    return s.hold.CloseDowns();
}

}  // namespace

SessionState& Session() {
    static SessionState* const state = new SessionState();
    return *state;
}

void DeviceNotification(am_device_notification_callback_info* info) {
    if (!info) return;
    SessionState& s = Session();
    am_device* device = info->dev;
    afc_connection* connection = nullptr;
    const Outcome outcome = BringUp(device, connection);
    const std::uint64_t closeDownsSeen = Publish(s, outcome, device, connection);

    // A failing listener must not unwind into the device library, nor keep
    // the others from hearing the event. No lock is held: a listener may
    // work with the device or close it down.
    for (const auto& listener : s.OnDeviceConnectedEvent.Snapshot()) {
        try {
            listener(outcome == Outcome::Connected);
        } catch (...) {
        }
    }

    s.hold.WaitForCloseDownAfter(closeDownsSeen);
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
    // Inside an operation of this thread (called from its listener) the lock
    // would wait for the lease this thread holds: the operation is asked to
    // stop instead, and the host closes down once it has returned.
    if (ConnectionLease::HeldByThisThread()) {
        ConnectionLease::RequestStop();
        return false;
    }
    SessionState& s = Session();
    const EntryPointTable& t = Api();
    // Waits for running operations; none starts until the lock is released.
    std::unique_lock lock(s.connectionLock);
    am_device* device = s._connectedDevice.load(std::memory_order_acquire);
    if (!device) return true;
    CloseDownStep& step = s.closeDownStep;
    if (step == CloseDownStep::NoService || step == CloseDownStep::Done) return false;
    if (!t.Resolves(kCloseDownNeeds)) return false;
    if (step == CloseDownStep::CloseConnection) {
        if (t.lpfAFCConnectionClose(s.afcConnection.load(std::memory_order_acquire)) != 0) return false;
        // Closed now, whatever follows: never hand it to the device library again.
        s.afcConnection.store(nullptr, std::memory_order_release);
        step = CloseDownStep::StopSession;
    }
    if (step == CloseDownStep::StopSession) {
        if (t.lpfAMDeviceStopSession(device) != 0) return false;
        step = CloseDownStep::Disconnect;
    }
    if (t.lpfAMDeviceDisconnect(device) != 0) return false;
    step = CloseDownStep::Done;
    s._shuttingDown.store(true, std::memory_order_release);
    // Under the lock, so that a session published after this close-down
    // keeps its hold.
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

// Subscribing to device notifications, bringing a reported device up to an
// open file-service connection, the device-connected event, and close-down.
#include <mutex>
#include <shared_mutex>

#include "binding/BindingState.h"
#include "session/DeviceLink.h"
#include "session/SessionState.h"
#include "support/Reasons.h"

namespace Velkaro {
namespace {

enum class Outcome { NotPaired, HeldWithoutService, Connected };

struct BroughtUp {
    Outcome outcome;
    std::optional<SFailure> failure;  // why it is not Connected
};

// Without the pairing test the device counts as unpaired; without the rest
// it is held without a service.
constexpr EntrySet kPairingNeeds{Entry::AMDeviceConnect, Entry::AMDeviceIsPaired};
constexpr EntrySet kServiceNeeds{Entry::AMDeviceValidatePairing, Entry::AMDeviceStartSession,
                                 Entry::AMDeviceStartService, Entry::AFCConnectionOpen};
constexpr EntrySet kCloseDownNeeds{Entry::AFCConnectionClose, Entry::AMDeviceStopSession, Entry::AMDeviceDisconnect};

// The reason, with the status of the device call that failed last (if one did).
BroughtUp Stopped(Outcome outcome, FailureReason reason, std::optional<Entry> missing = std::nullopt) {
    reasons::Pending pending = reasons::Current();
    if (!pending.set || missing) pending = reasons::Pending{};
    pending.set = true;
    pending.fromStatus = false;
    pending.reason = missing ? FailureReason::EntryPointMissing : reason;
    if (missing) pending.entry = missing;
    return {outcome, reasons::Describe(pending, "DeviceConnected", "")};
}

BroughtUp BringUp(am_device* device, afc_connection*& connection) {
    // The notification thread runs no operation: its record is its own.
    reasons::Quiet quiet;
    reasons::Current() = reasons::Pending{};
    const EntryPointTable& t = Api();
    if (auto missing = t.FirstMissing(kPairingNeeds))
        return Stopped(Outcome::NotPaired, FailureReason::NotPaired, missing);
    t.lpfAMDeviceConnect(device);
    reasons::Current() = reasons::Pending{};  // the connect's result is not relied on
    if (t.lpfAMDeviceIsPaired(device) != 1) return Stopped(Outcome::NotPaired, FailureReason::NotPaired);
    if (auto missing = t.FirstMissing(kServiceNeeds))
        return Stopped(Outcome::HeldWithoutService, FailureReason::ServiceFailed, missing);
    if (t.lpfAMDeviceValidatePairing(device) != 0)
        return Stopped(Outcome::HeldWithoutService, FailureReason::NotPaired);
    if (t.lpfAMDeviceStartSession(device) != 0)
        return Stopped(Outcome::HeldWithoutService, FailureReason::SessionFailed);
    afc_connection* service = nullptr;
    CFStringRef name = ServiceName();
    if (!name) {
        BroughtUp stopped = Stopped(Outcome::HeldWithoutService, FailureReason::ServiceFailed);
        stopped.failure->SystemMessage = "no __CFStringMakeConstantString to name the service";
        return stopped;
    }
    if (t.lpfAMDeviceStartService(device, name, &service, nullptr) != 0)
        return Stopped(Outcome::HeldWithoutService, FailureReason::ServiceFailed);
    if (t.lpfAFCConnectionOpen(service, 0, &connection) != 0 || !connection)
        return Stopped(Outcome::HeldWithoutService, FailureReason::ServiceFailed);
    return {Outcome::Connected, std::nullopt};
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
    BroughtUp broughtUp{Outcome::NotPaired, std::nullopt};
    {
        // A library load, which rewrites the table, waits or is refused meanwhile.
        std::shared_lock reading(s.connectionLock);
        broughtUp = BringUp(device, connection);
    }
    const Outcome outcome = broughtUp.outcome;
    {
        std::lock_guard lock(s.connectFailureMutex);
        s.lastConnectFailure = std::move(broughtUp.failure);
    }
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
    reasons::OperationScope scope(_failures, "StartDeviceNotification", "");
    try {
        handler = Session().notificationEvent;
        if (!Binding()._iTunesMobileDevice) {
            reasons::Note(FailureReason::LibraryNotLoaded);
            return scope.Done(false);
        }
        AMDeviceNotificationSubscribeFn subscribe = Api().lpfAMDeviceNotificationSubscribe;
        if (!subscribe) {
            reasons::Note(FailureReason::EntryPointMissing);
            reasons::Current().entry = Entry::AMDeviceNotificationSubscribe;
            return scope.Done(false);
        }
        am_device_notification* subscription = nullptr;
        return scope.Done(subscribe(handler, 0, 0, 0, &subscription) == 0);
    } catch (...) {
        reasons::NoteException(std::current_exception());
        return scope.Done(false);
    }
}

std::optional<SFailure> CVelkaro::LastConnectFailure() {
    SessionState& s = Session();
    std::lock_guard lock(s.connectFailureMutex);
    return s.lastConnectFailure;
}

bool CVelkaro::CloseDown() {
    reasons::OperationScope scope(_failures, "CloseDown", "");
    return scope.Done(CloseDownSession());
}

bool CVelkaro::CloseDownSession() {
    // Inside an operation of this thread (called from its listener) the lock
    // would wait for the lease this thread holds: the operation is asked to
    // stop instead, and the host closes down once it has returned.
    if (ConnectionLease::HeldByThisThread()) {
        ConnectionLease::RequestStop();
        reasons::Note(FailureReason::Unspecified);
        reasons::Current().systemMessage =
            "called inside an operation of this thread: it stops; close down once it returned";
        return false;
    }
    SessionState& s = Session();
    const EntryPointTable& t = Api();
    // Waits for running operations; none starts until the lock is released.
    std::unique_lock lock(s.connectionLock);
    am_device* device = s._connectedDevice.load(std::memory_order_acquire);
    if (!device) return true;
    CloseDownStep& step = s.closeDownStep;
    if (step == CloseDownStep::NoService || step == CloseDownStep::Done) {
        reasons::Note(FailureReason::NoDevice);
        return false;
    }
    if (auto missing = t.FirstMissing(kCloseDownNeeds)) {
        reasons::Note(FailureReason::EntryPointMissing);
        reasons::Current().entry = missing;
        return false;
    }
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

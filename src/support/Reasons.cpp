#include "support/Reasons.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "platform/LocalFiles.h"
#include "support/Failure.h"

namespace Velkaro {
namespace {

// Threads whose last failure an instance keeps; past it the oldest goes.
constexpr std::size_t kThreadsKept = 64;

struct TraceState {
    std::mutex mutex;
    std::shared_ptr<const DeviceCallTraceHook> hook;
};

// Never destroyed: device-library threads may trace while the process exits.
TraceState& Trace() {
    static TraceState* const state = new TraceState();
    return *state;
}

FailureReason FromLocalKind(platform::LocalError::Kind kind) {
    using Kind = platform::LocalError::Kind;
    switch (kind) {
        case Kind::NotFound:
            return FailureReason::NotFound;
        case Kind::Exists:
            return FailureReason::Exists;
        case Kind::PermissionDenied:
            return FailureReason::PermissionDenied;
        case Kind::DiskFull:
            return FailureReason::DiskFull;
        case Kind::NotADirectory:
            return FailureReason::NotADirectory;
        case Kind::IsADirectory:
            return FailureReason::IsADirectory;
        case Kind::NotEmpty:
            return FailureReason::NotEmpty;
        case Kind::Other:
            break;
    }
    return FailureReason::LocalSystemError;
}

}  // namespace

namespace reasons {

constinit std::atomic<bool> tracing{false};

Pending& Current() {
    static thread_local Pending pending;
    return pending;
}

void Note(FailureReason reason) {
    Pending& p = Current();
    Clear(p);
    p.set = true;
    p.reason = reason;
}

void Note(FailureReason reason, std::string path, bool local) {
    Note(reason);
    Current().path = std::move(path);
    Current().local = local;
}

void NoteLocal(const std::string& path) {
    platform::LocalError error = platform::LastLocalError();
    Note(FromLocalKind(error.kind), path, true);
    Current().systemError = error.code;
    Current().systemMessage = std::move(error.text);
}

void NoteException(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
        Note(FailureReason::Unspecified);
    } catch (const std::bad_alloc&) {
        Note(FailureReason::OutOfMemory);
    } catch (const std::length_error&) {
        Note(FailureReason::OutOfMemory);
    } catch (const std::exception& e) {
        Note(FailureReason::Unspecified);
        Current().systemMessage = e.what();
    } catch (...) {
        Note(FailureReason::Unspecified);
    }
}

void ObserveDeviceCall(Entry entry, std::uint32_t status, bool failed) {
    if (failed) {
        Pending& p = Current();
        Clear(p);
        p.set = true;
        p.fromStatus = true;
        p.entry = entry;
        p.status = status;
    }
    if (!tracing.load(std::memory_order_acquire)) return;
    TraceState& trace = Trace();
    std::shared_ptr<const DeviceCallTraceHook> hook;
    {
        std::lock_guard lock(trace.mutex);
        hook = trace.hook;
    }
    if (!hook) return;
    // Called inside guards' destructors too: nothing may escape.
    try {
        (*hook)(kEntryPointNames[static_cast<std::size_t>(entry)], status);
    } catch (...) {
    }
}

FailureReason FromDeviceStatus(Entry entry, std::uint32_t status) {
    switch (status) {
        case 8:
            return FailureReason::NotFound;
        case 9:
            // The wrong kind of path: a directory where a file was wanted, or the reverse.
            return entry == Entry::AFCFileRefOpen ? FailureReason::IsADirectory : FailureReason::NotADirectory;
        case 10:
            return FailureReason::PermissionDenied;
        case 11:
            return FailureReason::NoDevice;
        case 16:
            return FailureReason::Exists;
        case 18:
            return FailureReason::DiskFull;
        case 33:
            return FailureReason::NotEmpty;
        default:
            return FailureReason::DeviceStatus;
    }
}

SFailure Describe(const Pending& pending, const char* operation, std::string_view path) {
    SFailure failure;
    failure.Operation = operation;
    failure.Path = pending.path ? *pending.path : std::string(path);
    if (!pending.set) return failure;
    failure.Reason = pending.reason;
    if (pending.entry) {
        failure.EntryPoint = kEntryPointNames[static_cast<std::size_t>(*pending.entry)];
        failure.DeviceStatus = pending.status;
        if (pending.fromStatus) failure.Reason = FromDeviceStatus(*pending.entry, pending.status);
    }
    failure.Local = pending.local;
    failure.SystemError = pending.systemError;
    failure.SystemMessage = pending.systemMessage;
    return failure;
}

void OperationScope::Commit() noexcept {
    try {
        log_.Put(Describe(Current(), operation_, path_));
    } catch (...) {
        try {
            SFailure bare;
            bare.Reason = FailureReason::OutOfMemory;
            log_.Put(std::move(bare));
        } catch (...) {
        }
    }
}

}  // namespace reasons

namespace detail {

void FailureLog::Put(SFailure failure) {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    auto mine = std::find_if(byThread_.begin(), byThread_.end(), [&](const auto& item) { return item.first == self; });
    if (mine != byThread_.end()) byThread_.erase(mine);
    if (byThread_.size() >= kThreadsKept) byThread_.erase(byThread_.begin());
    // Most recent last, so the oldest is the first to go.
    byThread_.emplace_back(self, std::move(failure));
}

std::optional<SFailure> FailureLog::Get() const {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    for (const auto& [thread, failure] : byThread_) {
        if (thread == self) return failure;
    }
    return std::nullopt;
}

}  // namespace detail

std::string_view FailureReasonText(FailureReason reason) {
    switch (reason) {
        case FailureReason::LibraryNotLoaded:
            return "the device library is not loaded";
        case FailureReason::EntryPointMissing:
            return "the device library lacks an entry point";
        case FailureReason::NoDevice:
            return "no device connected";
        case FailureReason::NotPaired:
            return "not paired: unlock the device and tap Trust";
        case FailureReason::SessionFailed:
            return "the device's session did not start";
        case FailureReason::ServiceFailed:
            return "the device's file service did not start";
        case FailureReason::NotFound:
            return "no such file or directory";
        case FailureReason::NotADirectory:
            return "not a directory";
        case FailureReason::IsADirectory:
            return "is a directory";
        case FailureReason::Exists:
            return "already exists";
        case FailureReason::NotEmpty:
            return "directory not empty";
        case FailureReason::PermissionDenied:
            return "permission denied";
        case FailureReason::DiskFull:
            return "disk full";
        case FailureReason::DeviceStatus:
            return "the device refused";
        case FailureReason::LocalSystemError:
            return "local system error";
        case FailureReason::Cancelled:
            return "cancelled";
        case FailureReason::UnsafeName:
            return "not a safe file name";
        case FailureReason::SizeMismatch:
            return "the file's data does not match its reported size";
        case FailureReason::BoundReached:
            return "the device's answer went past a bound";
        case FailureReason::OutOfMemory:
            return "out of memory";
        case FailureReason::Unspecified:
            break;
    }
    return "failed";
}

std::string SFailure::Text() const {
    std::string line = Operation;
    if (!Path.empty()) line += " " + Printable(Path);
    line += ": ";
    if (Reason == FailureReason::DeviceStatus) {
        line += "device status " + std::to_string(DeviceStatus);
    } else {
        line += FailureReasonText(Reason);
    }
    // What the device or the system said, where it adds to the reason.
    std::string detail;
    if (Local && SystemError != 0) {
        detail = "local error " + std::to_string(SystemError);
        if (!SystemMessage.empty()) detail += ": " + Printable(SystemMessage);
    } else if (!SystemMessage.empty()) {
        detail = Printable(SystemMessage);
    }
    if (!EntryPoint.empty()) {
        if (!detail.empty()) detail += "; ";
        detail += EntryPoint;
        if (DeviceStatus != 0 && Reason != FailureReason::DeviceStatus)
            detail += " status " + std::to_string(DeviceStatus);
    }
    if (!detail.empty()) line += " (" + detail + ")";
    return line;
}

void CVelkaro::SetDeviceCallTraceHook(DeviceCallTraceHook hook) {
    TraceState& trace = Trace();
    std::lock_guard lock(trace.mutex);
    trace.hook = hook ? std::make_shared<const DeviceCallTraceHook>(std::move(hook)) : nullptr;
    reasons::tracing.store(trace.hook != nullptr, std::memory_order_release);
}

}  // namespace Velkaro

// Why an operation failed, gathered while it runs. Lower layers note a cause
// into the calling thread's pending record (the traced entry-point table
// notes each failed device call by itself); the operation's scope hands that
// record to the instance when the operation fails, and nothing otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "binding/EntryPointTable.h"
#include "velkaro/Velkaro.h"

namespace Velkaro::reasons {

// What went wrong so far in the running operation of this thread.
struct Pending {
    bool set = false;
    bool fromStatus = false;  // the reason follows from the status of `entry`
    FailureReason reason = FailureReason::Unspecified;
    std::optional<Entry> entry;
    std::uint32_t status = 0;
    bool local = false;
    std::optional<std::string> path;  // replaces the operation's path
    std::int64_t systemError = 0;
    std::string systemMessage;
};

Pending& Current();

// Back to nothing pending, keeping the strings' storage.
inline void Clear(Pending& pending) noexcept {
    pending.set = false;
    pending.fromStatus = false;
    pending.reason = FailureReason::Unspecified;
    pending.entry.reset();
    pending.status = 0;
    pending.local = false;
    pending.path.reset();
    pending.systemError = 0;
    pending.systemMessage.clear();
}

// Each note replaces what was pending: the last thing that went wrong decides.
void Note(FailureReason reason);
void Note(FailureReason reason, std::string path, bool local);
// The system's error of the local call that just failed, for `path`; call it
// before anything else can touch the error.
void NoteLocal(const std::string& path);
// An exception caught by an operation: OutOfMemory for bad_alloc, else
// Unspecified with its message.
void NoteException(const std::exception_ptr& failure);

// Called by the traced table after a device call that failed, or any call
// while the trace hook is set.
void ObserveDeviceCall(Entry entry, std::uint32_t status, bool failed);
// True while a trace hook is set; read on every device call, so a plain flag.
extern std::atomic<bool> tracing;

// The reason a device status gives for a call of `entry`.
FailureReason FromDeviceStatus(Entry entry, std::uint32_t status);

// The pending record as a failure of `operation` on `path`.
SFailure Describe(const Pending& pending, const char* operation, std::string_view path);

// Restores the pending record when it ends: around calls whose failures are
// expected (probes) or decide nothing (releasing handles on the way out).
// Cheap when nothing is pending, as on every probe of a listing.
class Quiet {
public:
    Quiet() noexcept : current_(Current()) {
        if (current_.set) saved_ = std::exchange(current_, Pending{});
    }
    ~Quiet() {
        if (saved_.set) {
            current_ = std::move(saved_);
        } else if (current_.set) {
            Clear(current_);
        }
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    Pending& current_;
    Pending saved_;
};

// At the top of each public operation: starts a clean pending record, and
// gives back the enclosing one at the end, so that an operation a listener
// runs inside another neither sees nor spoils the outer one's.
class OperationScope {
public:
    // `path` must outlive the scope; nothing here allocates until a failure.
    OperationScope(detail::FailureLog& log, const char* operation, std::string_view path) noexcept
        : log_(log), operation_(operation), path_(path), saved_(std::exchange(Current(), Pending{})) {}
    ~OperationScope() { Current() = std::move(saved_); }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

    // Hands the pending record to the instance; when memory runs out for
    // it, as much as fits.
    void Commit() noexcept;

    bool Done(bool succeeded) {
        if (!succeeded) Commit();
        return succeeded;
    }
    // For a transfer, which a cancel ends with true: the cancel is still
    // told where failures are.
    bool TransferDone(bool succeeded) {
        const Pending& pending = Current();
        if (succeeded && pending.set && pending.reason == FailureReason::Cancelled && !pending.fromStatus) Commit();
        return Done(succeeded);
    }
    template <typename T>
    std::optional<T> Done(std::optional<T> result) {
        if (!result) Commit();
        return result;
    }

private:
    detail::FailureLog& log_;
    const char* operation_;
    std::string_view path_;
    Pending saved_;
};

}  // namespace Velkaro::reasons

// The simulated device library as tests drive it: loaded once per process
// (the main library then gets the same module) with its control calls
// wrapped in C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simdevice/SimControl.h"

namespace velkaro_test {

// The simulated device library beside the test executable.
std::string SimDevicePath();

class SimDevice {
public:
    // Throws std::runtime_error when the library or one of its exports is missing.
    explicit SimDevice(const std::string& libraryPath = SimDevicePath());

    void* Module() const { return module_; }
    // Any export, such as an entry point; throws std::runtime_error when missing.
    void* Symbol(const char* name) const;
    template <typename Fn>
    Fn Entry(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }

    void SetRoot(const std::string& hostFolder) const;
    void Reset() const;
    void SetPaired(bool paired) const;
    void FailStep(int step, bool fail) const;
    void FailEntry(const std::string& entry, std::uint32_t nth, std::uint32_t status = 1, bool sticky = false) const;
    void FailAnyCall(std::uint32_t nth, std::uint32_t status = 1, bool sticky = false) const;
    void ClearFaults() const;
    void SetReadCap(std::uint32_t maxBytes) const;
    void SetReadDelayMicros(std::uint32_t micros) const;
    void SetWriteDelayMicros(std::uint32_t micros) const;
    void SetDeviceInfo(const std::vector<std::pair<std::string, std::string>>& pairs) const;
    void RestoreDeviceInfo() const;
    // A value replaces st_size; nullopt leaves the key out.
    void SetRawSize(const std::optional<std::string>& value) const;
    void ClearRawSize() const;
    // Every directory lists exactly these after "." and ".." (none for an empty list).
    void SetRawListing(const std::vector<std::string>& names) const;
    void RestoreListing() const;
    void SetLogging(bool on) const;

    std::vector<VelkaroSimCall> Calls() const;
    std::vector<VelkaroSimCall> CallsOf(const std::string& entry) const;
    void ClearLog() const;
    // Calls of `entry` since the last reset; every call for "".
    std::size_t CallCount(const std::string& entry = "") const;
    std::size_t OpenHandles(int kind = VelkaroSimAnyHandle) const;
    std::size_t UsesAfterClose() const;
    std::size_t NotificationsDelivered() const;

private:
    template <typename Fn>
    void Bind(Fn& slot, const char* name) {
        slot = Entry<Fn>(name);
    }

    void* module_ = nullptr;
    decltype(&VelkaroSim_SetRoot) setRoot_ = nullptr;
    decltype(&VelkaroSim_Reset) reset_ = nullptr;
    decltype(&VelkaroSim_SetPaired) setPaired_ = nullptr;
    decltype(&VelkaroSim_FailStep) failStep_ = nullptr;
    decltype(&VelkaroSim_FailEntry) failEntry_ = nullptr;
    decltype(&VelkaroSim_FailAnyCall) failAnyCall_ = nullptr;
    decltype(&VelkaroSim_ClearFaults) clearFaults_ = nullptr;
    decltype(&VelkaroSim_SetReadCap) setReadCap_ = nullptr;
    decltype(&VelkaroSim_SetReadDelayMicros) setReadDelayMicros_ = nullptr;
    decltype(&VelkaroSim_SetWriteDelayMicros) setWriteDelayMicros_ = nullptr;
    decltype(&VelkaroSim_SetDeviceInfo) setDeviceInfo_ = nullptr;
    decltype(&VelkaroSim_SetRawSize) setRawSize_ = nullptr;
    decltype(&VelkaroSim_ClearRawSize) clearRawSize_ = nullptr;
    decltype(&VelkaroSim_SetRawListing) setRawListing_ = nullptr;
    decltype(&VelkaroSim_SetLogging) setLogging_ = nullptr;
    decltype(&VelkaroSim_CallLog) callLog_ = nullptr;
    decltype(&VelkaroSim_ClearLog) clearLog_ = nullptr;
    decltype(&VelkaroSim_CallCount) callCount_ = nullptr;
    decltype(&VelkaroSim_OpenHandles) openHandles_ = nullptr;
    decltype(&VelkaroSim_UsesAfterClose) usesAfterClose_ = nullptr;
    decltype(&VelkaroSim_NotificationsDelivered) notificationsDelivered_ = nullptr;
};

}  // namespace velkaro_test

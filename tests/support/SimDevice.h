// The simulated device library as tests, benchmarks and fuzz targets drive
// it: loaded once per process (the main library then gets the same module),
// its control table reached through the one control export and wrapped in C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simdevice/SimControl.h"

namespace velkaro_test {

// The simulated device library beside the running executable.
std::string SimDevicePath();
// The same library built without a few exports (AFCFileRefSeek,
// AFCRenamePath, AFCDeviceInfoOpen), beside it.
std::string PartialSimDevicePath();

// A raw value for the device to hand out; absent: a null pointer.
using SimText = std::optional<std::string>;

class SimDevice {
public:
    // Throws std::runtime_error when the library, its control export or a
    // table of this build is missing.
    explicit SimDevice(const std::string& libraryPath = SimDevicePath());

    // Any export, such as an entry point; throws std::runtime_error when missing.
    void* Symbol(const char* name) const;
    template <typename Fn>
    Fn Entry(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }

    void SetRoot(const std::string& hostFolder) const;
    void Reset() const;
    void SetPaired(bool paired) const;
    // False: a subscription never reports a device, as when none is plugged in.
    void SetAttached(bool attached) const;
    void FailStep(int step, bool fail) const;
    void FailEntry(const std::string& entry, std::uint32_t nth, std::uint32_t status = 1, bool sticky = false) const;
    void FailAnyCall(std::uint32_t nth, std::uint32_t status = 1, bool sticky = false) const;
    void ClearFaults() const;
    void SetReadCap(std::uint32_t maxBytes) const;
    void SetReadDelayMicros(std::uint32_t micros) const;
    void SetWriteDelayMicros(std::uint32_t micros) const;
    void SetCallDelayMicros(std::uint32_t micros) const;
    void SetDeviceInfo(const std::vector<std::pair<std::string, std::string>>& pairs) const;
    void SetDeviceInfo(const std::vector<std::pair<SimText, SimText>>& pairs) const;
    void RestoreDeviceInfo() const;
    // A value replaces st_size; nullopt leaves the key out.
    void SetRawSize(const SimText& value) const;
    void ClearRawSize() const;
    // Every directory lists exactly these after "." and ".." (none for an
    // empty list); an absent name ends the listing there.
    void SetRawListing(const std::vector<SimText>& names) const;
    void RestoreListing() const;
    // Once a directory's names run out, names of `nameBytes` bytes follow
    // without end; 0 ends listings again.
    void SetEndlessListing(std::uint32_t nameBytes) const;
    // Once a dictionary's pairs run out, pairs follow without end.
    void SetEndlessDictionary(bool on) const;
    // The information dictionary of `devicePath` (as the path is written),
    // whether it exists or not.
    void SetRawFileInfo(const std::string& devicePath,
                        const std::vector<std::pair<std::string, std::string>>& pairs) const;
    void ClearRawFileInfo(const std::string& devicePath) const;
    void SetLogging(bool on) const;

    std::vector<VelkaroSimCall> Calls() const;
    std::vector<VelkaroSimCall> CallsOf(const std::string& entry) const;
    void ClearLog() const;
    // Calls of `entry` since the last reset; every call for "".
    std::size_t CallCount(const std::string& entry = "") const;
    std::size_t OpenHandles(int kind = VelkaroSimAnyHandle) const;
    std::size_t UsesAfterClose() const;
    std::size_t NotificationsDelivered() const;
    // Notification callbacks that have returned (the main library's hold ended).
    std::size_t NotificationsReturned() const;

private:
    void* module_ = nullptr;
    const VelkaroSimControl* control_ = nullptr;
};

}  // namespace velkaro_test

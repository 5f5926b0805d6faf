#include "support/SimDevice.h"

#include <stdexcept>

#include "platform/Platform.h"
#include "support/TestPlatform.h"

namespace velkaro_test {

std::string SimDevicePath() { return ExecutableDirectory() + SimDeviceFileName(); }

SimDevice::SimDevice(const std::string& libraryPath) : module_(Velkaro::platform::LoadLibraryAt(libraryPath)) {
    // Never unloaded: the main library and the device's threads use the same module.
    if (!module_) throw std::runtime_error("cannot load the simulated device library " + libraryPath);
    Bind(setRoot_, "VelkaroSim_SetRoot");
    Bind(reset_, "VelkaroSim_Reset");
    Bind(setPaired_, "VelkaroSim_SetPaired");
    Bind(failStep_, "VelkaroSim_FailStep");
    Bind(failEntry_, "VelkaroSim_FailEntry");
    Bind(failAnyCall_, "VelkaroSim_FailAnyCall");
    Bind(clearFaults_, "VelkaroSim_ClearFaults");
    Bind(setReadCap_, "VelkaroSim_SetReadCap");
    Bind(setReadDelayMicros_, "VelkaroSim_SetReadDelayMicros");
    Bind(setWriteDelayMicros_, "VelkaroSim_SetWriteDelayMicros");
    Bind(setDeviceInfo_, "VelkaroSim_SetDeviceInfo");
    Bind(setRawSize_, "VelkaroSim_SetRawSize");
    Bind(clearRawSize_, "VelkaroSim_ClearRawSize");
    Bind(setRawListing_, "VelkaroSim_SetRawListing");
    Bind(setLogging_, "VelkaroSim_SetLogging");
    Bind(callLog_, "VelkaroSim_CallLog");
    Bind(clearLog_, "VelkaroSim_ClearLog");
    Bind(callCount_, "VelkaroSim_CallCount");
    Bind(openHandles_, "VelkaroSim_OpenHandles");
    Bind(usesAfterClose_, "VelkaroSim_UsesAfterClose");
    Bind(notificationsDelivered_, "VelkaroSim_NotificationsDelivered");
}

void* SimDevice::Symbol(const char* name) const {
    void* symbol = Velkaro::platform::FindSymbol(module_, name);
    if (!symbol) throw std::runtime_error(std::string("the simulated device library lacks ") + name);
    return symbol;
}

void SimDevice::SetRoot(const std::string& hostFolder) const { setRoot_(hostFolder.c_str()); }
void SimDevice::Reset() const { reset_(); }
void SimDevice::SetPaired(bool paired) const { setPaired_(paired ? 1 : 0); }
void SimDevice::FailStep(int step, bool fail) const { failStep_(step, fail ? 1 : 0); }

void SimDevice::FailEntry(const std::string& entry, std::uint32_t nth, std::uint32_t status, bool sticky) const {
    failEntry_(entry.c_str(), nth, status, sticky ? 1 : 0);
}

void SimDevice::FailAnyCall(std::uint32_t nth, std::uint32_t status, bool sticky) const {
    failAnyCall_(nth, status, sticky ? 1 : 0);
}

void SimDevice::ClearFaults() const { clearFaults_(); }
void SimDevice::SetReadCap(std::uint32_t maxBytes) const { setReadCap_(maxBytes); }
void SimDevice::SetReadDelayMicros(std::uint32_t micros) const { setReadDelayMicros_(micros); }
void SimDevice::SetWriteDelayMicros(std::uint32_t micros) const { setWriteDelayMicros_(micros); }

void SimDevice::SetDeviceInfo(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : pairs) {
        keys.push_back(key.c_str());
        values.push_back(value.c_str());
    }
    // Non-null arrays even when empty: null arrays would restore the real dictionary.
    static const char* const kNone[] = {nullptr};
    setDeviceInfo_(keys.empty() ? kNone : keys.data(), values.empty() ? kNone : values.data(), pairs.size());
}

void SimDevice::RestoreDeviceInfo() const { setDeviceInfo_(nullptr, nullptr, 0); }

void SimDevice::SetRawSize(const std::optional<std::string>& value) const {
    setRawSize_(value ? value->c_str() : nullptr);
}

void SimDevice::ClearRawSize() const { clearRawSize_(); }

void SimDevice::SetRawListing(const std::vector<std::string>& names) const {
    std::vector<const char*> raw;
    for (const auto& name : names) raw.push_back(name.c_str());
    static const char* const kNone[] = {nullptr};
    setRawListing_(raw.empty() ? kNone : raw.data(), raw.size());
}

void SimDevice::RestoreListing() const { setRawListing_(nullptr, 0); }
void SimDevice::SetLogging(bool on) const { setLogging_(on ? 1 : 0); }

std::vector<VelkaroSimCall> SimDevice::Calls() const {
    std::vector<VelkaroSimCall> calls(callLog_(nullptr, 0));
    for (;;) {
        std::size_t logged = callLog_(calls.data(), calls.size());
        bool complete = logged <= calls.size();
        calls.resize(logged);
        if (complete) return calls;
    }
}

std::vector<VelkaroSimCall> SimDevice::CallsOf(const std::string& entry) const {
    std::vector<VelkaroSimCall> matching;
    for (const auto& call : Calls()) {
        if (entry == call.entry) matching.push_back(call);
    }
    return matching;
}

void SimDevice::ClearLog() const { clearLog_(); }

std::size_t SimDevice::CallCount(const std::string& entry) const {
    return callCount_(entry.empty() ? nullptr : entry.c_str());
}

std::size_t SimDevice::OpenHandles(int kind) const { return openHandles_(kind); }
std::size_t SimDevice::UsesAfterClose() const { return usesAfterClose_(); }
std::size_t SimDevice::NotificationsDelivered() const { return notificationsDelivered_(); }

}  // namespace velkaro_test

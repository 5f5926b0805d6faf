#include "support/SimDevice.h"

#include <stdexcept>

#include "platform/Platform.h"
#include "support/SimDeviceFiles.h"
#include "support/TestPlatform.h"

namespace velkaro_test {
namespace {

// Non-null arrays even when empty: null ones restore the real values.
const char* const* Raw(const std::vector<const char*>& pointers) {
    static const char* const kNone[] = {nullptr};
    return pointers.empty() ? kNone : pointers.data();
}

const char* Raw(const SimText& text) { return text ? text->c_str() : nullptr; }

}  // namespace

std::string SimDevicePath() { return ExecutableDirectory() + kSimDeviceFile; }
std::string PartialSimDevicePath() { return ExecutableDirectory() + kPartialSimDeviceFile; }

SimDevice::SimDevice(const std::string& libraryPath) : module_(Velkaro::platform::LoadLibraryAt(libraryPath)) {
    // Never unloaded: the main library and the device's threads use the same module.
    if (!module_) throw std::runtime_error("cannot load the simulated device library " + libraryPath);
    control_ = reinterpret_cast<VelkaroSimControlFn>(Symbol(kVelkaroSimControlExport))(kVelkaroSimControlVersion);
    if (!control_) throw std::runtime_error("the simulated device library " + libraryPath + " is of another build");
}

void* SimDevice::Symbol(const char* name) const {
    void* symbol = Velkaro::platform::FindSymbol(module_, name);
    if (!symbol) throw std::runtime_error(std::string("the simulated device library lacks ") + name);
    return symbol;
}

void SimDevice::SetRoot(const std::string& hostFolder) const { control_->SetRoot(hostFolder.c_str()); }
void SimDevice::Reset() const { control_->Reset(); }
void SimDevice::SetPaired(bool paired) const { control_->SetPaired(paired ? 1 : 0); }
void SimDevice::SetAttached(bool attached) const { control_->SetAttached(attached ? 1 : 0); }
void SimDevice::FailStep(int step, bool fail) const { control_->FailStep(step, fail ? 1 : 0); }

void SimDevice::FailEntry(const std::string& entry, std::uint32_t nth, std::uint32_t status, bool sticky) const {
    control_->FailEntry(entry.c_str(), nth, status, sticky ? 1 : 0);
}

void SimDevice::FailAnyCall(std::uint32_t nth, std::uint32_t status, bool sticky) const {
    control_->FailAnyCall(nth, status, sticky ? 1 : 0);
}

void SimDevice::ClearFaults() const { control_->ClearFaults(); }
void SimDevice::SetReadCap(std::uint32_t maxBytes) const { control_->SetReadCap(maxBytes); }
void SimDevice::SetReadDelayMicros(std::uint32_t micros) const { control_->SetReadDelayMicros(micros); }
void SimDevice::SetWriteDelayMicros(std::uint32_t micros) const { control_->SetWriteDelayMicros(micros); }
void SimDevice::SetCallDelayMicros(std::uint32_t micros) const { control_->SetCallDelayMicros(micros); }

void SimDevice::SetDeviceInfo(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    std::vector<std::pair<SimText, SimText>> raw(pairs.begin(), pairs.end());
    SetDeviceInfo(raw);
}

void SimDevice::SetDeviceInfo(const std::vector<std::pair<SimText, SimText>>& pairs) const {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : pairs) {
        keys.push_back(Raw(key));
        values.push_back(Raw(value));
    }
    control_->SetDeviceInfo(Raw(keys), Raw(values), pairs.size());
}

void SimDevice::RestoreDeviceInfo() const { control_->SetDeviceInfo(nullptr, nullptr, 0); }
void SimDevice::SetRawSize(const SimText& value) const { control_->SetRawSize(Raw(value)); }
void SimDevice::ClearRawSize() const { control_->ClearRawSize(); }

void SimDevice::SetRawListing(const std::vector<SimText>& names) const {
    std::vector<const char*> raw;
    for (const SimText& name : names) raw.push_back(Raw(name));
    control_->SetRawListing(Raw(raw), raw.size());
}

void SimDevice::RestoreListing() const { control_->SetRawListing(nullptr, 0); }
void SimDevice::SetEndlessListing(std::uint32_t nameBytes) const { control_->SetEndlessListing(nameBytes); }
void SimDevice::SetEndlessDictionary(bool on) const { control_->SetEndlessDictionary(on ? 1 : 0); }

void SimDevice::SetRawFileInfo(const std::string& devicePath,
                               const std::vector<std::pair<std::string, std::string>>& pairs) const {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : pairs) {
        keys.push_back(key.c_str());
        values.push_back(value.c_str());
    }
    control_->SetRawFileInfo(devicePath.c_str(), Raw(keys), Raw(values), pairs.size());
}

void SimDevice::ClearRawFileInfo(const std::string& devicePath) const {
    control_->SetRawFileInfo(devicePath.c_str(), nullptr, nullptr, 0);
}
void SimDevice::SetLogging(bool on) const { control_->SetLogging(on ? 1 : 0); }

std::vector<VelkaroSimCall> SimDevice::Calls() const {
    std::vector<VelkaroSimCall> calls(control_->CallLog(nullptr, 0));
    for (;;) {
        std::size_t logged = control_->CallLog(calls.data(), calls.size());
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

void SimDevice::ClearLog() const { control_->ClearLog(); }

std::size_t SimDevice::CallCount(const std::string& entry) const {
    return control_->CallCount(entry.empty() ? nullptr : entry.c_str());
}

std::size_t SimDevice::OpenHandles(int kind) const { return control_->OpenHandles(kind); }
std::size_t SimDevice::UsesAfterClose() const { return control_->UsesAfterClose(); }
std::size_t SimDevice::NotificationsDelivered() const { return control_->NotificationsDelivered(); }
std::size_t SimDevice::NotificationsReturned() const { return control_->NotificationsReturned(); }

}  // namespace velkaro_test

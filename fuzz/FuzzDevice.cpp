#include "FuzzDevice.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "simdevice/SimControl.h"

namespace velkaro_fuzz {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "fuzz device: %s\n", what.c_str());
    std::abort();
}

std::string SimPath() { return (fs::read_symlink("/proc/self/exe").parent_path() / "libvelkaro-simdevice.so").string(); }

// Folders and files for the fuzzed names to run into.
std::string MakeTree() {
    std::string pattern = (fs::temp_directory_path() / "velkaro-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Die("cannot make a temporary folder");
    const fs::path root(pattern);
    for (const char* folder : {"DCIM/100APPLE", "a/b", "Photos", "x*"}) fs::create_directories(root / folder);
    for (const char* file : {"f", "DCIM/100APPLE/IMG_0001.JPG", "a/c", "*"}) std::ofstream(root / file) << "data";
    return pattern;
}

const char* Raw(const Text& text) { return text ? text->c_str() : nullptr; }

}  // namespace

FuzzDevice& FuzzDevice::Get() {
    static FuzzDevice* device = new FuzzDevice;  // lives as long as the session it holds
    return *device;
}

FuzzDevice::FuzzDevice() : root_(MakeTree()) {
    std::promise<bool> connected;
    Velkaro::DeviceConnectedEventHandler listener([&connected](bool started) {
        try {
            connected.set_value(started);
        } catch (const std::future_error&) {
            // Only the first report counts.
        }
    });
    Velkaro::CVelkaro::add_OnDeviceConnectedEvent(listener);
    if (!velkaro_.LoadLibraries(SimPath())) Die("cannot load " + SimPath());
    module_ = ::dlopen(SimPath().c_str(), RTLD_NOW | RTLD_LOCAL);  // the module the library holds
    if (!module_) Die("cannot reach " + SimPath());
    reinterpret_cast<decltype(&VelkaroSim_SetRoot)>(Symbol("VelkaroSim_SetRoot"))(root_.c_str());
    reinterpret_cast<decltype(&VelkaroSim_SetLogging)>(Symbol("VelkaroSim_SetLogging"))(0);
    std::future<bool> result = connected.get_future();
    if (!velkaro_.StartDeviceNotification()) Die("StartDeviceNotification failed");
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready || !result.get())
        Die("the simulated device did not connect");
    Velkaro::CVelkaro::remove_OnDeviceConnectedEvent(listener);
    static std::string removeAtExit;
    removeAtExit = root_;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(removeAtExit, ignored);
    });
}

void* FuzzDevice::Symbol(const char* name) const {
    void* symbol = ::dlsym(module_, name);
    if (!symbol) Die(std::string("the simulated device lacks ") + name);
    return symbol;
}

void FuzzDevice::SetRawListing(const std::vector<Text>& names) {
    std::vector<const char*> raw;
    for (const Text& name : names) raw.push_back(Raw(name));
    // A non-null array, even when empty: a null one would restore the real listing.
    static const char* const kNone = nullptr;
    reinterpret_cast<decltype(&VelkaroSim_SetRawListing)>(Symbol("VelkaroSim_SetRawListing"))(
        raw.empty() ? &kNone : raw.data(), raw.size());
}

void FuzzDevice::SetDeviceInfo(const std::vector<std::pair<Text, Text>>& pairs) {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : pairs) {
        keys.push_back(Raw(key));
        values.push_back(Raw(value));
    }
    static const char* const kNone = nullptr;
    reinterpret_cast<decltype(&VelkaroSim_SetDeviceInfo)>(Symbol("VelkaroSim_SetDeviceInfo"))(
        keys.empty() ? &kNone : keys.data(), values.empty() ? &kNone : values.data(), pairs.size());
}

void FuzzDevice::SetRawSize(const Text& value) {
    reinterpret_cast<decltype(&VelkaroSim_SetRawSize)>(Symbol("VelkaroSim_SetRawSize"))(Raw(value));
}

void FuzzDevice::ClearRawSize() {
    reinterpret_cast<decltype(&VelkaroSim_ClearRawSize)>(Symbol("VelkaroSim_ClearRawSize"))();
}

bool FuzzDevice::Clean() const {
    auto open = reinterpret_cast<decltype(&VelkaroSim_OpenHandles)>(Symbol("VelkaroSim_OpenHandles"));
    auto usesAfterClose = reinterpret_cast<decltype(&VelkaroSim_UsesAfterClose)>(Symbol("VelkaroSim_UsesAfterClose"));
    return open(VelkaroSimFileHandle) == 0 && open(VelkaroSimDirectoryHandle) == 0 &&
           open(VelkaroSimDictionaryHandle) == 0 && usesAfterClose() == 0;
}

}  // namespace velkaro_fuzz

#include "Device.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

#include "Errors.h"
#include "Host.h"
#include "Interrupt.h"

namespace velkaro_cli {
namespace {

// File name of the simulated device library, which the build puts beside us.
constexpr const char* kSimulatedLibrary = VELKARO_SIMDEVICE_FILE;

void Step(bool verbose, const std::string& what) {
    if (verbose) std::fprintf(stderr, "velkaro: %s\n", what.c_str());
}

// Beside the executable in the build and on Windows; in the library folder
// when installed elsewhere.
std::string SimulatedLibrary() {
    std::string folder = host::ExecutableFolder() + host::LocalSeparator();
    std::string beside = folder + kSimulatedLibrary;
    std::error_code error;
    if (std::filesystem::exists(beside, error)) return beside;
    std::string installed = folder + VELKARO_SIMDEVICE_INSTALLED_DIR + host::LocalSeparator() + kSimulatedLibrary;
    return std::filesystem::exists(installed, error) ? installed : beside;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

// Shared with the listener, which may still run on the device library's
// thread after the Device is gone.
struct Device::Connection {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> servicesStarted;
};

Device::Device(DeviceOptions options) : options_(std::move(options)), connection_(std::make_shared<Connection>()) {}

Device::~Device() {
    if (listener_) Velkaro::CVelkaro::remove_OnDeviceConnectedEvent(*listener_);
    if (opened_) velkaro_.CloseDown();
}

std::optional<std::string> Device::NamedLibrary() {
    if (options_.simulateRoot) {
        const std::string& root = *options_.simulateRoot;
        std::error_code error;
        if (!std::filesystem::is_directory(root, error)) throw Failure("--simulate " + root + ": no such folder");
        if (!host::SetEnvironment("VELKARO_SIM_ROOT", root))
            throw Failure("--simulate " + root + ": cannot set VELKARO_SIM_ROOT");
        return SimulatedLibrary();
    }
    return options_.library;
}

Velkaro::CVelkaro& Device::Open() {
    if (opened_) return velkaro_;
    ThrowIfInterrupted();
    std::shared_ptr<Connection> connection = connection_;
    listener_.emplace([connection](bool servicesStarted) {
        {
            std::lock_guard lock(connection->mutex);
            if (!connection->servicesStarted) connection->servicesStarted = servicesStarted;
        }
        connection->changed.notify_all();
    });
    Velkaro::CVelkaro::add_OnDeviceConnectedEvent(*listener_);

    if (std::optional<std::string> named = NamedLibrary()) {
        if (!velkaro_.LoadLibraries(*named)) {
            throw Failure((options_.simulateRoot ? "cannot load the simulated device library "
                                                 : "cannot load the device library ") +
                          *named);
        }
        if (options_.simulateRoot) Step(options_.verbose, "simulated device serving " + *options_.simulateRoot);
    } else {
        bool loaded = false;
        try {
            loaded = velkaro_.LoadLibraries();
        } catch (const Velkaro::InvalidConversion&) {
            throw Failure("the registry value naming the device library is not text");
        }
        if (!loaded) throw Failure("cannot find or load the device library (default path, then the registry)");
    }
    Step(options_.verbose, "loaded the device library " + velkaro_.LibraryPath());
    // From here on the device may come up, so the close-down must follow.
    opened_ = true;
    if (!velkaro_.StartDeviceNotification()) throw Failure("cannot subscribe to device notifications");
    Step(options_.verbose, "waiting up to " + Seconds(options_.waitSeconds) + " s for a device");

    // Short steps, so that Ctrl-C ends the wait promptly.
    using Clock = std::chrono::steady_clock;
    auto wait = std::chrono::duration<double>(options_.waitSeconds);
    Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
    std::unique_lock lock(connection->mutex);
    while (!connection->servicesStarted) {
        ThrowIfInterrupted();
        Clock::time_point now = Clock::now();
        if (now >= deadline)
            throw Failure("no device connected within " + Seconds(options_.waitSeconds) +
                          " s (is the device unlocked and the vendor's device software installed? see velkaro doctor)");
        auto step = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50));
        connection->changed.wait_for(lock, step);
    }
    if (!*connection->servicesStarted) throw Failure("a device connected but its file service did not start");
    Step(options_.verbose, "device connected, file service started");
    return velkaro_;
}

}  // namespace velkaro_cli

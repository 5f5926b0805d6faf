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
        return host::ExecutableFolder() + host::LocalSeparator() + kSimulatedLibrary;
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
    } else {
        bool loaded = false;
        try {
            loaded = velkaro_.LoadLibraries();
        } catch (const Velkaro::InvalidConversion&) {
            throw Failure("the registry value naming the device library is not text");
        }
        if (!loaded) throw Failure("cannot find or load the device library (default path, then the registry)");
    }
    // From here on the device may come up, so the close-down must follow.
    opened_ = true;
    if (!velkaro_.StartDeviceNotification()) throw Failure("cannot subscribe to device notifications");

    // Short steps, so that Ctrl-C ends the wait promptly.
    using Clock = std::chrono::steady_clock;
    auto wait = std::chrono::duration<double>(options_.waitSeconds);
    Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
    std::unique_lock lock(connection->mutex);
    while (!connection->servicesStarted) {
        ThrowIfInterrupted();
        Clock::time_point now = Clock::now();
        if (now >= deadline) throw Failure("no device connected within " + Seconds(options_.waitSeconds) + " s");
        auto step = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50));
        connection->changed.wait_for(lock, step);
    }
    if (!*connection->servicesStarted) throw Failure("a device connected but its file service did not start");
    return velkaro_;
}

}  // namespace velkaro_cli

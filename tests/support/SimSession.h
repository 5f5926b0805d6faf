// A session of the main library on the simulated device, as tests,
// benchmarks and fuzz targets bring one up: load, serve a root, subscribe,
// wait for the device, close down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/SimDevice.h"
#include "velkaro/Velkaro.h"

namespace velkaro_test {

// Records device-connected events from its construction on; waits for the first.
class ConnectedEvents {
public:
    ConnectedEvents();
    ~ConnectedEvents();
    ConnectedEvents(const ConnectedEvents&) = delete;
    ConnectedEvents& operator=(const ConnectedEvents&) = delete;
    std::optional<bool> WaitFirst(int seconds = 20);
    std::vector<bool> All();

private:
    Velkaro::DeviceConnectedEventHandler handler_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> events_;
};

class SimSession {
public:
    // Loads the simulated device and has it serve the host folder `root`.
    explicit SimSession(const std::string& root, std::string libraryPath = SimDevicePath());
    // Closes the session down.
    ~SimSession();
    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

    // Loads the library into `velkaro`, subscribes and waits for the first
    // device-connected event: what it carried, or nothing when loading or
    // subscribing failed or no event came within `seconds`.
    std::optional<bool> Connect(int seconds = 20);

    SimDevice sim;
    Velkaro::CVelkaro velkaro;

private:
    std::string libraryPath_;
};

}  // namespace velkaro_test

// The device as the commands reach it: the class loaded and subscribed, the
// device-connected event awaited, and a close-down on every way out.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <velkaro/Velkaro.h>

namespace velkaro_cli {

struct DeviceOptions {
    std::optional<std::string> library;       // --device-library
    std::optional<std::string> simulateRoot;  // --simulate
    double waitSeconds = 10.0;
    bool verbose = false;  // -v: each step on standard error
};

class Device {
public:
    explicit Device(DeviceOptions options);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    // Closes the device down if it was opened.
    ~Device();

    // Loads the library, subscribes and waits for the device the first time;
    // throws Failure or Interrupted.
    Velkaro::CVelkaro& Open();
    // The library that --device-library or --simulate names (--simulate also
    // points the simulated device at its folder); absent when it is to be
    // found as LoadLibraries() finds it. Throws Failure.
    std::optional<std::string> NamedLibrary();
    // The class whether or not it is open, for CancelOnInterrupt and doctor.
    Velkaro::CVelkaro& Class() { return velkaro_; }

private:
    struct Connection;

    DeviceOptions options_;
    Velkaro::CVelkaro velkaro_;
    std::shared_ptr<Connection> connection_;
    std::optional<Velkaro::DeviceConnectedEventHandler> listener_;
    bool opened_ = false;
};

}  // namespace velkaro_cli

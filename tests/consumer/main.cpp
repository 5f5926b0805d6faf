// Uses the library as a host does, through what the package exports: the
// class, and the simulated device it loads by path, serving the empty folder
// VELKARO_SIM_ROOT names (filled here). Exits non-zero on a fault.
#include <velkaro/Velkaro.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "velkaro_consumer: %s\n", what);
        ++failures;
    }
}

void CheckCopyInfo() {
    const Velkaro::FileCopyInfo info("/DCIM/100APPLE/IMG_0001.JPG", "photos", Velkaro::SourceDevice);
    Check(info.FileName().has_value() && *info.FileName() == "IMG_0001.JPG", "FileCopyInfo cut the wrong name");
    Check(info.Source() == Velkaro::SourceDevice && info.DestinationDirectory == "photos",
          "FileCopyInfo lost its arguments");

    bool rejected = false;
    try {
        const Velkaro::FileCopyInfo bad("a/b", "c", 2);
    } catch (const std::invalid_argument&) {
        rejected = true;
    }
    Check(rejected, "FileCopyInfo accepted source location 2");
}

const std::string kGreeting = "hello from the root\n";

bool FillRoot(const std::filesystem::path& root) {
    std::error_code error;
    std::filesystem::create_directory(root / "Photos", error);
    if (error) return false;
    std::ofstream file(root / "hello.txt", std::ios::binary);
    file << kGreeting;
    return static_cast<bool>(file.flush());
}

struct Connection {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> servicesStarted;
};

void CheckDevice(Velkaro::CVelkaro& device) {
    std::optional<std::vector<std::string>> names = device.GetDirectoryListing("/", 0);
    Check(names.has_value(), "cannot list / of the simulated device");
    if (names) {
        std::sort(names->begin(), names->end());
        Check(*names == std::vector<std::string>{"Photos*", "hello.txt"}, "/ lists other names than the root holds");
    }
    std::vector<std::uint8_t> content;
    Check(device.ReadFileContent("/hello.txt", 0, 1000, content), "cannot read /hello.txt");
    Check(std::string(content.begin(), content.end()) == kGreeting, "/hello.txt reads other bytes than it holds");
    Check(device.IsDirectory("/Photos") && !device.FileExists("/missing"), "the probes disagree with the root");
}

void CheckSession() {
    const char* root = std::getenv("VELKARO_SIM_ROOT");
    Check(root && *root, "VELKARO_SIM_ROOT is not set");
    if (!root || !*root) return;
    Check(FillRoot(root), "cannot fill the simulated device's root");

    Velkaro::CVelkaro device;
    if (!device.LoadLibraries(VELKARO_SIMDEVICE)) {
        Check(false, "cannot load velkaro::simdevice from " VELKARO_SIMDEVICE);
        return;
    }
    auto connection = std::make_shared<Connection>();
    Velkaro::DeviceConnectedEventHandler onConnected([connection](bool servicesStarted) {
        {
            std::lock_guard lock(connection->mutex);
            if (!connection->servicesStarted) connection->servicesStarted = servicesStarted;
        }
        connection->changed.notify_all();
    });
    Velkaro::CVelkaro::add_OnDeviceConnectedEvent(onConnected);
    if (device.StartDeviceNotification()) {
        std::unique_lock lock(connection->mutex);
        // Generous: a limit that fails instead of hanging, not a speed goal.
        bool heard = connection->changed.wait_for(lock, std::chrono::seconds(60),
                                                  [&] { return connection->servicesStarted.has_value(); });
        bool started = heard && *connection->servicesStarted;
        lock.unlock();
        Check(started, "the simulated device did not come up");
        if (started) CheckDevice(device);
    } else {
        Check(false, "StartDeviceNotification failed");
    }
    Check(device.CloseDown(), "CloseDown failed");
    Velkaro::CVelkaro::remove_OnDeviceConnectedEvent(onConnected);
}

}  // namespace

int main() {
    Velkaro::CVelkaro unloaded;
    Check(!unloaded.LoadLibraries("/nonexistent"), "LoadLibraries(\"/nonexistent\") succeeded");
    CheckCopyInfo();
    CheckSession();

    if (failures == 0) std::puts("velkaro_consumer: ok");
    return failures == 0 ? 0 : 1;
}

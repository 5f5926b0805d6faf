// A first host program: waits at most ten seconds for a device, lists its
// photo folder and downloads one photo into the current folder.
//
//   velkaro-example [DEVICE_LIBRARY]
//
// Without DEVICE_LIBRARY it finds the vendor's library as LoadLibraries()
// does. Given the simulated device library, it serves the folder named by
// VELKARO_SIM_ROOT as the device.
#include <velkaro/Velkaro.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr auto kWait = std::chrono::seconds(10);
const std::string kPhotos = "/DCIM/100APPLE";
const std::string kPhoto = kPhotos + "/IMG_0001.PNG";

// What the first device-connected event said. The listener runs on the device
// library's thread and may be called after main has stopped waiting, or more
// than once, so it holds this by a shared pointer and keeps the first word.
struct Connection {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> servicesStarted;
};

// Every failure ends here: one line saying what failed. The class answers
// only yes or no; where it can say why, the reason belongs on this line.
int Fail(const std::string& what) {
    std::cerr << "velkaro-example: " << what << '\n';
    return 1;
}

// Works with the device once it is up.
int UseDevice(Velkaro::CVelkaro& device) {
    auto names = device.GetDirectoryListing(kPhotos, 0);
    if (!names) return Fail("cannot list " + kPhotos);
    for (const std::string& name : *names) std::cout << name << '\n';  // directories end in "*"

    // Progress arrives on this thread, during GetFile.
    device.add_OnCopyProgressIndicationEvent(Velkaro::CopyProgressIndicationEventHandler(
        [](std::uint32_t maximum, std::uint32_t current) { std::cout << current << '/' << maximum << '\n'; }));
    if (!device.GetFile(Velkaro::FileCopyInfo(kPhoto, ".", Velkaro::SourceDevice)))
        return Fail("cannot download " + kPhoto);
    std::cout << "downloaded " << kPhoto << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Velkaro::CVelkaro device;
    try {
        if (!(argc > 1 ? device.LoadLibraries(argv[1]) : device.LoadLibraries()))
            return Fail("cannot load the device library");
    } catch (const Velkaro::InvalidConversion&) {
        return Fail("the registry value naming the device library is not text");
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

    int result = 0;
    if (!device.StartDeviceNotification()) {
        result = Fail("cannot subscribe to device notifications");
    } else {
        std::unique_lock lock(connection->mutex);
        bool heard = connection->changed.wait_for(lock, kWait, [&] { return connection->servicesStarted.has_value(); });
        bool started = heard && *connection->servicesStarted;
        lock.unlock();
        if (!heard) {
            result = Fail("no device connected within " + std::to_string(kWait.count()) + " s");
        } else if (!started) {
            result = Fail("a device connected but its file service did not start");
        } else {
            result = UseDevice(device);
        }
    }

    // Once notifications are on, a device may come up at any moment: close
    // down on every path from here.
    device.CloseDown();
    Velkaro::CVelkaro::remove_OnDeviceConnectedEvent(onConnected);
    return result;
}

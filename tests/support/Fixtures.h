// Shared test fixtures: scratch folders, file helpers, and a session brought
// up against the simulated device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/SimSession.h"
#include "velkaro/Velkaro.h"

namespace velkaro_test {

// A new empty folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    // path() + local separator + name.
    std::string operator/(const std::string& name) const;

private:
    std::string path_;
};

// Test paths are UTF-8 text, as device names are. These convert to and from
// the host's own form; std::filesystem's narrow conversions on Windows do not
// round-trip.
std::filesystem::path HostPath(const std::string& utf8);
std::string Utf8(const std::filesystem::path& path);

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed = 1);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
bool PathExists(const std::string& path);
// Names in a local folder, sorted.
std::vector<std::string> FolderNames(const std::string& path);

// The start of a PE file, as far as its machine goes: a DOS header pointing
// at "PE\0\0", a file header with `machine`, and the optional header's magic
// (PE32+ when `pe32Plus`), padded with zeros to `size` bytes.
std::vector<std::uint8_t> SmallPeHeader(std::uint16_t machine, bool pe32Plus, std::size_t size = 512);

// A scratch device root and local folder, the simulated device reset onto
// them, and (with Connect) a session brought up to an open connection.
class SimulatedDeviceTest : public ::testing::Test {
public:  // helpers of sweeps and lambdas reach these through a reference
    void SetUp() override;
    void TearDown() override;
    // Loads the simulated library, subscribes and waits for the event.
    std::optional<bool> Connect();
    // Path inside the device root for a device path like "/DCIM/a.jpg".
    std::string DevicePathOnHost(const std::string& devicePath) const;
    void PutDeviceFile(const std::string& devicePath, const std::vector<std::uint8_t>& bytes);
    void MakeDeviceFolder(const std::string& devicePath);
    // No file, directory or dictionary left open; no closed connection used.
    void ExpectNothingLeftOpen();

    TempFolder root;
    TempFolder local;
    SimSession session{root.path()};  // closed down when the test is over
    SimDevice& sim = session.sim;
    Velkaro::CVelkaro& velkaro = session.velkaro;
    std::optional<ConnectedEvents> events;
};

// SimulatedDeviceTest with the session up before the test body runs.
class ConnectedDeviceTest : public SimulatedDeviceTest {
protected:
    void SetUp() override;
};

}  // namespace velkaro_test

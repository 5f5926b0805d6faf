#include "support/Fixtures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/LocalFiles.h"
#include "support/TestPlatform.h"

namespace velkaro_test {
namespace fs = std::filesystem;

TempFolder::TempFolder() {
    fs::path base = fs::temp_directory_path() / ("velkaro-test-" + Velkaro::platform::RandomToken());
    fs::create_directories(base);
    path_ = base.string();
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TempFolder::operator/(const std::string& name) const {
    return path_ + Velkaro::platform::LocalSeparator() + name;
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::minstd_rand engine(seed);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(engine() >> 7);
    return bytes;
}

fs::path HostPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(HostPath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(HostPath(path), std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(HostPath(path), ignored));
}

std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(HostPath(path))) names.push_back(Utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> SmallPeHeader(std::uint16_t machine, bool pe32Plus, std::size_t size) {
    constexpr std::size_t kPe = 0x80;
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, kPe + 4 + 20 + 2), 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = static_cast<std::uint8_t>(kPe);
    bytes[kPe] = 'P';
    bytes[kPe + 1] = 'E';
    bytes[kPe + 4] = static_cast<std::uint8_t>(machine & 0xFF);
    bytes[kPe + 5] = static_cast<std::uint8_t>(machine >> 8);
    const std::uint16_t magic = pe32Plus ? 0x20B : 0x10B;
    bytes[kPe + 24] = static_cast<std::uint8_t>(magic & 0xFF);
    bytes[kPe + 25] = static_cast<std::uint8_t>(magic >> 8);
    return bytes;
}

void SimulatedDeviceTest::SetUp() {
    sim.Reset();
    // The tests read the device's call log.
    sim.SetLogging(true);
    events.emplace();
}

void SimulatedDeviceTest::TearDown() { events.reset(); }

std::optional<bool> SimulatedDeviceTest::Connect() { return session.Connect(); }

std::string SimulatedDeviceTest::DevicePathOnHost(const std::string& devicePath) const {
    // Device names are UTF-8; the host's narrow form may differ (Windows).
    std::u8string tail;
    for (char c : devicePath) tail += static_cast<char8_t>(c == '/' ? Velkaro::platform::LocalSeparator() : c);
    fs::path path(root.path());
    path += fs::path(tail);
    return Utf8(path);
}

void SimulatedDeviceTest::PutDeviceFile(const std::string& devicePath, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(HostPath(DevicePathOnHost(devicePath)).parent_path());
    WriteBytes(DevicePathOnHost(devicePath), bytes);
}

void SimulatedDeviceTest::MakeDeviceFolder(const std::string& devicePath) {
    fs::create_directories(HostPath(DevicePathOnHost(devicePath)));
}

void SimulatedDeviceTest::ExpectNothingLeftOpen() {
    EXPECT_EQ(sim.OpenHandles(VelkaroSimFileHandle), 0u) << "device file left open";
    EXPECT_EQ(sim.OpenHandles(VelkaroSimDirectoryHandle), 0u) << "directory left open";
    EXPECT_EQ(sim.OpenHandles(VelkaroSimDictionaryHandle), 0u) << "dictionary left open";
    EXPECT_EQ(sim.UsesAfterClose(), 0u) << "closed connection used";
}

void ConnectedDeviceTest::SetUp() {
    SimulatedDeviceTest::SetUp();
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    sim.ClearLog();
}

}  // namespace velkaro_test

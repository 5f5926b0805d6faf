// Bringing a reported device up, the device-connected event, and close-down,
// checked against the simulated device's call log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <stdexcept>

#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

using Velkaro::CVelkaro;

std::vector<std::string> EntryNames(const std::vector<VelkaroSimCall>& calls) {
    std::vector<std::string> names;
    for (const auto& call : calls) names.emplace_back(call.entry);
    return names;
}

bool Called(const std::vector<VelkaroSimCall>& calls, const std::string& entry) {
    auto names = EntryNames(calls);
    return std::find(names.begin(), names.end(), entry) != names.end();
}

class SessionTest : public SimulatedDeviceTest {};

TEST_F(SessionTest, UnpairedDeviceReportsFalseAndIsNotHeld) {
    sim.SetPaired(false);
    EXPECT_EQ(Connect(), std::optional<bool>(false));
    auto calls = sim.Calls();
    EXPECT_TRUE(Called(calls, "AMDeviceIsPaired"));
    EXPECT_FALSE(Called(calls, "AMDeviceValidatePairing"));
    sim.ClearLog();
    EXPECT_TRUE(velkaro.CloseDown());
    EXPECT_EQ(sim.CallCount(), 0u) << "close-down without a device touched the library";
}

// Each step that fails leaves the device held without a service.
TEST_F(SessionTest, FailingStepReportsFalseAndCloseDownFails) {
    struct Case {
        int step;
        const char* lastCalled;
        const char* neverCalled;
    };
    const Case cases[] = {
        {VelkaroSimValidatePairing, "AMDeviceValidatePairing", "AMDeviceStartSession"},
        {VelkaroSimStartSession, "AMDeviceStartSession", "AMDeviceStartService"},
        {VelkaroSimStartService, "AMDeviceStartService", "AFCConnectionOpen"},
        {VelkaroSimConnectionOpen, "AFCConnectionOpen", "AFCConnectionClose"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.lastCalled);
        sim.Reset();
        sim.SetLogging(true);
        sim.FailStep(each.step, true);
        events.emplace();
        EXPECT_EQ(Connect(), std::optional<bool>(false));
        auto calls = sim.Calls();
        EXPECT_TRUE(Called(calls, each.lastCalled));
        EXPECT_FALSE(Called(calls, each.neverCalled));
        EXPECT_FALSE(velkaro.CloseDown());
        EXPECT_FALSE(velkaro.IsDirectory("/")) << "an operation ran without a connection";
    }
}

TEST_F(SessionTest, FullyStartedDeviceConnectsAndClosesDownInOrder) {
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    EXPECT_TRUE(velkaro.IsDirectory("/"));
    sim.ClearLog();
    EXPECT_TRUE(velkaro.CloseDown());
    EXPECT_EQ(EntryNames(sim.Calls()),
              (std::vector<std::string>{"AFCConnectionClose", "AMDeviceStopSession", "AMDeviceDisconnect"}));
    EXPECT_EQ(events->All(), std::vector<bool>{true});
}

TEST_F(SessionTest, AfterCloseDownNothingReachesTheClosedConnection) {
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    PutDeviceFile("/f.bin", Pattern(10));
    ASSERT_TRUE(velkaro.CloseDown());
    sim.ClearLog();

    EXPECT_FALSE(velkaro.CloseDown()) << "a second close-down of a closed session";
    EXPECT_FALSE(velkaro.IsDirectory("/"));
    EXPECT_FALSE(velkaro.FileExists("/f.bin"));
    EXPECT_EQ(velkaro.GetFileSize("/f.bin"), 0u);
    EXPECT_FALSE(velkaro.GetDirectoryListing("/", 0).has_value());
    EXPECT_FALSE(velkaro.GetDeviceInfo().has_value());
    EXPECT_FALSE(velkaro.GetFile("/f.bin", local / "f.bin"));
    std::vector<std::uint8_t> content;
    EXPECT_FALSE(velkaro.ReadFileContent("/f.bin", 0, 10, content));
    EXPECT_EQ(sim.CallCount(), 0u);
    EXPECT_EQ(sim.UsesAfterClose(), 0u);
    EXPECT_FALSE(PathExists(local / "f.bin"));
}

TEST_F(SessionTest, FailedConnectionCloseKeepsTheSessionUsable) {
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    sim.FailEntry("AFCConnectionClose", 1);
    EXPECT_FALSE(velkaro.CloseDown());
    EXPECT_TRUE(velkaro.IsDirectory("/"));
    EXPECT_TRUE(velkaro.CloseDown());
    EXPECT_EQ(sim.UsesAfterClose(), 0u);
}

TEST_F(SessionTest, NoListenersStillConnects) {
    events.reset();
    ASSERT_TRUE(velkaro.LoadLibraries(SimDevicePath()));
    ASSERT_TRUE(velkaro.StartDeviceNotification());
    // Without a listener the only sign is the connection itself.
    bool up = false;
    for (int i = 0; i < 2000 && !up; ++i) {
        up = velkaro.IsDirectory("/");
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(up);
    sim.ClearLog();
    EXPECT_TRUE(velkaro.CloseDown());
    EXPECT_EQ(EntryNames(sim.Calls()),
              (std::vector<std::string>{"AFCConnectionClose", "AMDeviceStopSession", "AMDeviceDisconnect"}));
    EXPECT_FALSE(velkaro.IsDirectory("/"));
}

TEST_F(SessionTest, ThrowingListenerDoesNotStopTheOthers) {
    Velkaro::DeviceConnectedEventHandler thrower([](bool) { throw std::runtime_error("listener failed"); });
    events.reset();
    CVelkaro::add_OnDeviceConnectedEvent(thrower);
    events.emplace();  // registered after the thrower
    EXPECT_EQ(Connect(), std::optional<bool>(true));
    CVelkaro::remove_OnDeviceConnectedEvent(thrower);
}

TEST_F(SessionTest, ListenersAreSharedByEveryInstance) {
    std::atomic<int> heard{0};
    Velkaro::DeviceConnectedEventHandler listener([&](bool) { ++heard; });
    Velkaro::DeviceConnectedEventHandler removed([&](bool) { heard += 100; });
    events.reset();
    {
        CVelkaro other;
        other.add_OnDeviceConnectedEvent(listener);
        other.add_OnDeviceConnectedEvent(removed);
        other.remove_OnDeviceConnectedEvent(removed);
    }
    events.emplace();  // heard last, so the others have run when Connect returns
    EXPECT_EQ(Connect(), std::optional<bool>(true));
    EXPECT_EQ(heard.load(), 1);
    CVelkaro::remove_OnDeviceConnectedEvent(listener);
}

TEST_F(SessionTest, SubscriptionFailureGivesFalse) {
    ASSERT_TRUE(velkaro.LoadLibraries(SimDevicePath()));
    sim.FailEntry("AMDeviceNotificationSubscribe", 1);
    EXPECT_FALSE(velkaro.StartDeviceNotification());
}

TEST_F(SessionTest, NothingCallsTheLibraryBeforeADeviceIsUp) {
    ASSERT_TRUE(velkaro.LoadLibraries(SimDevicePath()));
    sim.ClearLog();
    EXPECT_FALSE(velkaro.IsDirectory("/"));
    EXPECT_FALSE(velkaro.CreateDirectory("/x"));
    EXPECT_FALSE(velkaro.Delete("/x"));
    EXPECT_FALSE(velkaro.PutFile(Velkaro::FileCopyInfo(local / "x", "/", Velkaro::SourceLocal)));
    Velkaro::MemoryStream stream;
    EXPECT_FALSE(velkaro.GetFileStream("/x", stream));
    EXPECT_TRUE(velkaro.CloseDown());
    EXPECT_EQ(sim.CallCount(), 0u);
}

}  // namespace
}  // namespace velkaro_test

// Bringing a reported device up, the device-connected event, and close-down,
// checked against the simulated device's call log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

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

// A load rewrites the table that the operations of other threads read, and
// the connection belongs to the library loaded: under a session every load
// is refused, whatever runs meanwhile.
TEST_F(SessionTest, LoadsWhileOtherThreadsOperateAreRefused) {
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    sim.SetLogging(false);
    std::atomic<bool> stop{false};
    std::atomic<int> failedOperations{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            CVelkaro mine;
            while (!stop) {
                if (!mine.IsDirectory("/")) ++failedOperations;
            }
        });
    }
    int loaded = 0;
    for (int i = 0; i < 200; ++i) {
        if (CVelkaro().LoadLibraries(SimDevicePath())) ++loaded;
    }
    stop = true;
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(failedOperations.load(), 0);
    EXPECT_TRUE(velkaro.CloseDown());
    EXPECT_TRUE(velkaro.LoadLibraries(SimDevicePath())) << "once closed down";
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

// Whatever a listener throws is dropped for that event: the listeners on
// either side hear it, and the device is served as if it had returned.
TEST_F(SessionTest, WhateverAListenerThrowsTheOthersHearTheEventAndTheDeviceIsServed) {
    struct Case {
        const char* label;
        std::function<void()> raise;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("listener failed"); }},
        {"a logic error", [] { throw std::logic_error("listener failed"); }},
        {"an int", [] { throw 42; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        events.reset();
        ConnectedEvents before;
        Velkaro::DeviceConnectedEventHandler thrower([&](bool) { c.raise(); });
        CVelkaro::add_OnDeviceConnectedEvent(thrower);
        events.emplace();  // after the thrower, heard last
        EXPECT_EQ(Connect(), std::optional<bool>(true));
        CVelkaro::remove_OnDeviceConnectedEvent(thrower);
        EXPECT_EQ(before.All(), std::vector<bool>{true});

        PutDeviceFile("/f.bin", Pattern(10));
        EXPECT_TRUE(velkaro.IsDirectory("/"));
        EXPECT_EQ(velkaro.GetFileSize("/f.bin"), 10u);
        ExpectNothingLeftOpen();
        EXPECT_TRUE(velkaro.CloseDown());
        EXPECT_EQ(sim.UsesAfterClose(), 0u);
    }
}

// The event comes on a thread of the device library, and its listeners may
// call the members from there.
TEST_F(SessionTest, TheEventArrivesOnTheDeviceLibrarysThreadWhereListenersMayCallMembers) {
    std::mutex mutex;
    std::optional<std::thread::id> heardOn;
    std::optional<bool> rootIsDirectory;
    Velkaro::DeviceConnectedEventHandler user([&](bool started) {
        std::lock_guard lock(mutex);
        heardOn = std::this_thread::get_id();
        if (started) rootIsDirectory = velkaro.IsDirectory("/");
    });
    events.reset();
    CVelkaro::add_OnDeviceConnectedEvent(user);
    events.emplace();  // heard last, so `user` has run when Connect returns
    EXPECT_EQ(Connect(), std::optional<bool>(true));
    CVelkaro::remove_OnDeviceConnectedEvent(user);
    std::lock_guard lock(mutex);
    ASSERT_TRUE(heardOn.has_value());
    EXPECT_NE(*heardOn, std::this_thread::get_id());
    EXPECT_EQ(rootIsDirectory, std::optional<bool>(true));
}

TEST_F(SessionTest, AListenerMayCloseTheSessionDown) {
    std::atomic<int> closed{-1};
    Velkaro::DeviceConnectedEventHandler closer([&](bool) { closed = velkaro.CloseDown() ? 1 : 0; });
    events.reset();
    CVelkaro::add_OnDeviceConnectedEvent(closer);
    events.emplace();
    EXPECT_EQ(Connect(), std::optional<bool>(true));
    CVelkaro::remove_OnDeviceConnectedEvent(closer);
    EXPECT_EQ(closed.load(), 1);
    sim.ClearLog();
    EXPECT_FALSE(velkaro.IsDirectory("/"));
    EXPECT_EQ(sim.CallCount(), 0u);
    EXPECT_EQ(sim.UsesAfterClose(), 0u);
}

// No device attached: the subscription succeeds, no event ever comes, and
// operations fail without calling the device library.
TEST_F(SessionTest, WithoutADeviceNoEventComesAndOperationsFail) {
    sim.SetAttached(false);
    const std::size_t delivered = sim.NotificationsDelivered();
    ASSERT_TRUE(velkaro.LoadLibraries(SimDevicePath()));
    ASSERT_TRUE(velkaro.StartDeviceNotification());
    sim.ClearLog();
    EXPECT_FALSE(velkaro.IsDirectory("/"));
    EXPECT_FALSE(velkaro.GetDeviceInfo().has_value());
    EXPECT_EQ(sim.CallCount(), 0u);
    EXPECT_EQ(sim.NotificationsDelivered(), delivered);
    EXPECT_EQ(events->All(), std::vector<bool>{});
    EXPECT_TRUE(velkaro.CloseDown());
}

// Each subscription reports the device again: the event comes once more and
// the device is served through the newer connection.
TEST_F(SessionTest, ASecondSubscriptionRaisesTheEventAgain) {
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    CVelkaro other;
    ConnectedEvents again;
    ASSERT_TRUE(other.StartDeviceNotification());
    EXPECT_EQ(again.WaitFirst(), std::optional<bool>(true));
    EXPECT_EQ(events->All(), (std::vector<bool>{true, true}));
    EXPECT_TRUE(velkaro.IsDirectory("/"));
    EXPECT_TRUE(other.IsDirectory("/"));
    EXPECT_TRUE(velkaro.CloseDown());
    sim.ClearLog();
    EXPECT_FALSE(other.IsDirectory("/"));
    EXPECT_EQ(sim.CallCount(), 0u);
    EXPECT_EQ(sim.UsesAfterClose(), 0u);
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

// Why an operation failed: each reason from the simulated device's knobs and
// from local faults, the one-line text, the reason of a bring-up, where
// failure lines go, and the trace of device calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/LocalFiles.h"
#include "support/Fixtures.h"
#include "support/TestPlatform.h"

namespace velkaro_test {
namespace {

using Velkaro::FailureReason;
using Velkaro::FileCopyInfo;
using Velkaro::SFailure;

class ReasonsTest : public ConnectedDeviceTest {
protected:
    void SetUp() override {
        ConnectedDeviceTest::SetUp();
        if (HasFatalFailure()) return;
        PutDeviceFile("/f", Pattern(100));
        PutDeviceFile("/full/inner", Pattern(3));
        MakeDeviceFolder("/dir");
        sim.ClearLog();
    }
    void TearDown() override {
        Velkaro::CVelkaro::SetFailureLineSink(nullptr);
        Velkaro::CVelkaro::SetDeviceCallTraceHook(nullptr);
        ExpectNothingLeftOpen();
        ConnectedDeviceTest::TearDown();
    }

    // The last failure, which a failed operation must have left.
    SFailure Failure() {
        std::optional<SFailure> failure = velkaro.LastFailure();
        if (!failure) {
            ADD_FAILURE() << "no failure recorded";
            return {};
        }
        return *failure;
    }
};

struct DeviceCase {
    const char* label;
    std::function<void(ReasonsTest&)> arrange;  // knobs; may be empty
    std::function<bool(ReasonsTest&)> run;      // false: the operation failed
    FailureReason reason;
    const char* operation;
    const char* path;
    const char* entryPoint;  // "" when no device call decided
    std::uint32_t status;
};

TEST_F(ReasonsTest, EachDeviceReasonWithItsOperationPathAndCall) {
    auto size = [](const char* path) { return [path](ReasonsTest& t) { return t.velkaro.GetFileSize(path) != 0; }; };
    const DeviceCase cases[] = {
        {"missing path",
         {},
         [](ReasonsTest& t) { return t.velkaro.FileExists("/missing"); },
         FailureReason::NotFound,
         "FileExists",
         "/missing",
         "AFCFileInfoOpen",
         8},
        {"a file where a directory is needed",
         {},
         [](ReasonsTest& t) { return t.velkaro.IsDirectory("/f"); },
         FailureReason::NotADirectory,
         "IsDirectory",
         "/f",
         "AFCDirectoryOpen",
         9},
        {"a directory where a file is needed",
         {},
         [](ReasonsTest& t) {
             std::vector<std::uint8_t> bytes;
             return t.velkaro.ReadFileContent("/dir", 0, 10, bytes);
         },
         FailureReason::IsADirectory,
         "ReadFileContent",
         "/dir",
         "AFCFileRefOpen",
         9},
        {"listing a file",
         {},
         [](ReasonsTest& t) { return t.velkaro.GetDirectoryListing("/f", 0).has_value(); },
         FailureReason::NotADirectory,
         "GetDirectoryListing",
         "/f",
         "AFCDirectoryOpen",
         9},
        {"creating an existing directory",
         {},
         [](ReasonsTest& t) { return t.velkaro.CreateDirectory("/dir"); },
         FailureReason::Exists,
         "CreateDirectory",
         "/dir",
         "",
         0},
        {"creating over a file",
         {},
         [](ReasonsTest& t) { return t.velkaro.CreateDirectory("/f"); },
         FailureReason::Exists,
         "CreateDirectory",
         "/f",
         "AFCDirectoryCreate",
         16},
        {"removing a full directory",
         {},
         [](ReasonsTest& t) { return t.velkaro.Delete("/full"); },
         FailureReason::NotEmpty,
         "Delete",
         "/full",
         "AFCRemovePath",
         33},
        {"removing the root",
         {},
         [](ReasonsTest& t) { return t.velkaro.Delete("/"); },
         FailureReason::PermissionDenied,
         "Delete",
         "/",
         "AFCRemovePath",
         10},
        {"refused information", [](ReasonsTest& t) { t.sim.FailEntry("AFCFileInfoOpen", 1, 10); },
         [](ReasonsTest& t) { return t.velkaro.Stat("/f").has_value(); }, FailureReason::PermissionDenied, "Stat", "/f",
         "AFCFileInfoOpen", 10},
        {"a connection the device dropped", [](ReasonsTest& t) { t.sim.FailEntry("AFCFileInfoOpen", 1, 11); },
         size("/f"), FailureReason::NoDevice, "GetFileSize", "/f", "AFCFileInfoOpen", 11},
        {"a full device", [](ReasonsTest& t) { t.sim.FailEntry("AFCFileRefWrite", 1, 18); },
         [](ReasonsTest& t) {
             WriteBytes(t.local / "up", Pattern(10));
             return t.velkaro.PutFile(FileCopyInfo(t.local / "up", "/dir", Velkaro::SourceLocal));
         },
         FailureReason::DiskFull, "PutFile", "/dir/up", "AFCFileRefWrite", 18},
        {"a status with no reason of its own", [](ReasonsTest& t) { t.sim.FailEntry("AFCDirectoryRead", 3, 42); },
         [](ReasonsTest& t) { return t.velkaro.GetDirectoryEntries("/").has_value(); }, FailureReason::DeviceStatus,
         "GetDirectoryEntries", "/", "AFCDirectoryRead", 42},
        {"an entry whose record cannot be read", [](ReasonsTest& t) { t.sim.FailEntry("AFCFileInfoOpen", 1, 8); },
         [](ReasonsTest& t) { return t.velkaro.GetDirectoryEntries("/full").has_value(); }, FailureReason::NotFound,
         "GetDirectoryEntries", "/full/inner", "AFCFileInfoOpen", 8},
        {"an upload into a file",
         {},
         [](ReasonsTest& t) {
             WriteBytes(t.local / "up", Pattern(10));
             return t.velkaro.PutFile(FileCopyInfo(t.local / "up", "/f", Velkaro::SourceLocal));
         },
         FailureReason::NotADirectory,
         "PutFile",
         "/f",
         "AFCDirectoryOpen",
         9},
        {"a size of 4 GiB in 32 bits", [](ReasonsTest& t) { t.sim.SetRawSize("4294967296"); }, size("/f"),
         FailureReason::BoundReached, "GetFileSize", "/f", "", 0},
        {"a dictionary without end", [](ReasonsTest& t) { t.sim.SetEndlessDictionary(true); },
         [](ReasonsTest& t) { return t.velkaro.GetDeviceInfo().has_value(); }, FailureReason::BoundReached,
         "GetDeviceInfo", "", "", 0},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.label);
        sim.ClearFaults();
        sim.ClearRawSize();
        sim.SetEndlessDictionary(false);
        if (c.arrange) c.arrange(*this);
        EXPECT_FALSE(c.run(*this));
        SFailure failure = Failure();
        EXPECT_EQ(failure.Reason, c.reason) << failure.Text();
        EXPECT_EQ(failure.Operation, c.operation);
        EXPECT_EQ(failure.Path, c.path);
        EXPECT_FALSE(failure.Local);
        EXPECT_EQ(failure.EntryPoint, c.entryPoint);
        EXPECT_EQ(failure.DeviceStatus, c.status);
        ExpectNothingLeftOpen();
    }
}

TEST_F(ReasonsTest, SizesThatLieAndUnsafeNames) {
    struct Case {
        const char* label;
        const char* rawSize;  // null: the real one
        FileCopyInfo copy;
        FailureReason reason;
    };
    const Case cases[] = {
        {"a size above the data", "101", FileCopyInfo("/f", local.path(), Velkaro::SourceDevice),
         FailureReason::SizeMismatch},
        {"a size below the data", "99", FileCopyInfo("/f", local.path(), Velkaro::SourceDevice),
         FailureReason::SizeMismatch},
        {"a name of \"..\"", nullptr, FileCopyInfo("/dir/..", local.path(), Velkaro::SourceDevice),
         FailureReason::UnsafeName},
        {"no name at all", nullptr, FileCopyInfo("/f/", local.path(), Velkaro::SourceDevice),
         FailureReason::UnsafeName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.rawSize) {
            sim.SetRawSize(std::string(c.rawSize));
        } else {
            sim.ClearRawSize();
        }
        EXPECT_FALSE(velkaro.GetFile(c.copy));
        SFailure failure = Failure();
        EXPECT_EQ(failure.Reason, c.reason) << failure.Text();
        EXPECT_EQ(failure.Operation, "GetFile");
        EXPECT_EQ(failure.Path, c.copy.FullSourcePath);
        EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{});
        ExpectNothingLeftOpen();
    }
    sim.ClearRawSize();

    // A local name the device could not take is refused before any call.
    sim.ClearLog();
    EXPECT_FALSE(velkaro.PutFile(
        FileCopyInfo(local.path() + Velkaro::platform::LocalSeparator() + "..", "/dir", Velkaro::SourceLocal)));
    EXPECT_EQ(Failure().Reason, FailureReason::UnsafeName);
    EXPECT_EQ(sim.CallCount(), 0u);
}

TEST_F(ReasonsTest, LocalFaultsCarryTheSystemsError) {
    // A destination folder that is not there.
    EXPECT_FALSE(velkaro.GetFile(FileCopyInfo("/f", local / "absent", Velkaro::SourceDevice)));
    SFailure missing = Failure();
    EXPECT_EQ(missing.Reason, FailureReason::NotFound) << missing.Text();
    EXPECT_TRUE(missing.Local);
    EXPECT_EQ(missing.Path, local / "absent" + Velkaro::platform::LocalSeparator() + "f");
    EXPECT_NE(missing.SystemError, 0);
    EXPECT_FALSE(missing.SystemMessage.empty());

    // A source file that is not there.
    EXPECT_FALSE(velkaro.PutFile(FileCopyInfo(local / "nothing", "/dir", Velkaro::SourceLocal)));
    EXPECT_EQ(Failure().Reason, FailureReason::NotFound);
    EXPECT_TRUE(Failure().Local);
    EXPECT_EQ(Failure().Path, local / "nothing");
}

TEST_F(ReasonsTest, AReadOnlyFolderIsPermissionDenied) {
    std::optional<SFailure> failure;
    bool downloaded = true;
    const bool ran = RunWithoutWriteAccess(local.path(), [&] {
        downloaded = velkaro.GetFile(FileCopyInfo("/f", local.path(), Velkaro::SourceDevice));
        failure = velkaro.LastFailure();
    });
    if (!ran) GTEST_SKIP() << "this platform cannot make a folder refuse new files";
    EXPECT_FALSE(downloaded);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Reason, FailureReason::PermissionDenied) << failure->Text();
    EXPECT_TRUE(failure->Local);
    EXPECT_EQ(failure->SystemError, EACCES);
    EXPECT_EQ(failure->Path, local / "f");
    // The failure was that thread's: this one saw none.
    EXPECT_FALSE(velkaro.LastFailure().has_value());
}

TEST_F(ReasonsTest, AFullLocalDiskIsDiskFull) {
    PutDeviceFile("/big", Pattern(3 * 1024 * 1024));
    bool downloaded = true;
    {
        LocalWriteLimit limit(64 * 1024);
        if (!limit.Active()) GTEST_SKIP() << "this platform cannot limit the size of local files";
        downloaded = velkaro.GetFile(FileCopyInfo("/big", local.path(), Velkaro::SourceDevice));
    }
    EXPECT_FALSE(downloaded);
    SFailure failure = Failure();
    EXPECT_EQ(failure.Reason, FailureReason::DiskFull) << failure.Text();
    EXPECT_TRUE(failure.Local);
    EXPECT_EQ(failure.Path, local / "big");
    EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{});
}

TEST_F(ReasonsTest, TheDeviceReportsItsOwnFullDisk) {
    WriteBytes(local / "up", Pattern(3 * 1024 * 1024));
    bool uploaded = true;
    {
        LocalWriteLimit limit(64 * 1024);
        if (!limit.Active()) GTEST_SKIP() << "this platform cannot limit the size of local files";
        uploaded = velkaro.PutFile(FileCopyInfo(local / "up", "/dir", Velkaro::SourceLocal));
    }
    EXPECT_FALSE(uploaded);
    SFailure failure = Failure();
    EXPECT_EQ(failure.Reason, FailureReason::DiskFull) << failure.Text();
    EXPECT_FALSE(failure.Local);
    EXPECT_EQ(failure.EntryPoint, "AFCFileRefWrite");
    EXPECT_EQ(failure.DeviceStatus, 18u);
}

TEST_F(ReasonsTest, ACancelledDownloadReturnsTrueAndSaysCancelled) {
    PutDeviceFile("/big", Pattern(3 * 1024 * 1024));
    Velkaro::CopyProgressIndicationEventHandler cancel(
        [this](std::uint32_t, std::uint32_t) { velkaro.CancelFileOperation(); });
    velkaro.add_OnCopyProgressIndicationEvent(cancel);
    EXPECT_TRUE(velkaro.GetFile(FileCopyInfo("/big", local.path(), Velkaro::SourceDevice)));
    velkaro.remove_OnCopyProgressIndicationEvent(cancel);
    EXPECT_EQ(Failure().Reason, FailureReason::Cancelled);
    EXPECT_EQ(Failure().Operation, "GetFile");
    EXPECT_EQ(FolderNames(local.path()), std::vector<std::string>{});
}

TEST_F(ReasonsTest, ASuccessLeavesTheLastFailureAndAnotherInstanceKeepsItsOwn) {
    EXPECT_FALSE(velkaro.LastFailure().has_value());
    EXPECT_FALSE(velkaro.FileExists("/missing"));
    EXPECT_TRUE(velkaro.FileExists("/f"));
    EXPECT_EQ(Failure().Operation, "FileExists");
    EXPECT_EQ(Failure().Path, "/missing");

    Velkaro::CVelkaro other;  // the same session, a record of its own
    EXPECT_FALSE(other.LastFailure().has_value());
    EXPECT_FALSE(other.IsDirectory("/f"));
    ASSERT_TRUE(other.LastFailure().has_value());
    EXPECT_EQ(other.LastFailure()->Operation, "IsDirectory");
    EXPECT_EQ(Failure().Operation, "FileExists");
}

TEST_F(ReasonsTest, AnOperationInsideAListenerRecordsItsOwnFailure) {
    // The size lies, so the download fails after its first chunk's progress.
    PutDeviceFile("/big", Pattern(3 * 1024 * 1024));
    sim.SetRawSize(std::to_string(3 * 1024 * 1024 + 1));
    std::optional<SFailure> inside;
    Velkaro::CopyProgressIndicationEventHandler probe([&](std::uint32_t, std::uint32_t) {
        if (inside) return;
        EXPECT_FALSE(velkaro.IsDirectory("/f"));
        inside = velkaro.LastFailure();
    });
    velkaro.add_OnCopyProgressIndicationEvent(probe);
    EXPECT_FALSE(velkaro.GetFile(FileCopyInfo("/big", local.path(), Velkaro::SourceDevice)));
    velkaro.remove_OnCopyProgressIndicationEvent(probe);
    sim.ClearRawSize();
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(inside->Operation, "IsDirectory");
    EXPECT_EQ(inside->Reason, FailureReason::NotADirectory);
    EXPECT_EQ(Failure().Operation, "GetFile");
    EXPECT_EQ(Failure().Reason, FailureReason::SizeMismatch);
}

TEST_F(ReasonsTest, TextIsOneReadableLine) {
    struct Case {
        std::function<bool(ReasonsTest&)> run;
        const char* text;
    };
    const Case cases[] = {
        {[](ReasonsTest& t) { return t.velkaro.FileExists("/missing"); },
         "FileExists /missing: no such file or directory (AFCFileInfoOpen status 8)"},
        {[](ReasonsTest& t) { return t.velkaro.FileExists("/a\nb"); },
         "FileExists /a\\x0ab: no such file or directory (AFCFileInfoOpen status 8)"},
        {[](ReasonsTest& t) {
             t.sim.FailEntry("AFCRemovePath", 1, 42);
             return t.velkaro.Delete("/f");
         },
         "Delete /f: device status 42 (AFCRemovePath)"},
        {[](ReasonsTest& t) { return t.velkaro.Delete("/"); }, "Delete /: permission denied (AFCRemovePath status 10)"},
        {[](ReasonsTest& t) { return t.velkaro.CreateDirectory("/dir"); }, "CreateDirectory /dir: already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(c.run(*this));
        EXPECT_EQ(Failure().Text(), c.text);
    }
}

TEST_F(ReasonsTest, AfterCloseDownThereIsNoDevice) {
    ASSERT_TRUE(velkaro.CloseDown());
    EXPECT_FALSE(velkaro.FileExists("/f"));
    EXPECT_EQ(Failure().Reason, FailureReason::NoDevice);
    EXPECT_EQ(Failure().Text(), "FileExists /f: no device connected");
}

TEST(LoadReasons, LoadingTellsWhyTheLibraryIsNotLoaded) {
    TempFolder local;
    Velkaro::CVelkaro velkaro;
    const std::string missing = local / "no-such-library.dll";
    EXPECT_FALSE(velkaro.LoadLibraries(missing));
    std::optional<SFailure> failure = velkaro.LastFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Reason, FailureReason::LibraryNotLoaded);
    EXPECT_EQ(failure->Operation, "LoadLibraries");
    EXPECT_EQ(failure->Path, missing);
    EXPECT_TRUE(failure->Local);

    // A file that is no library: the system's loader says why.
    WriteBytes(local / "garbage.dll", Pattern(64));
    EXPECT_FALSE(velkaro.LoadLibraries(local / "garbage.dll"));
    failure = velkaro.LastFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Reason, FailureReason::LibraryNotLoaded);
    EXPECT_EQ(failure->Path, local / "garbage.dll");
    EXPECT_FALSE(failure->SystemMessage.empty());
}

// --- The reason of a bring-up ---------------------------------------------

class BringUpReasonsTest : public SimulatedDeviceTest {};

TEST_F(BringUpReasonsTest, EachFailedStepGivesItsReason) {
    struct Case {
        const char* label;
        std::function<void(SimDevice&)> arrange;
        FailureReason reason;
        const char* entryPoint;
    };
    const Case cases[] = {
        {"unpaired", [](SimDevice& s) { s.SetPaired(false); }, FailureReason::NotPaired, "AMDeviceIsPaired"},
        {"pairing not valid", [](SimDevice& s) { s.FailStep(VelkaroSimValidatePairing, true); },
         FailureReason::NotPaired, "AMDeviceValidatePairing"},
        {"no session", [](SimDevice& s) { s.FailStep(VelkaroSimStartSession, true); }, FailureReason::SessionFailed,
         "AMDeviceStartSession"},
        {"no service", [](SimDevice& s) { s.FailStep(VelkaroSimStartService, true); }, FailureReason::ServiceFailed,
         "AMDeviceStartService"},
        {"no connection", [](SimDevice& s) { s.FailStep(VelkaroSimConnectionOpen, true); },
         FailureReason::ServiceFailed, "AFCConnectionOpen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sim.Reset();
        c.arrange(sim);
        ASSERT_EQ(Connect(), std::optional<bool>(false));
        std::optional<SFailure> failure = Velkaro::CVelkaro::LastConnectFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->Reason, c.reason);
        EXPECT_EQ(failure->EntryPoint, c.entryPoint);
        // An operation tells the same reason, not merely "no device".
        EXPECT_FALSE(velkaro.FileExists("/"));
        ASSERT_TRUE(velkaro.LastFailure().has_value());
        EXPECT_EQ(velkaro.LastFailure()->Reason, c.reason);
    }
    sim.Reset();
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    EXPECT_FALSE(Velkaro::CVelkaro::LastConnectFailure().has_value());
}

TEST_F(BringUpReasonsTest, UnpairedTellsTheUserWhatToDo) {
    sim.SetPaired(false);
    ASSERT_EQ(Connect(), std::optional<bool>(false));
    std::optional<SFailure> failure = Velkaro::CVelkaro::LastConnectFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->Text().find("not paired: unlock the device and tap Trust"), std::string::npos)
        << failure->Text();
}

TEST_F(BringUpReasonsTest, AMissingEntryPointIsNamed) {
    SimSession partial(root.path(), PartialSimDevicePath());
    ASSERT_EQ(partial.Connect(), std::optional<bool>(true));
    EXPECT_FALSE(partial.velkaro.Rename("/a", "/b"));
    ASSERT_TRUE(partial.velkaro.LastFailure().has_value());
    EXPECT_EQ(partial.velkaro.LastFailure()->Reason, FailureReason::EntryPointMissing);
    EXPECT_EQ(partial.velkaro.LastFailure()->EntryPoint, "AFCRenamePath");
    EXPECT_EQ(partial.sim.CallCount("AFCRenamePath"), 0u);
}

// --- Failure lines and the trace --------------------------------------------

TEST_F(ReasonsTest, FailureLinesGoToTheSinkInsteadOfStandardOutput) {
    sim.SetDeviceInfo(std::vector<std::pair<std::string, std::string>>{
        {"Model", "iPhone"}, {"FSTotalBytes", "lots"}, {"FSFreeBytes", "1"}});
    std::vector<std::string> lines;
    Velkaro::CVelkaro::SetFailureLineSink([&](std::string_view line) { lines.emplace_back(line); });
    testing::internal::CaptureStdout();
    EXPECT_TRUE(velkaro.GetDeviceInfo().has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("GetDeviceInfo"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);

    // A sink that throws loses the line and nothing else.
    Velkaro::CVelkaro::SetFailureLineSink([](std::string_view) { throw std::runtime_error("sink"); });
    testing::internal::CaptureStdout();
    EXPECT_TRUE(velkaro.GetDeviceInfo().has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Without a sink, standard output again.
    Velkaro::CVelkaro::SetFailureLineSink(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(velkaro.GetDeviceInfo().has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), lines[0] + "\n");
}

TEST_F(ReasonsTest, TheTraceHookSeesEachCallWithItsStatus) {
    std::vector<std::pair<std::string, std::uint32_t>> traced;
    Velkaro::CVelkaro::SetDeviceCallTraceHook(
        [&](std::string_view entry, std::uint32_t status) { traced.emplace_back(entry, status); });
    sim.ClearLog();
    EXPECT_TRUE(velkaro.FileExists("/f"));
    EXPECT_FALSE(velkaro.FileExists("/missing"));
    EXPECT_TRUE(velkaro.GetDirectoryListing("/", 0).has_value());
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(velkaro.ReadFileContent("/f", 0, 10, bytes));

    // Exactly what the device saw, in its order, with its results.
    std::vector<std::pair<std::string, std::uint32_t>> seen;
    for (const VelkaroSimCall& call : sim.Calls()) seen.emplace_back(call.entry, call.result);
    EXPECT_EQ(traced, seen);
    EXPECT_GT(traced.size(), 8u);
    EXPECT_NE(std::find(traced.begin(), traced.end(), std::make_pair(std::string("AFCFileInfoOpen"), 8u)),
              traced.end());

    // A hook that throws changes no result.
    Velkaro::CVelkaro::SetDeviceCallTraceHook(
        [](std::string_view, std::uint32_t) { throw std::runtime_error("hook"); });
    EXPECT_TRUE(velkaro.FileExists("/f"));
    EXPECT_FALSE(velkaro.FileExists("/missing"));
    EXPECT_EQ(Failure().Reason, FailureReason::NotFound);

    // Off again: nothing more arrives.
    Velkaro::CVelkaro::SetDeviceCallTraceHook(
        [&](std::string_view entry, std::uint32_t status) { traced.emplace_back(entry, status); });
    Velkaro::CVelkaro::SetDeviceCallTraceHook(nullptr);
    const std::size_t before = traced.size();
    EXPECT_TRUE(velkaro.FileExists("/f"));
    EXPECT_EQ(traced.size(), before);
}

TEST_F(BringUpReasonsTest, TheTraceHookSeesTheBringUp) {
    std::mutex mutex;
    std::vector<std::string> traced;
    Velkaro::CVelkaro::SetDeviceCallTraceHook([&](std::string_view entry, std::uint32_t) {
        std::lock_guard lock(mutex);
        traced.emplace_back(entry);
    });
    ASSERT_EQ(Connect(), std::optional<bool>(true));
    Velkaro::CVelkaro::SetDeviceCallTraceHook(nullptr);
    std::lock_guard lock(mutex);
    // The subscription returns on this thread while the bring-up runs on the
    // device library's: its place among the others is not fixed.
    auto subscribe = std::find(traced.begin(), traced.end(), "AMDeviceNotificationSubscribe");
    ASSERT_NE(subscribe, traced.end());
    traced.erase(subscribe);
    const std::vector<std::string> expected = {"AMDeviceConnect",         "AMDeviceIsPaired",
                                               "AMDeviceValidatePairing", "AMDeviceStartSession",
                                               "AMDeviceStartService",    "AFCConnectionOpen"};
    EXPECT_EQ(traced, expected);
}

}  // namespace
}  // namespace velkaro_test

// Countdown fault sweep: for every operation, the Nth device call fails
// (once, or from then on) for N = 1, 2, ... until the operation no longer
// meets the failure. Every run must report truthfully and lose nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

namespace fs = std::filesystem;
using Velkaro::FileCopyInfo;

const std::vector<std::uint8_t> kDeviceFile = Pattern(2 * 1'024'000 + 17, 7);
const std::vector<std::uint8_t> kOldDeviceUpload = Pattern(5000, 8);
const std::vector<std::uint8_t> kNewUpload = Pattern(1'024'000 + 3, 9);
const std::vector<std::uint8_t> kOldLocal = Pattern(300, 10);

class FaultSweepTest : public ConnectedDeviceTest {
protected:
    // A status with no meaning of its own, so a reason can only come from the fault.
    static constexpr std::uint32_t kFaultStatus = 77;

    // The same starting point for every run.
    void Arrange() {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(fs::path(root.path()))) fs::remove_all(entry.path(), ignored);
        for (const auto& entry : fs::directory_iterator(fs::path(local.path()))) fs::remove_all(entry.path(), ignored);
        PutDeviceFile("/dir/f", kDeviceFile);
        PutDeviceFile("/dir/del", Pattern(10));
        PutDeviceFile("/dir/up.bin", kOldDeviceUpload);
        MakeDeviceFolder("/dir/sub");
        WriteBytes(local / "f", kOldLocal);
        WriteBytes(local / "up.bin", kNewUpload);
    }

    // Names in a folder that are none of the given ones: temporaries left behind.
    static std::vector<std::string> Strays(const std::string& folder, const std::vector<std::string>& known) {
        std::vector<std::string> strays;
        for (const std::string& name : FolderNames(folder)) {
            if (std::find(known.begin(), known.end(), name) == known.end()) strays.push_back(name);
        }
        return strays;
    }

    struct Operation {
        const char* name;
        // Runs the operation; true when it reported success.
        std::function<bool(FaultSweepTest&)> run;
        // Checks the state after a run that reported `succeeded`.
        std::function<void(FaultSweepTest&, bool succeeded)> check;
    };

    void Sweep(const Operation& op, bool sticky) {
        for (std::uint32_t n = 1; n < 500; ++n) {
            SCOPED_TRACE(std::string(op.name) + (sticky ? ", every call from " : ", only call ") + std::to_string(n));
            Arrange();
            sim.Reset();
            sim.FailAnyCall(n, kFaultStatus, sticky);
            bool succeeded = false;
            EXPECT_NO_THROW(succeeded = op.run(*this));
            const std::size_t calls = sim.CallCount();
            sim.ClearFaults();
            const bool met = calls >= n;
            op.check(*this, succeeded);
            if (!succeeded) ExpectTheFaultAsTheReason(op.name);
            ExpectNothingLeftOpen();
            EXPECT_EQ(Strays(local.path(), {"f", "up.bin", "stream.bin"}), std::vector<std::string>{});
            // With every later call failing, the device cannot even remove a temporary file.
            if (!sticky || !met) {
                EXPECT_EQ(Strays(DevicePathOnHost("/dir"), {"f", "del", "up.bin", "sub", "newdir"}),
                          std::vector<std::string>{});
            }
            if (!met) {
                EXPECT_TRUE(succeeded) << "fails without a fault";
                return;
            }
            if (::testing::Test::HasFailure()) return;
        }
        ADD_FAILURE() << "the operation never completed";
    }

    // A failure the fault caused says so: the status it injected, the call
    // that met it, and the operation; no later call's, no probe's.
    void ExpectTheFaultAsTheReason(const char* operation) {
        std::optional<Velkaro::SFailure> failure = velkaro.LastFailure();
        ASSERT_TRUE(failure.has_value()) << "no reason recorded";
        EXPECT_EQ(failure->Operation, operation);
        EXPECT_EQ(failure->Reason, Velkaro::FailureReason::DeviceStatus) << failure->Text();
        EXPECT_EQ(failure->DeviceStatus, kFaultStatus) << failure->Text();
        EXPECT_FALSE(failure->EntryPoint.empty());
    }

    void SweepBothWays(const Operation& op) {
        Sweep(op, false);
        Sweep(op, true);
    }
};

TEST_F(FaultSweepTest, Probes) {
    SweepBothWays({"IsDirectory", [](FaultSweepTest& t) { return t.velkaro.IsDirectory("/dir/sub"); },
                   [](FaultSweepTest&, bool) {}});
    SweepBothWays(
        {"FileExists", [](FaultSweepTest& t) { return t.velkaro.FileExists("/dir/f"); }, [](FaultSweepTest&, bool) {}});
    SweepBothWays({"GetFileSize",
                   [](FaultSweepTest& t) { return t.velkaro.GetFileSize("/dir/f") == kDeviceFile.size(); },
                   [](FaultSweepTest&, bool) {}});
    SweepBothWays({"GetFileSize64",
                   [](FaultSweepTest& t) { return t.velkaro.GetFileSize64("/dir/f") == kDeviceFile.size(); },
                   [](FaultSweepTest&, bool) {}});
}

TEST_F(FaultSweepTest, Edits) {
    SweepBothWays(
        {"CreateDirectory", [](FaultSweepTest& t) { return t.velkaro.CreateDirectory("/dir/newdir"); },
         [](FaultSweepTest& t, bool ok) { EXPECT_EQ(fs::is_directory(t.DevicePathOnHost("/dir/newdir")), ok); }});
    SweepBothWays({"Delete", [](FaultSweepTest& t) { return t.velkaro.Delete("/dir/del"); },
                   [](FaultSweepTest& t, bool ok) { EXPECT_EQ(PathExists(t.DevicePathOnHost("/dir/del")), !ok); }});
}

TEST_F(FaultSweepTest, ListingAndDeviceInformation) {
    std::optional<std::vector<std::string>> listing;
    SweepBothWays({"GetDirectoryListing",
                   [&](FaultSweepTest& t) {
                       listing = t.velkaro.GetDirectoryListing("/dir", 0);
                       return listing.has_value();
                   },
                   [&](FaultSweepTest&, bool ok) {
                       if (!ok) return;
                       std::vector<std::string> names;
                       for (std::string name : *listing) {
                           // A failed probe can only cost a mark, never invent one.
                           if (name == "sub*") name = "sub";
                           names.push_back(name);
                       }
                       std::sort(names.begin(), names.end());
                       EXPECT_EQ(names, (std::vector<std::string>{"del", "f", "sub", "up.bin"}));
                   }});
    std::optional<Velkaro::SDeviceInfo> info;
    SweepBothWays({"GetDeviceInfo",
                   [&](FaultSweepTest& t) {
                       info = t.velkaro.GetDeviceInfo();
                       return info.has_value();
                   },
                   [&](FaultSweepTest&, bool ok) {
                       if (ok) {
                           EXPECT_TRUE(info->deviceName.has_value() && info->DiskSize > 0);
                       }
                   }});
}

TEST_F(FaultSweepTest, DownloadKeepsTheDestinationOrReplacesItWhole) {
    SweepBothWays(
        {"GetFile",
         [](FaultSweepTest& t) {
             return t.velkaro.GetFile(FileCopyInfo("/dir/f", t.local.path(), Velkaro::SourceDevice));
         },
         [](FaultSweepTest& t, bool ok) { EXPECT_EQ(ReadBytes(t.local / "f"), ok ? kDeviceFile : kOldLocal); }});
}

TEST_F(FaultSweepTest, BatchDownloadKeepsEachDestinationOrReplacesItWhole) {
    std::vector<Velkaro::DownloadResult> results;
    SweepBothWays({"GetFiles",
                   [&](FaultSweepTest& t) {
                       results = t.velkaro.GetFiles({{"/dir/f", t.local / "f"}, {"/dir/del", t.local / "up.bin"}});
                       return results == std::vector<Velkaro::DownloadResult>(2, Velkaro::DownloadResult::Done);
                   },
                   [&](FaultSweepTest& t, bool) {
                       ASSERT_EQ(results.size(), 2u);
                       const bool first = results[0] == Velkaro::DownloadResult::Done;
                       const bool second = results[1] == Velkaro::DownloadResult::Done;
                       EXPECT_EQ(ReadBytes(t.local / "f"), first ? kDeviceFile : kOldLocal);
                       EXPECT_EQ(ReadBytes(t.local / "up.bin"), second ? Pattern(10) : kNewUpload);
                   }});
}

TEST_F(FaultSweepTest, UploadKeepsTheDeviceFileOrReplacesItWhole) {
    SweepBothWays({"PutFile",
                   [](FaultSweepTest& t) {
                       return t.velkaro.PutFile(FileCopyInfo(t.local / "up.bin", "/dir", Velkaro::SourceLocal));
                   },
                   [](FaultSweepTest& t, bool ok) {
                       EXPECT_EQ(ReadBytes(t.DevicePathOnHost("/dir/up.bin")), ok ? kNewUpload : kOldDeviceUpload);
                   }});
}

TEST_F(FaultSweepTest, MemoryReadsAppendAllOrNothing) {
    const std::vector<std::uint8_t> prefix = {1, 2, 3};
    std::vector<std::uint8_t> content;
    SweepBothWays({"ReadFileContent",
                   [&](FaultSweepTest& t) {
                       content = prefix;
                       return t.velkaro.ReadFileContent("/dir/f", 1'000'000, 50'000, content);
                   },
                   [&](FaultSweepTest&, bool ok) {
                       std::vector<std::uint8_t> expected = prefix;
                       if (ok)
                           expected.insert(expected.end(), kDeviceFile.begin() + 1'000'000,
                                           kDeviceFile.begin() + 1'050'000);
                       EXPECT_EQ(content, expected);
                   }});
    Velkaro::MemoryStream stream;
    SweepBothWays({"GetFileStream",
                   [&](FaultSweepTest& t) {
                       stream = Velkaro::MemoryStream();
                       return t.velkaro.GetFileStream("/dir/f", stream);
                   },
                   [&](FaultSweepTest&, bool ok) {
                       if (ok) {
                           EXPECT_EQ(stream.Data(), kDeviceFile);
                       }
                   }});
}

}  // namespace
}  // namespace velkaro_test

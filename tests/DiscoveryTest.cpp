// Finding and loading the device library: default path, registry value,
// and what a library lacking entry points leaves in the table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "binding/BindingState.h"
#include "binding/ExecutableHeader.h"
#include "platform/LocalFiles.h"
#include "platform/Platform.h"
#include "support/Fixtures.h"
#include "support/TestPlatform.h"

namespace velkaro_test {
namespace {

using Velkaro::CVelkaro;

class DiscoveryTest : public ::testing::Test {
protected:
    TempFolder scratch;
    DiscoverySetup discovery{scratch.path()};
    CVelkaro velkaro;
};

TEST_F(DiscoveryTest, DefaultPathWinsAndTheRegistryIsNeverRead) {
    discovery.PlaceAtDefaultPath(SimDevicePath());
    discovery.SetRegistryNonText();  // reading it would throw
    EXPECT_TRUE(velkaro.LoadLibraries());
    EXPECT_EQ(velkaro.LibraryPath(), discovery.DefaultPath());
    EXPECT_NE(Velkaro::Api().lpfAFCFileRefOpen, nullptr);
}

TEST_F(DiscoveryTest, RegistryValueNamingAFileLoadsThatFile) {
    discovery.SetRegistryText(SimDevicePath());
    EXPECT_TRUE(velkaro.LoadLibraries());
    EXPECT_EQ(velkaro.LibraryPath(), SimDevicePath());
    EXPECT_NE(Velkaro::Api().lpfAMDeviceNotificationSubscribe, nullptr);
}

TEST_F(DiscoveryTest, NoLibraryFoundGivesFalse) {
    struct Case {
        const char* name;
        void (*arrange)(DiscoverySetup&, const std::string& scratchFolder);
    };
    const Case cases[] = {
        {"value naming no file",
         [](DiscoverySetup& d, const std::string& s) { d.SetRegistryText(s + "/missing.dll"); }},
        {"value naming a folder", [](DiscoverySetup& d, const std::string& s) { d.SetRegistryText(s); }},
        {"empty value", [](DiscoverySetup& d, const std::string&) { d.SetRegistryText(""); }},
        {"absent value", [](DiscoverySetup& d, const std::string&) { d.RemoveRegistryValue(); }},
        {"absent key", [](DiscoverySetup& d, const std::string&) { d.RemoveRegistryKey(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(discovery, scratch.path());
        EXPECT_FALSE(velkaro.LoadLibraries());
    }
}

TEST_F(DiscoveryTest, NonTextRegistryValueRaisesInvalidConversion) {
    discovery.SetRegistryNonText();
    EXPECT_THROW(velkaro.LoadLibraries(), Velkaro::InvalidConversion);
}

TEST_F(DiscoveryTest, SecondCallLoadsAgainAndRefillsTheTable) {
    discovery.SetRegistryText(PartialSimDevicePath());
    ASSERT_TRUE(velkaro.LoadLibraries());
    EXPECT_EQ(Velkaro::Api().lpfAFCFileRefSeek, nullptr);

    discovery.SetRegistryText(SimDevicePath());
    ASSERT_TRUE(velkaro.LoadLibraries());
    EXPECT_EQ(velkaro.LibraryPath(), SimDevicePath());
    EXPECT_NE(Velkaro::Api().lpfAFCFileRefSeek, nullptr);
}

TEST_F(DiscoveryTest, LaterInstallersFolderWithoutBinIsTriedLast) {
    discovery.PlaceAtLaterInstallerPath(SimDevicePath());
    discovery.RemoveRegistryKey();
    EXPECT_TRUE(velkaro.LoadLibraries());
    EXPECT_EQ(velkaro.LibraryPath(), discovery.LaterInstallerPath());

    // Not while either of the two steps finds a file.
    discovery.SetRegistryText(PartialSimDevicePath());
    EXPECT_TRUE(velkaro.LoadLibraries());
    EXPECT_EQ(velkaro.LibraryPath(), PartialSimDevicePath());
}

// The discovery cases once more, through the report that `velkaro doctor`
// prints: what each step saw, the chosen file and how far the load got.
using Velkaro::SDiscoveryReport;
using State = SDiscoveryReport::RegistryState;

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

// A path in a "bin" folder that does not exist, beside the simulated device.
std::string SimDeviceInMissingBinFolder(const std::string& bin = "bin") {
    return ExecutableDirectory() + bin + Velkaro::platform::LocalSeparator() + NameOf(SimDevicePath());
}

TEST_F(DiscoveryTest, ReportSaysWhatEachStepSaw) {
    struct Case {
        const char* name;
        std::function<void(DiscoverySetup&, const std::string& scratch)> arrange;
        bool defaultExists;
        State registry;
        // The file chosen, "" for none; and the entry points then found.
        std::function<std::string(const DiscoverySetup&)> chosen;
        std::size_t entryPoints;
        std::vector<std::string> missing;
    };
    auto none = [](const DiscoverySetup&) { return std::string(); };
    const std::vector<std::string> all;
    const Case cases[] = {
        {"file at the default path",
         [](DiscoverySetup& d, const std::string&) {
             d.PlaceAtDefaultPath(SimDevicePath());
             d.SetRegistryNonText();  // never read
         },
         true, State::NotRead, [](const DiscoverySetup& d) { return d.DefaultPath(); }, 26, all},
        {"value naming a file", [](DiscoverySetup& d, const std::string&) { d.SetRegistryText(SimDevicePath()); },
         false, State::Text, [](const DiscoverySetup&) { return SimDevicePath(); }, 26, all},
        {"value naming no file", [](DiscoverySetup& d, const std::string& s) { d.SetRegistryText(s + "/missing.dll"); },
         false, State::Text, none, 0, all},
        {"value naming a folder", [](DiscoverySetup& d, const std::string& s) { d.SetRegistryText(s); }, false,
         State::Text, none, 0, all},
        {"empty value", [](DiscoverySetup& d, const std::string&) { d.SetRegistryText(""); }, false, State::Text, none,
         0, all},
        {"absent value", [](DiscoverySetup& d, const std::string&) { d.RemoveRegistryValue(); }, false, State::Absent,
         none, 0, all},
        {"absent key", [](DiscoverySetup& d, const std::string&) { d.RemoveRegistryKey(); }, false, State::Absent, none,
         0, all},
        {"value that is not text", [](DiscoverySetup& d, const std::string&) { d.SetRegistryNonText(); }, false,
         State::NotText, none, 0, all},
        {"library lacking entry points",
         [](DiscoverySetup& d, const std::string&) { d.SetRegistryText(PartialSimDevicePath()); }, false, State::Text,
         [](const DiscoverySetup&) { return PartialSimDevicePath(); }, 23,
         std::vector<std::string>{"AFCDeviceInfoOpen", "AFCRenamePath", "AFCFileRefSeek"}},
        {"later installers' folder",
         [](DiscoverySetup& d, const std::string&) {
             d.PlaceAtLaterInstallerPath(SimDevicePath());
             d.RemoveRegistryKey();
         },
         false, State::Absent, [](const DiscoverySetup& d) { return d.LaterInstallerPath(); }, 26, all},
        {"value in a bin folder, file one folder up",
         [](DiscoverySetup& d, const std::string&) { d.SetRegistryText(SimDeviceInMissingBinFolder()); }, false,
         State::Text, [](const DiscoverySetup&) { return SimDevicePath(); }, 26, all},
        {"value in a Bin folder, file one folder up",
         [](DiscoverySetup& d, const std::string&) { d.SetRegistryText(SimDeviceInMissingBinFolder("Bin")); }, false,
         State::Text, [](const DiscoverySetup&) { return SimDevicePath(); }, 26, all},
        {"value in a folder not named bin",
         [](DiscoverySetup& d, const std::string&) { d.SetRegistryText(SimDeviceInMissingBinFolder("bins")); }, false,
         State::Text, none, 0, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder caseScratch;
        DiscoverySetup setup(caseScratch.path());
        c.arrange(setup, caseScratch.path());
        const SDiscoveryReport report = velkaro.DiagnoseLoadLibraries();
        const std::string chosen = c.chosen(setup);

        EXPECT_TRUE(report.Searched);
        EXPECT_EQ(report.DefaultPath.Path, setup.DefaultPath());
        EXPECT_EQ(report.DefaultPath.Exists, c.defaultExists);
        EXPECT_EQ(report.Registry, c.registry);
        EXPECT_EQ(report.ChosenPath, chosen);
        EXPECT_EQ(report.Loaded, !chosen.empty());
        EXPECT_EQ(report.EntryPointsFound, c.entryPoints);
        EXPECT_EQ(report.Ready(), c.entryPoints == 26);
        EXPECT_EQ(report.Problem().empty(), report.Ready()) << report.Problem();
        EXPECT_EQ(report.ServiceNameMade, !chosen.empty());
        if (!chosen.empty()) {
            EXPECT_EQ(report.MissingEntryPoints, c.missing);
            EXPECT_TRUE(report.MachineMatches) << report.LibraryMachine << " vs " << report.ProcessMachine;
            EXPECT_EQ(velkaro.LibraryPath(), chosen);
        }
        // The later installers' folder is tried exactly when neither step found a file.
        const bool stepsFoundNone = !c.defaultExists && !report.RegistryPath.Exists && c.registry != State::NotText;
        EXPECT_EQ(!report.LaterInstallerPaths.empty(), stepsFoundNone);
        if (stepsFoundNone) {
            EXPECT_EQ(report.LaterInstallerPaths.front().Path, setup.LaterInstallerPath());
        }
        EXPECT_EQ(report.Lines().size(), 10u + (report.LaterInstallerPaths.size() > 1 ? 1 : 0));
    }
}

TEST_F(DiscoveryTest, ReportLinesNameEveryStep) {
    discovery.RemoveRegistryKey();
    const SDiscoveryReport missing = velkaro.DiagnoseLoadLibraries();
    const std::vector<std::string> expected = {
        "Program Files folder (" + missing.ProgramFilesSource + "): " + missing.ProgramFilesFolder,
        "default path: " + discovery.DefaultPath() + ": no file",
        "registry: HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared value "
        "\"iTunesMobileDeviceDLL\" (" +
            missing.RegistrySource + "): absent (no key or no value)",
        "later installers' path: " + discovery.LaterInstallerPath() + ": no file",
        "chosen path: (none)",
        "support folder (default): " + discovery.DefaultSupportFolder() + ", CoreFoundation.dll missing",
        "machine: no library file",
        "load: no library file",
        "entry points: 0 of 26",
        "service name \"com.apple.afc\": not tried",
    };
    EXPECT_EQ(missing.Lines(), expected);
    EXPECT_FALSE(missing.Ready());
    EXPECT_EQ(missing.Problem(), "no device library file found");

    discovery.SetRegistryText(PartialSimDevicePath());
    const std::vector<std::string> partial = velkaro.DiagnoseLoadLibraries().Lines();
    ASSERT_EQ(partial.size(), 10u);
    EXPECT_EQ(partial[2],
              expected[2].substr(0, expected[2].find(": absent")) + ": " + PartialSimDevicePath() + ": found");
    EXPECT_EQ(partial[3], "later installers' path: not tried");
    EXPECT_EQ(partial[4], "chosen path: " + PartialSimDevicePath());
    EXPECT_NE(partial[6].find(": match"), std::string::npos) << partial[6];
    EXPECT_EQ(partial[7], "load: loaded");
    EXPECT_EQ(partial[8], "entry points: 23 of 26, missing: AFCDeviceInfoOpen AFCRenamePath AFCFileRefSeek");
    EXPECT_EQ(partial[9], "service name \"com.apple.afc\": made");
    EXPECT_EQ(velkaro.DiagnoseLoadLibraries().Problem(), "the device library has 23 of the 26 entry points");
}

TEST_F(DiscoveryTest, ReportNamesALibraryOfTheOtherMachine) {
    const Velkaro::ExecutableMachine process =
        Velkaro::ReadExecutableMachine(Velkaro::platform::ProcessImageHead(Velkaro::kExecutableHeadBytes));
    // 32-bit x86, the usual mistake, unless that is what this process is.
    const bool processIsX86 = process.format == Velkaro::ExecutableMachine::Format::PE && process.machine == 0x014C;
    const std::uint16_t other = processIsX86 ? 0x8664 : 0x014C;
    const std::string library = scratch / "iTunesMobileDevice.dll";
    WriteBytes(library, SmallPeHeader(other, processIsX86));
    discovery.SetRegistryText(library);

    const SDiscoveryReport report = velkaro.DiagnoseLoadLibraries();
    EXPECT_EQ(report.ChosenPath, library);
    EXPECT_EQ(report.LibraryMachine,
              processIsX86 ? "PE x64 (64-bit, machine 0x8664)" : "PE x86 (32-bit, machine 0x14c)");
    EXPECT_EQ(report.ProcessMachine, process.Describe());
    EXPECT_FALSE(report.MachineMatches);
    EXPECT_FALSE(report.Loaded);
    EXPECT_FALSE(report.LoadErrorText.empty());
    const std::vector<std::string> lines = report.Lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[6],
              "machine: library " + report.LibraryMachine + ", this process " + process.Describe() + ": MISMATCH");
    EXPECT_EQ(lines[7].rfind("load: failed, ", 0), 0u) << lines[7];
    EXPECT_NE(lines[7].find(report.LoadErrorText), std::string::npos) << lines[7];
    EXPECT_EQ(report.Problem(), "the device library does not fit this process: library " + report.LibraryMachine +
                                    ", this process " + report.ProcessMachine);
}

TEST_F(DiscoveryTest, ReportSaysWhereTheSupportFolderIsAndWhetherCoreFoundationIsThere) {
    discovery.SetRegistryText(SimDevicePath());
    const std::string folder = scratch / "Apple Application Support";
    std::filesystem::create_directories(HostPath(folder));
    struct Case {
        const char* name;
        std::optional<std::string> installDir;
        bool placeCoreFoundation;
        std::string expectedFolder;
        bool found;
    };
    const std::string trailing = folder + Velkaro::platform::LocalSeparator();
    const Case cases[] = {
        {"no registry value: the default folder", std::nullopt, false, discovery.DefaultSupportFolder(), false},
        {"registry value, no CoreFoundation there", folder, false, folder, false},
        {"registry value with CoreFoundation", folder, true, folder, true},
        {"registry value ending in a separator", trailing, true, trailing, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.installDir) discovery.SetSupportFolder(*c.installDir);
        if (c.placeCoreFoundation) WriteBytes(folder + Velkaro::platform::LocalSeparator() + "CoreFoundation.dll", {});
        const SDiscoveryReport report = velkaro.DiagnoseLoadLibraries();
        EXPECT_EQ(report.SupportFolder, c.expectedFolder);
        EXPECT_EQ(report.SupportFolderSource, c.installDir ? "registry value InstallDir" : "default");
        EXPECT_EQ(report.CoreFoundationFound, c.found);
        // The library has no dependencies there: it loads either way.
        EXPECT_TRUE(report.Ready());
        EXPECT_EQ(report.Lines()[5], "support folder (" + report.SupportFolderSource + "): " + c.expectedFolder +
                                         ", CoreFoundation.dll " + (c.found ? "found" : "missing"));
    }
}

// The vendor's library imports libraries of its support folder, which no
// plain load searches. The stand-ins are built for Windows only.
TEST_F(DiscoveryTest, VendorLibraryLoadsWithItsSupportFolderAndNotWithout) {
    const std::optional<StandInLibraries> standIns = StandIns();
    if (!standIns) GTEST_SKIP() << "the stand-in vendor library is built for Windows only";
    const char* pathAtStart = std::getenv("PATH");
    const std::string pathBefore = pathAtStart ? pathAtStart : "";
    const std::filesystem::path folderBefore = std::filesystem::current_path();
    ASSERT_FALSE(LoadsFromSearchFolders(standIns->unimportedLibraryName));

    discovery.SetRegistryText(standIns->vendorLibrary);
    const SDiscoveryReport without = velkaro.DiagnoseLoadLibraries();
    EXPECT_EQ(without.ChosenPath, standIns->vendorLibrary);
    EXPECT_TRUE(without.MachineMatches);
    EXPECT_FALSE(without.CoreFoundationFound);
    EXPECT_FALSE(without.Loaded);
    EXPECT_EQ(without.LoadError, 126u) << without.LoadErrorText;  // the module (a dependency) was not found
    EXPECT_FALSE(velkaro.LoadLibraries());

    discovery.SetSupportFolder(standIns->supportFolder);
    const SDiscoveryReport with = velkaro.DiagnoseLoadLibraries();
    EXPECT_TRUE(with.CoreFoundationFound);
    EXPECT_TRUE(with.Ready()) << with.LoadError << " " << with.LoadErrorText;
    EXPECT_TRUE(with.ServiceNameMade);
    ASSERT_TRUE(velkaro.LoadLibraries());
    // Both imports bound: the one beside the library and the support folder's.
    auto dependencies = reinterpret_cast<int (*)()>(
        Velkaro::platform::FindSymbol(Velkaro::Binding()._iTunesMobileDevice, "VelkaroStandIn_Dependencies"));
    ASSERT_NE(dependencies, nullptr);
    EXPECT_EQ(dependencies(), 23);

    // The support folder served that load only: nothing else of it is found
    // now, while the library it gave is there by its name.
    EXPECT_FALSE(LoadsFromSearchFolders(standIns->unimportedLibraryName));
    EXPECT_TRUE(LoadsFromSearchFolders("CoreFoundation.dll"));
    const char* pathAtEnd = std::getenv("PATH");
    EXPECT_EQ(pathAtEnd ? pathAtEnd : "", pathBefore);
    EXPECT_EQ(std::filesystem::current_path(), folderBefore);
}

// A failed load leaves the library loaded before, and its path, in use.
TEST_F(DiscoveryTest, AFailedLoadKeepsTheLibraryItHad) {
    WriteBytes(scratch / "not-a-library.dll", Pattern(64));
    struct Case {
        const char* name;
        std::function<bool(CVelkaro&)> load;
    };
    const Case cases[] = {
        {"named file missing", [&](CVelkaro& v) { return v.LoadLibraries(scratch / "absent.dll"); }},
        {"named file no library", [&](CVelkaro& v) { return v.LoadLibraries(scratch / "not-a-library.dll"); }},
        {"no path", [](CVelkaro& v) { return v.LoadLibraries(""); }},
        {"search finding none",
         [&](CVelkaro& v) {
             discovery.SetRegistryText(scratch / "absent.dll");
             return v.LoadLibraries();
         }},
        {"search finding no library",
         [&](CVelkaro& v) {
             discovery.SetRegistryText(scratch / "not-a-library.dll");
             return v.LoadLibraries();
         }},
    };
    ASSERT_TRUE(velkaro.LoadLibraries(PartialSimDevicePath()));
    const Velkaro::EntryPointTable before = Velkaro::Api();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.load(velkaro));
        EXPECT_EQ(velkaro.LibraryPath(), PartialSimDevicePath());
        EXPECT_EQ(std::memcmp(&Velkaro::Api(), &before, sizeof before), 0) << "the table changed";
    }
}

// A pipe at the library's path would hold the header read and the loader
// until a writer came; a device reads as no library.
TEST_F(DiscoveryTest, APathThatIsNoRegularFileIsRefusedBeforeItIsRead) {
    std::vector<std::string> paths;
    // Where the system shows its null device as a file (not Windows).
    if (Velkaro::platform::FileExists(NullDevicePath())) paths.push_back(NullDevicePath());
    if (MakeNamedPipe(scratch / "iTunesMobileDevice.dll")) paths.push_back(scratch / "iTunesMobileDevice.dll");
    if (paths.empty()) GTEST_SKIP() << "no pipe, and the null device is no file here";
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto [loaded, loadInTime] = RunBesidePipe(path, [&] { return velkaro.LoadLibraries(path); });
        EXPECT_TRUE(loadInTime) << "the load waited";
        EXPECT_FALSE(loaded);
        auto [report, diagnosisInTime] = RunBesidePipe(path, [&] { return velkaro.DiagnoseLoadLibraries(path); });
        EXPECT_TRUE(diagnosisInTime) << "the diagnosis waited";
        EXPECT_EQ(report.ChosenPath, path);
        EXPECT_FALSE(report.Loaded);
        EXPECT_EQ(report.NotTried, "not a regular file");
        EXPECT_EQ(report.Problem(), "the device library was not loaded: not a regular file");
    }
}

// A device session's connection belongs to the library that made it: no
// other may take its place, nor the same one be loaded again, until the
// session is closed down.
// Named for the discovery tests' lock: it writes the machine's registry on Windows.
class DiscoveryUnderSessionTest : public ConnectedDeviceTest {};

TEST_F(DiscoveryUnderSessionTest, LoadingIsRefusedWhileASessionIsOpenAndChangesNothing) {
    TempFolder scratch;
    DiscoverySetup discovery(scratch.path());
    discovery.SetRegistryText(PartialSimDevicePath());
    SimDevice partial(PartialSimDevicePath());
    partial.Reset();
    partial.SetRoot(root.path());
    partial.SetLogging(true);
    const Velkaro::EntryPointTable before = Velkaro::Api();
    const std::string path = velkaro.LibraryPath();

    EXPECT_FALSE(velkaro.LoadLibraries(PartialSimDevicePath()));
    EXPECT_FALSE(velkaro.LoadLibraries(SimDevicePath()));
    EXPECT_FALSE(velkaro.LoadLibraries());
    EXPECT_FALSE(CVelkaro().LoadLibraries(PartialSimDevicePath())) << "another instance";
    for (const Velkaro::SDiscoveryReport& report :
         {velkaro.DiagnoseLoadLibraries(PartialSimDevicePath()), velkaro.DiagnoseLoadLibraries()}) {
        EXPECT_EQ(report.ChosenPath, PartialSimDevicePath());
        EXPECT_FALSE(report.Loaded);
        EXPECT_NE(report.NotTried, "");
        EXPECT_NE(report.Problem(), "");
    }
    // From inside an operation, too.
    PutDeviceFile("/f", Pattern(10));
    std::optional<bool> loadedInside;
    Velkaro::CopyProgressIndicationEventHandler reload([&](std::uint32_t, std::uint32_t) {
        if (!loadedInside) loadedInside = velkaro.LoadLibraries(PartialSimDevicePath());
    });
    velkaro.add_OnCopyProgressIndicationEvent(reload);
    EXPECT_TRUE(velkaro.GetFile("/f", local / "f"));
    velkaro.remove_OnCopyProgressIndicationEvent(reload);
    EXPECT_EQ(loadedInside, std::optional<bool>(false));

    EXPECT_EQ(std::memcmp(&Velkaro::Api(), &before, sizeof before), 0) << "the table changed";
    EXPECT_EQ(velkaro.LibraryPath(), path);
    EXPECT_TRUE(velkaro.IsDirectory("/")) << "the session stays usable";
    EXPECT_EQ(partial.CallCount(), 0u) << "the connection reached another library";

    EXPECT_TRUE(velkaro.CloseDown());
    EXPECT_EQ(sim.OpenHandles(), 0u);
    EXPECT_TRUE(velkaro.LoadLibraries(PartialSimDevicePath())) << "once closed down";
    EXPECT_EQ(velkaro.LibraryPath(), PartialSimDevicePath());
    partial.SetRoot("");
}

// The partial library is the simulated device without a few exports.
TEST(EntryPointTable, LibraryLackingEntriesLoadsWithThoseEntriesNull) {
    CVelkaro velkaro;
    ASSERT_TRUE(velkaro.LoadLibraries(PartialSimDevicePath()));
    const Velkaro::EntryPointTable& t = Velkaro::Api();
    EXPECT_EQ(t.lpfAFCFileRefSeek, nullptr);
    EXPECT_EQ(t.lpfAFCRenamePath, nullptr);
    EXPECT_EQ(t.lpfAFCDeviceInfoOpen, nullptr);
    EXPECT_NE(t.lpfAFCFileRefOpen, nullptr);
    EXPECT_NE(t.lpfAMDeviceNotificationSubscribe, nullptr);
}

TEST(EntryPointTable, NamesAreTheTwentySixInLookupOrder) {
    const std::vector<std::string> names(std::begin(Velkaro::kEntryPointNames), std::end(Velkaro::kEntryPointNames));
    const std::vector<std::string> expected = {"AMDeviceNotificationSubscribe",
                                               "AMDeviceConnect",
                                               "AMDeviceIsPaired",
                                               "AMDeviceValidatePairing",
                                               "AMDeviceStartSession",
                                               "AMDeviceStartService",
                                               "AFCConnectionOpen",
                                               "AFCDirectoryOpen",
                                               "AFCDirectoryRead",
                                               "AFCDirectoryCreate",
                                               "AFCConnectionClose",
                                               "AMDeviceStopSession",
                                               "AMDeviceDisconnect",
                                               "AMDeviceRelease",
                                               "AFCFileRefOpen",
                                               "AFCFileInfoOpen",
                                               "AFCKeyValueRead",
                                               "AFCKeyValueClose",
                                               "AFCDeviceInfoOpen",
                                               "AFCFileRefClose",
                                               "AFCFileRefRead",
                                               "AFCDirectoryClose",
                                               "AFCRemovePath",
                                               "AFCFileRefWrite",
                                               "AFCRenamePath",
                                               "AFCFileRefSeek"};
    EXPECT_EQ(names, expected);
    static_assert(sizeof(Velkaro::EntryPointTable) == 26 * sizeof(void*));
}

TEST(EntryPointTable, MissingOrUnloadableLibraryGivesFalse) {
    CVelkaro velkaro;
    TempFolder scratch;
    WriteBytes(scratch / "not-a-library.dll", Pattern(64));
    EXPECT_FALSE(velkaro.LoadLibraries(scratch / "absent.dll"));
    EXPECT_FALSE(velkaro.LoadLibraries(""));
    EXPECT_FALSE(velkaro.LoadLibraries(scratch / "not-a-library.dll"));
}

}  // namespace
}  // namespace velkaro_test

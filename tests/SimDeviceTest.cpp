// The simulated device library's own contract, through its entry points
// called directly: every other test trusts it to stand in for a device, so a
// fault here would hide faults everywhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binding/DeviceLibrary.h"
#include "platform/LocalFiles.h"
#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

namespace fs = std::filesystem;
using namespace Velkaro;  // the entry-point typedefs
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Callbacks are plain function pointers and cannot capture anything, so what they see has to be
// kept at namespace scope. The pointer is atomic because the notification thread stores it while
// the test thread polls it in Report().
std::atomic<am_device*> g_reported{nullptr};
void RecordDevice(am_device_notification_callback_info* info) { g_reported.store(info->dev); }

// Counts the notification threads that end, through an object of their own.
std::atomic<int> g_notificationThreadsEnded{0};
// Set only after the thread's watch object exists. Once a test reads true here, the end of that
// thread is certain to be counted, so a count of zero then means that the thread is still running.
std::atomic<bool> g_watchedCallbackReturned{false};
struct ThreadEndWatch {
    ~ThreadEndWatch() { ++g_notificationThreadsEnded; }
};
// A thread_local at block scope is built when a thread first passes its declaration and destroyed
// when that thread exits. Its destructor therefore adds one to the counter at the end of the
// thread, not at the return of the callback.
void WatchThreadEnd(am_device_notification_callback_info*) {
    thread_local ThreadEndWatch watch;
    (void)watch;
    g_watchedCallbackReturned.store(true);
}

class SimDeviceTest : public SimulatedDeviceTest {
public:  // table lambdas reach the entry points through a reference
    // The order matters: the base class prepares `sim`, the entry points come from it, and
    // OpenConnection() needs the `device` that Report() finds. A failed ASSERT here returns from
    // this function only, so a derived SetUp has to check for it before going on.
    void SetUp() override {
        SimulatedDeviceTest::SetUp();
        directoryOpen = sim.Entry<AFCDirectoryOpenFn>("AFCDirectoryOpen");
        directoryRead = sim.Entry<AFCDirectoryReadFn>("AFCDirectoryRead");
        directoryClose = sim.Entry<AFCDirectoryCloseFn>("AFCDirectoryClose");
        directoryCreate = sim.Entry<AFCDirectoryCreateFn>("AFCDirectoryCreate");
        fileInfoOpen = sim.Entry<AFCFileInfoOpenFn>("AFCFileInfoOpen");
        deviceInfoOpen = sim.Entry<AFCDeviceInfoOpenFn>("AFCDeviceInfoOpen");
        keyValueRead = sim.Entry<AFCKeyValueReadFn>("AFCKeyValueRead");
        keyValueClose = sim.Entry<AFCKeyValueCloseFn>("AFCKeyValueClose");
        fileOpen = sim.Entry<AFCFileRefOpenFn>("AFCFileRefOpen");
        fileRead = sim.Entry<AFCFileRefReadFn>("AFCFileRefRead");
        fileWrite = sim.Entry<AFCFileRefWriteFn>("AFCFileRefWrite");
        fileSeek = sim.Entry<AFCFileRefSeekFn>("AFCFileRefSeek");
        fileClose = sim.Entry<AFCFileRefCloseFn>("AFCFileRefClose");
        removePath = sim.Entry<AFCRemovePathFn>("AFCRemovePath");
        renamePath = sim.Entry<AFCRenamePathFn>("AFCRenamePath");
        connectionClose = sim.Entry<AFCConnectionCloseFn>("AFCConnectionClose");
        device = Report();
        ASSERT_NE(device, nullptr) << "no device reported";
        connection = OpenConnection();
        ASSERT_NE(connection, nullptr);
        // Subscribing, starting the service and opening the connection are calls too. Clearing the
        // log last lets a test count from its own first call, as the call log test does when it
        // expects exactly four.
        sim.ClearLog();
    }
    // The connection is null when SetUp failed before opening it, or when a test closed it itself
    // and took it out of the field. It has to be closed while the library is still set up, so the
    // base class comes last.
    void TearDown() override {
        if (connection) connectionClose(connection);
        SimulatedDeviceTest::TearDown();
    }

    // Subscribes and waits for the callback on the other thread to store a device. Gives null both
    // when the subscription fails and when nothing arrives in time.
    am_device* Report() {
        // Forgets the device of an earlier test; without this the wait below would end at once
        // with an old pointer.
        g_reported.store(nullptr);
        am_device_notification* subscription = nullptr;
        auto subscribe = sim.Entry<AMDeviceNotificationSubscribeFn>("AMDeviceNotificationSubscribe");
        if (subscribe(&RecordDevice, 0, 0, 0, &subscription) != 0) return nullptr;
        // At most 2000 waits of 5 ms, so about ten seconds before a missing notification is taken
        // as a failure. In the usual case the loop ends as soon as the pointer is set.
        for (int i = 0; i < 2000 && !g_reported.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return g_reported.load();
    }
    // Starts the service on `device`, then opens a connection over it; a failure of either step
    // gives null. The caller has to close what it gets: TearDown closes the one kept in
    // `connection`, and a test that opens another closes it itself.
    afc_connection* OpenConnection() {
        auto makeString = sim.Entry<CFStringMakeConstantStringFn>("__CFStringMakeConstantString");
        afc_connection* service = nullptr;
        if (sim.Entry<AMDeviceStartServiceFn>("AMDeviceStartService")(device, makeString("com.apple.afc"), &service,
                                                                      nullptr) != 0)
            return nullptr;
        afc_connection* opened = nullptr;
        if (sim.Entry<AFCConnectionOpenFn>("AFCConnectionOpen")(service, 0, &opened) != 0) return nullptr;
        return opened;
    }

    // Every pair of a dictionary, in order; the dictionary is closed.
    Pairs ReadAll(afc_dictionary* dictionary) {
        // The loop stops at a failing read just as it does at the null that ends the dictionary,
        // so a read error shows only as missing pairs. Key and value are copied into strings
        // before the next read and before the close.
        Pairs pairs;
        char* key = nullptr;
        char* value = nullptr;
        while (keyValueRead(dictionary, &key, &value) == 0 && key && value) pairs.emplace_back(key, value);
        EXPECT_EQ(keyValueClose(dictionary), 0u);
        return pairs;
    }
    // An empty optional means that the open failed. A dictionary that opens but holds nothing
    // gives an empty vector instead, so the two cases can be told apart.
    std::optional<Pairs> FileInfo(const char* path) {
        afc_dictionary* info = nullptr;
        if (fileInfoOpen(connection, path, &info) != 0) return std::nullopt;
        return ReadAll(info);
    }
    // Every name the directory gives until null, "." and ".." included.
    std::optional<std::vector<std::string>> List(const char* path) {
        // As with FileInfo, an empty optional means that the directory did not open. Each name is
        // copied before the next read replaces the pointer.
        afc_directory* directory = nullptr;
        if (directoryOpen(connection, path, &directory) != 0) return std::nullopt;
        std::vector<std::string> names;
        char* name = nullptr;
        while (directoryRead(connection, directory, &name) == 0 && name) names.emplace_back(name);
        EXPECT_EQ(directoryClose(connection, directory), 0u);
        return names;
    }
    // The caller owns the reference and has to close it, or the checks for open handles fail. In
    // these tests modes 1 and 2 open only a file that exists, and mode 3 creates or empties one.
    std::optional<afc_file_ref> OpenFile(const char* path, std::uint64_t mode) {
        afc_file_ref reference = 0;
        if (fileOpen(connection, path, mode, &reference) != 0) return std::nullopt;
        return reference;
    }
    // Reads of `ask` bytes until 0: what each delivered and every byte.
    std::pair<std::vector<std::uint32_t>, std::vector<std::uint8_t>> ReadToEnd(afc_file_ref reference,
                                                                               std::uint32_t ask) {
        std::vector<std::uint32_t> delivered;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> buffer(ask);
        // The bound keeps a library that never delivers 0 from hanging the test.
        for (int guard = 0; guard < 100000; ++guard) {
            // The count goes in as the number of bytes asked for and comes out as the number
            // delivered, so it has to be set again for each read. Left alone after a short read of
            // 20, it would ask for only 20 the next time.
            std::uint32_t count = ask;
            if (fileRead(connection, reference, buffer.data(), &count) != 0) break;
            // The final 0 is recorded as well, while a failing read leaves the loop before this
            // line. A list that does not end in 0 therefore tells of an error and not of the end
            // of the file.
            delivered.push_back(count);
            if (count == 0) break;
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + count);
        }
        return {delivered, bytes};
    }

    am_device* device = nullptr;
    // Owned by the fixture and closed in TearDown. A test that closes it has to set the field to
    // null, or it would be closed twice.
    afc_connection* connection = nullptr;
    // This and the pointers below are null until SetUp has looked them up by name; the tests then
    // call them like ordinary functions.
    AFCDirectoryOpenFn directoryOpen = nullptr;
    AFCDirectoryReadFn directoryRead = nullptr;
    AFCDirectoryCloseFn directoryClose = nullptr;
    AFCDirectoryCreateFn directoryCreate = nullptr;
    AFCFileInfoOpenFn fileInfoOpen = nullptr;
    AFCDeviceInfoOpenFn deviceInfoOpen = nullptr;
    AFCKeyValueReadFn keyValueRead = nullptr;
    AFCKeyValueCloseFn keyValueClose = nullptr;
    AFCFileRefOpenFn fileOpen = nullptr;
    AFCFileRefReadFn fileRead = nullptr;
    AFCFileRefWriteFn fileWrite = nullptr;
    AFCFileRefSeekFn fileSeek = nullptr;
    AFCFileRefCloseFn fileClose = nullptr;
    AFCRemovePathFn removePath = nullptr;
    AFCRenamePathFn renamePath = nullptr;
    AFCConnectionCloseFn connectionClose = nullptr;
};

// ---- Root confinement ------------------------------------------------------

class SimConfinementTest : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        // The ASSERTs in the base SetUp end only that function. Without this check the lines below
        // would go on with no device or connection.
        if (HasFatalFailure()) return;
        // The tests compare folder contents exactly, so this layout is part of what they expect:
        // the root holds "dir" and "inside.txt", and "dir" holds "deeper".
        PutDeviceFile("/inside.txt", Pattern(3));
        MakeDeviceFolder("/dir/deeper");
        WriteBytes(outside / "secret.txt", Pattern(9));
        fs::create_directories(fs::path(outside / "folder"));
        // The last component of the outside folder's path. Joined to a "..", it spells a way out
        // of the root that would reach this folder if both folders have the same parent.
        outsideName = fs::path(outside.path()).filename().string();
    }
    void TearDown() override {
        // Runs after each test of this fixture, so an open that was refused but kept a handle is
        // caught without a check in the test itself. It comes before the base TearDown, which
        // closes the connection.
        ExpectNothingLeftOpen();
        SimDeviceTest::TearDown();
    }

    // Nothing outside the root was changed by the paths tried.
    void ExpectOutsideUntouched() {
        // The exact lists show anything added or removed outside, and comparing the nine bytes
        // also shows a file that was emptied or rewritten in place.
        EXPECT_EQ(FolderNames(outside.path()), (std::vector<std::string>{"folder", "secret.txt"}));
        EXPECT_EQ(ReadBytes(outside / "secret.txt"), Pattern(9));
        EXPECT_EQ(FolderNames(outside / "folder"), std::vector<std::string>{});
    }

    // Every entry point that takes a path must fail on `path` and change nothing.
    void ExpectRefusedEverywhere(const std::string& path) {
        // Names the path in each failure message, since the same checks run for many paths.
        SCOPED_TRACE(path);
        EXPECT_EQ(FileInfo(path.c_str()), std::nullopt);
        EXPECT_EQ(List(path.c_str()), std::nullopt);
        EXPECT_EQ(OpenFile(path.c_str(), 1), std::nullopt);
        // Mode 3 creates a missing file, so its failure says more than that nothing was found.
        // Where the parent folder exists, it shows that the name itself is refused.
        EXPECT_EQ(OpenFile(path.c_str(), 3), std::nullopt);
        EXPECT_NE(removePath(connection, path.c_str()), 0u);
        // Here the path is tried as the parent of a new folder, so a folder reached outside the
        // root would gain an entry "new" and fail the check of the outside contents.
        EXPECT_NE(directoryCreate(connection, (path + "/new").c_str()), 0u);
        // Renaming is tried in both directions: taking something from the path into the root, and
        // moving a file of the root out to it. "/inside.txt" has to exist for the second, so that
        // the failure comes from the target and not from a missing source.
        EXPECT_NE(renamePath(connection, path.c_str(), "/stolen"), 0u);
        EXPECT_NE(renamePath(connection, "/inside.txt", path.c_str()), 0u);
        // The file still has to be there both for this path and for the next one: a rename that
        // went through would also spoil the later calls of this function.
        EXPECT_TRUE(PathExists(DevicePathOnHost("/inside.txt")));
        EXPECT_FALSE(PathExists(DevicePathOnHost("/stolen")));
        ExpectOutsideUntouched();
    }

    TempFolder outside;
    std::string outsideName;
};

// Paths may have empty, "." and ".." components as long as they never climb above the root.
// "/dir/deeper/../../inside.txt" goes two down and two up, which is the root again, and then names
// the file.
TEST_F(SimConfinementTest, PathsInsideTheRootResolve) {
    struct Case {
        const char* path;
        bool exists;
    };
    const Case cases[] = {
        {"/inside.txt", true},
        {"inside.txt", true},    // no leading "/": from the root
        {"//inside.txt", true},  // as the listing probes the root's entries
        {"/./inside.txt", true},
        {"/dir//deeper/", true},
        {"/dir/../inside.txt", true},
        {"/dir/deeper/../../inside.txt", true},
        {"/", true},
        {"/dir/inside.txt", false},
        {"/inside.txt/x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // "/dir/inside.txt" fails because the file is in the root and not in "dir";
        // "/inside.txt/x" fails because a file cannot be a parent. FileInfo() closes the
        // dictionary, so the cases leave no handles behind.
        EXPECT_EQ(FileInfo(c.path).has_value(), c.exists);
    }
}

TEST_F(SimConfinementTest, DotDotNeverLeavesTheRoot) {
    // Each path climbs one level more than it has gone down. "/dir/../../" is one down and two up,
    // "/dir/deeper/../../../" two down and three up, so both end one level above the root. The
    // names that follow exist in the outside folder.
    for (const std::string& path : {std::string("/.."), "/../" + outsideName + "/secret.txt",
                                    "../" + outsideName + "/folder", "/dir/../../" + outsideName + "/secret.txt",
                                    "/dir/deeper/../../../" + outsideName, "/./../" + outsideName + "/secret.txt"}) {
        ExpectRefusedEverywhere(path);
    }
}

// A host path given as a device path is looked up inside the root, never on the host.
TEST_F(SimConfinementTest, AbsoluteHostPathsStayInside) {
    // On a host whose absolute paths begin with "/", a path such as "/tmp/x/secret.txt" means
    // "tmp/x/secret.txt" below the root, where no such folder exists. The calls fail although the
    // file is really there on the host.
    ExpectRefusedEverywhere(outside / "secret.txt");
    ExpectRefusedEverywhere(outside / "folder");
    std::string forward = outside.path();
    // Spells the same path with "/" only, so that on a host with backslashes its components are
    // split as device paths are. On a host that already uses "/" this tries the same path again.
    std::replace(forward.begin(), forward.end(), '\\', '/');
    ExpectRefusedEverywhere(forward + "/secret.txt");
}

TEST_F(SimConfinementTest, BackslashesAndDrivesAreNotSeparators) {
    // If a backslash separated components, the first path would go one down and two up and leave
    // the root, and the last would name the existing folder "/dir/deeper". Both have to fail, also
    // when mode 3 could have created a file of that name.
    for (const std::string& path : {"/dir\\..\\..\\" + outsideName + "\\secret.txt", std::string("/C:/secret.txt"),
                                    std::string("/dir\\deeper")}) {
        ExpectRefusedEverywhere(path);
    }
}

// On a Windows host these names open a device (the console, a port, the
// null device) instead of a file in the root; elsewhere they are plain names.
TEST_F(SimConfinementTest, WindowsDeviceNamesAreRefusedOnWindowsHosts) {
    // Asked at run time, because the same test expects opposite results: on a Windows host each
    // name is refused, on others each can be created and removed like any file.
    const bool windows = Velkaro::platform::WindowsFileNames();
    // Case and extension make no difference to these names: "Aux.txt" is still AUX, and
    // "PRN.log.txt" is judged by the part before its first dot. The escaped bytes are the UTF-8
    // forms of superscript digits, which Windows takes like plain ones after COM and LPT.
    for (const char* path : {"/NUL", "/con", "/dir/Aux.txt", "/PRN.log.txt", "/dir/deeper/COM1", "/lpt9.bin", "/CONIN$",
                             "/conout$", "/COM0", "/lpt0.txt", "/com\xC2\xB9", "/dir/LPT\xC2\xB3.bin"}) {
        if (windows) {
            ExpectRefusedEverywhere(path);
        } else {
            SCOPED_TRACE(path);
            std::optional<afc_file_ref> reference = OpenFile(path, 3);
            ASSERT_TRUE(reference.has_value());
            EXPECT_EQ(fileClose(connection, *reference), 0u);
            EXPECT_EQ(removePath(connection, path), 0u);
        }
        // Holds in both branches: a refused name created nothing in the root, and an accepted one
        // was removed again.
        EXPECT_EQ(FolderNames(root.path()), (std::vector<std::string>{"dir", "inside.txt"}));
    }
    // Only the whole name before the first dot is a device name.
    for (const char* path : {"/CONSOLE", "/com10", "/nul_", "/xAUX", "/COM",
                             "/LPT\xC2\xB9"
                             "0",
                             "/my.nul"}) {
        // "/com10" has one digit too many, "/COM" has none, and "/my.nul" is "my" before its first
        // dot. The LPT name in the list is split into two literals because a hexadecimal escape
        // takes in as many hexadecimal digits as follow; in one literal the "0" would become part
        // of it.
        SCOPED_TRACE(path);
        std::optional<afc_file_ref> reference = OpenFile(path, 3);
        ASSERT_TRUE(reference.has_value());
        EXPECT_EQ(fileClose(connection, *reference), 0u);
        EXPECT_EQ(removePath(connection, path), 0u);
    }
}

// What the public rule lets become a local file name, the simulated device
// holds on any host; the names that would reach another file or a device on a
// Windows host it refuses there. Wildcards and control characters are left to
// the host: a device reports such names, and the tests' raw knobs do too.
TEST_F(SimConfinementTest, TheSimulatedDeviceHoldsEveryNameThePublicRuleAccepts) {
    // The expected result depends on the host, so it is worked out for each case from this and the
    // flag in the table.
    const bool windows = Velkaro::platform::WindowsFileNames();
    struct Case {
        const char* name;
        bool refusedOnWindows;
    };
    const Case cases[] = {
        {"plain.txt", false},   {".hidden", false}, {"x..y", false},       {"COM10", false}, {"a b", false},
        {"caf\xC3\xA9", false}, {"x.", true},       {"x ", true},          {"...", true},    {"nul", true},
        {"Com1.txt", true},     {"conout$", true},  {"lpt\xC2\xB2", true},
    };
    for (const Case& c : cases) {
        const std::string path = std::string("/dir/") + c.name;
        SCOPED_TRACE(path);
        // Ties the public rule to the simulated device: the same condition that makes the rule
        // reject a name here selects the branch where the device has to refuse it. On a host
        // without Windows file names every name in the table has to be accepted by both.
        EXPECT_EQ(Velkaro::IsSafeLocalFileName(c.name), !(windows && c.refusedOnWindows));
        if (windows && c.refusedOnWindows) {
            ExpectRefusedEverywhere(path);
            // Windows drops dots and spaces at the end of a name, so "x." could turn up as a file
            // "x". Comparing the whole folder finds it under whatever name it was made.
            EXPECT_EQ(FolderNames(DevicePathOnHost("/dir")), std::vector<std::string>{"deeper"});
            continue;
        }
        std::optional<afc_file_ref> reference = OpenFile(path.c_str(), 3);
        ASSERT_TRUE(reference.has_value());
        EXPECT_EQ(fileClose(connection, *reference), 0u);
        // The folder names are compared in sorted order, and the new name may fall on either side:
        // ".hidden" sorts before "deeper", "x..y" after it. An exact match shows that the host
        // kept the name as given.
        std::vector<std::string> expected{"deeper", c.name};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderNames(DevicePathOnHost("/dir")), expected);
        // Each case expects only its own file next to "deeper", so the file has to go before the
        // next one.
        EXPECT_EQ(removePath(connection, path.c_str()), 0u);
    }
}

TEST_F(SimConfinementTest, SymbolicLinksAreRefused) {
    // The overloads with an error code do not throw. The second link is tried only if the first
    // was made, so that a success cannot clear the first error, and any failure skips the test:
    // making links may need rights the host does not give.
    std::error_code ec;
    fs::create_directory_symlink(fs::path(outside / "folder"), fs::path(DevicePathOnHost("/dirlink")), ec);
    if (!ec) fs::create_symlink(fs::path(outside / "secret.txt"), fs::path(DevicePathOnHost("/filelink")), ec);
    if (ec) GTEST_SKIP() << "this host cannot make symbolic links: " << ec.message();
    // The link is tried as the last component, as a folder on the way to another name, and after a
    // "..", since the refusal must not depend on where in the path it stands.
    for (const char* path : {"/dirlink", "/dirlink/x", "/filelink", "/dir/../filelink"}) {
        ExpectRefusedEverywhere(path);
    }
    // Removing a link would not touch its target, so the checks of the outside folder could not
    // show it. That is why the link itself is looked for afterwards.
    EXPECT_NE(removePath(connection, "/dirlink"), 0u);
    EXPECT_TRUE(PathExists(DevicePathOnHost("/dirlink")));
}

// A listing's probes of its own entries look in the directory it holds: they
// answer as the same probes do with no listing open.
TEST_F(SimConfinementTest, ProbesInADirectoryBeingListedAnswerAsAnyOther) {
    std::error_code ec;
    // The links are made inside "/dir", the directory that is listed below, so the probes meet
    // them as entries of the directory being held.
    fs::create_directory_symlink(fs::path(outside / "folder"), fs::path(DevicePathOnHost("/dir/dirlink")), ec);
    if (!ec) fs::create_symlink(fs::path(outside / "secret.txt"), fs::path(DevicePathOnHost("/dir/filelink")), ec);
    if (ec) GTEST_SKIP() << "this host cannot make symbolic links: " << ec.message();
    PutDeviceFile("/dir/a.txt", Pattern(1));
    const char* probes[] = {"/dir/a.txt",     "/dir/deeper", "/dir/missing", "/dir/dirlink", "/dir/filelink",
                            "/dir/deeper/..", "/dir/..",     "/dir/a.txt/x", "/dir//a.txt",  "/dir/./deeper"};
    // Gives the bare status and not just success or failure, so that two different reasons for a
    // refusal do not count as the same answer.
    auto probe = [&](const char* path) {
        afc_directory* opened = nullptr;
        const std::uint32_t status = directoryOpen(connection, path, &opened);
        if (status == 0) {
            EXPECT_EQ(directoryClose(connection, opened), 0u) << path;
        }
        return status;
    };
    // The statuses with no listing open are taken first and serve as the expected values;
    // `alone[i]` belongs to `probes[i]`. The three checks that follow pin down a file, a folder
    // and a missing name, so that the comparison is not merely between equal wrong answers.
    std::vector<std::uint32_t> alone;
    for (const char* path : probes) alone.push_back(probe(path));
    EXPECT_EQ(alone[0], 9u) << "a file is no directory";
    EXPECT_EQ(alone[1], 0u);
    EXPECT_EQ(alone[2], 8u);

    afc_directory* listed = nullptr;
    ASSERT_EQ(directoryOpen(connection, "/dir", &listed), 0u);
    char* name = nullptr;
    ASSERT_EQ(directoryRead(connection, listed, &name), 0u);  // the first read holds the directory
    // The listing has to stay open, with its first read done, during this whole loop. If it were
    // closed earlier, the second round would only repeat the first.
    for (std::size_t i = 0; i < std::size(probes); ++i) EXPECT_EQ(probe(probes[i]), alone[i]) << probes[i];
    EXPECT_EQ(directoryClose(connection, listed), 0u);
    ExpectOutsideUntouched();
}

// ---- File and device information ------------------------------------------

TEST_F(SimDeviceTest, FileInformationCarriesTheKeysWithStSizeNotFirst) {
    PutDeviceFile("/f.bin", Pattern(1000));
    MakeDeviceFolder("/d");
    struct Case {
        const char* path;
        const char* format;
    };
    for (const Case& c : {Case{"/f.bin", "S_IFREG"}, Case{"/d", "S_IFDIR"}}) {
        SCOPED_TRACE(c.path);
        auto pairs = FileInfo(c.path);
        ASSERT_TRUE(pairs.has_value());
        ASSERT_FALSE(pairs->empty());
        // With another key in front, code that takes the first pair for the size without looking
        // at its key gets a wrong value.
        EXPECT_NE(pairs->front().first, "st_size");
        // The map keeps one entry for each key, so it comes out smaller than the list when a key
        // is repeated.
        std::map<std::string, std::string> byKey(pairs->begin(), pairs->end());
        EXPECT_EQ(byKey.size(), pairs->size()) << "a key appears twice";
        for (const char* key : {"st_size", "st_ifmt", "st_nlink", "st_blocks", "st_mtime", "st_birthtime"})
            EXPECT_EQ(byKey.count(key), 1u) << key;
        // Looking up a missing key in the map adds it with an empty value. The key checks above do
        // not stop the test, so a missing "st_ifmt" also fails here, and a missing "st_mtime"
        // makes the number conversion below throw.
        EXPECT_EQ(byKey["st_ifmt"], c.format);
        // Nanoseconds since 1970: well past 10^18 for any file made today.
        EXPECT_GT(std::stoull(byKey["st_mtime"]), 1'000'000'000'000'000'000ull);
    }
    auto file = FileInfo("/f.bin");
    ASSERT_TRUE(file.has_value());
    std::map<std::string, std::string> byKey(file->begin(), file->end());
    EXPECT_EQ(byKey["st_size"], "1000");
    // 1000 bytes do not fit in one block of 512 but do fit in two, which hold 1024.
    EXPECT_EQ(byKey["st_blocks"], "2");
    ExpectNothingLeftOpen();
}

TEST_F(SimDeviceTest, RawSizeKnobReplacesOrRemovesStSize) {
    PutDeviceFile("/f.bin", Pattern(10));
    // Tells three outcomes apart: the value as text, an empty optional when the key is missing,
    // and a marker text that no case expects when the dictionary did not open at all.
    auto stSize = [&]() -> std::optional<std::string> {
        auto pairs = FileInfo("/f.bin");
        if (!pairs) return "<no dictionary>";
        for (const auto& [key, value] : *pairs) {
            if (key == "st_size") return value;
        }
        return std::nullopt;
    };
    struct Case {
        std::optional<std::string> raw;
        std::optional<std::string> seen;
    };
    // An empty string and an empty optional are different requests: the first keeps the key with
    // an empty value, the second leaves the key out. The other two texts have to come through as
    // they are, with the letters and the leading space.
    const Case cases[] = {{"12abc", "12abc"}, {" 7", " 7"}, {"", ""}, {std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.value_or("<left out>"));
        sim.SetRawSize(c.raw);
        EXPECT_EQ(stSize(), c.seen);
    }
    // After clearing, the size comes from the file again, which has 10 bytes.
    sim.ClearRawSize();
    EXPECT_EQ(stSize(), std::optional<std::string>("10"));
    ExpectNothingLeftOpen();
}

TEST_F(SimDeviceTest, DeviceInformationIsComputedUnlessSet) {
    // A failed open gives a marker pair instead of an empty list, because an empty list is a valid
    // result further down.
    auto read = [&]() -> Pairs {
        afc_dictionary* info = nullptr;
        if (deviceInfoOpen(connection, &info) != 0) return {{"<failed>", ""}};
        return ReadAll(info);
    };
    Pairs computed = read();
    std::vector<std::string> keys;
    for (const auto& pair : computed) keys.push_back(pair.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"Model", "FSTotalBytes", "FSFreeBytes", "FSBlockSize"}));
    // Has to stop the test on a mismatch, since the next line reads the second pair. That line
    // compares the total size, which holds still between the two readings, while free space can
    // change at any moment.
    ASSERT_EQ(computed.size(), 4u);
    EXPECT_EQ(std::stoull(computed[1].second), fs::space(root.path()).capacity);

    // Neither the spelling of the keys nor the negative number is what the computed answer gives,
    // so getting these pairs back unchanged shows that they are passed on without being checked or
    // corrected.
    const Pairs raw = {{"fsfreebytes", "-1"}, {"MODEL", "iPod1,1"}};
    sim.SetDeviceInfo(raw);
    EXPECT_EQ(read(), raw);
    // Setting an empty list is not the same as restoring: it gives a dictionary with no pairs,
    // while the restore below brings back the four computed ones.
    sim.SetDeviceInfo(Pairs{});
    EXPECT_EQ(read(), Pairs{});
    sim.RestoreDeviceInfo();
    EXPECT_EQ(read().size(), 4u);
    ExpectNothingLeftOpen();
}

// ---- Directories ------------------------------------------------------------

TEST_F(SimDeviceTest, DirectoryGivesDotEntriesFirstThenEachNameOnceThenNull) {
    MakeDeviceFolder("/d/sub");
    PutDeviceFile("/d/a.txt", Pattern(1));
    PutDeviceFile("/d/b.txt", Pattern(1));
    auto names = List("/d");
    ASSERT_TRUE(names.has_value());
    // Has to stop the test if it fails, because the lines below take the first two names and start
    // an iterator after them.
    ASSERT_GE(names->size(), 2u);
    EXPECT_EQ((*names)[0], ".");
    EXPECT_EQ((*names)[1], "..");
    std::vector<std::string> rest(names->begin() + 2, names->end());
    // Only the two dot entries have a fixed place. The order of the rest is up to the host, so
    // they are sorted before the comparison.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"a.txt", "b.txt", "sub"}));
    EXPECT_EQ(List("/d/sub"), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(List("/d/a.txt"), std::nullopt);
    EXPECT_EQ(List("/missing"), std::nullopt);
    ExpectNothingLeftOpen();
}

// Device names are UTF-8 on every host, both when listed and when opened.
TEST_F(SimDeviceTest, NonAsciiNamesAreUtf8BothWays) {
    MakeDeviceFolder("/d");
    // A path built from char8_t text is read as UTF-8 on every host, whereas one built from plain
    // char on Windows would go through the local code page. `bytes` holds the same bytes as plain
    // char, the form in which the entry points take and give names.
    const std::u8string name = u8"Caf\u00e9 \u65e5\u672c.txt";
    const std::string bytes(name.begin(), name.end());
    // The stream is a temporary and closes at the end of this statement, so the five bytes are on
    // disk before the device is asked.
    std::ofstream(std::filesystem::path(DevicePathOnHost("/d")) / std::filesystem::path(name), std::ios::binary)
        << "hello";
    EXPECT_EQ(List("/d"), (std::vector<std::string>{".", "..", bytes}));
    afc_file_ref reference = 0;
    ASSERT_EQ(fileOpen(connection, ("/d/" + bytes).c_str(), 1, &reference), 0u);
    // The buffer is larger than the content, so the count has to come back as 5 and not as the 8
    // asked for.
    std::vector<std::uint8_t> got(8);
    std::uint32_t count = static_cast<std::uint32_t>(got.size());
    EXPECT_EQ(fileRead(connection, reference, got.data(), &count), 0u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(fileClose(connection, reference), 0u);
    afc_file_ref written = 0;
    // The other direction: the device creates the file from plain bytes, and the host then looks
    // for it through a UTF-8 path. A wrong conversion would leave a file under another name.
    ASSERT_EQ(fileOpen(connection, ("/d/new " + bytes).c_str(), 3, &written), 0u);
    EXPECT_EQ(fileClose(connection, written), 0u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(DevicePathOnHost("/d")) /
                                        std::filesystem::path(u8"new " + name)));
    ExpectNothingLeftOpen();
}

TEST_F(SimDeviceTest, ReadsPastTheEndKeepGivingNull) {
    MakeDeviceFolder("/d");
    afc_directory* directory = nullptr;
    ASSERT_EQ(directoryOpen(connection, "/d", &directory), 0u);
    char* name = nullptr;
    for (const char* expected : {".", ".."}) {
        ASSERT_EQ(directoryRead(connection, directory, &name), 0u);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, expected);
    }
    // A pointer that is not null before the call shows that the read really writes null at the end
    // and does not just leave the output alone. It is an array because the output parameter is a
    // pointer to char that is not const.
    static char stale[] = "stale";
    for (int i = 0; i < 3; ++i) {
        name = stale;
        // The end is no error: the status stays 0, and only the null name tells the caller to
        // stop.
        EXPECT_EQ(directoryRead(connection, directory, &name), 0u);
        EXPECT_EQ(name, nullptr);
    }
    EXPECT_EQ(directoryClose(connection, directory), 0u);
    // The pointer is used here only as a handle value; the second close has to be refused.
    EXPECT_NE(directoryClose(connection, directory), 0u) << "a directory closed twice";
    ExpectNothingLeftOpen();
}

// The names are read at the first read, not at open: what the directory holds
// then is what it gives, and what changes after that is not seen.
TEST_F(SimDeviceTest, TheSnapshotIsTakenAtTheFirstRead) {
    MakeDeviceFolder("/d");
    PutDeviceFile("/d/early", Pattern(1));
    afc_directory* directory = nullptr;
    ASSERT_EQ(directoryOpen(connection, "/d", &directory), 0u);
    PutDeviceFile("/d/before-read", Pattern(1));
    // One file is added and one removed between the open and the first read. A snapshot taken at
    // the open would give "early" and miss "before-read".
    fs::remove(HostPath(DevicePathOnHost("/d/early")));
    std::vector<std::string> names;
    char* name = nullptr;
    ASSERT_EQ(directoryRead(connection, directory, &name), 0u);
    ASSERT_NE(name, nullptr);
    names.emplace_back(name);
    // The first read has given only "." so far, so the remaining names are still to come. A
    // listing that read the folder step by step could still pick this file up.
    PutDeviceFile("/d/after-read", Pattern(1));
    while (directoryRead(connection, directory, &name) == 0 && name) names.emplace_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "before-read"}));
    EXPECT_EQ(directoryClose(connection, directory), 0u);
    ExpectNothingLeftOpen();
}

// A directory gone between the open and the first read fails that read; the
// close still releases it.
TEST_F(SimDeviceTest, ADirectoryGoneBeforeItsFirstReadFailsTheRead) {
    MakeDeviceFolder("/d/sub");
    afc_directory* directory = nullptr;
    ASSERT_EQ(directoryOpen(connection, "/d/sub", &directory), 0u);
    fs::remove(HostPath(DevicePathOnHost("/d/sub")));
    static char stale[] = "stale";
    // Not null beforehand, so the check below shows that a failing read clears the name as well
    // and leaves the caller no old pointer to use.
    char* name = stale;
    EXPECT_NE(directoryRead(connection, directory, &name), 0u);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(directoryClose(connection, directory), 0u);
    ExpectNothingLeftOpen();
}

// The device serves whatever folder has the root's path, also one made again.
TEST_F(SimDeviceTest, ARootFolderMadeAgainAtItsPathIsTheOneServed) {
    PutDeviceFile("/old.txt", Pattern(1));
    // Uses the root before it is replaced, both for a lookup and for a listing. Anything the
    // library kept from the old folder would then show up as a wrong answer afterwards.
    ASSERT_TRUE(FileInfo("/old.txt").has_value());
    ASSERT_EQ(List("/"), (std::vector<std::string>{".", "..", "old.txt"}));
    // The new folder has the same path but is a different folder to the host, so something held
    // open on the old one would not lead to the new file.
    fs::remove_all(HostPath(root.path()));
    fs::create_directory(HostPath(root.path()));
    PutDeviceFile("/new.txt", Pattern(2));
    EXPECT_FALSE(FileInfo("/old.txt").has_value());
    EXPECT_TRUE(FileInfo("/new.txt").has_value());
    EXPECT_EQ(List("/"), (std::vector<std::string>{".", "..", "new.txt"}));
    EXPECT_EQ(List("/new.txt"), std::nullopt);
    ExpectNothingLeftOpen();
}

TEST_F(SimDeviceTest, RawListingKeepsItsOrderAfterTheDotEntries) {
    MakeDeviceFolder("/d");
    // The raw names apply to every directory that opens, not to one path: "/d" is empty and the
    // root holds only "d", yet both give these three. None of them needs to exist.
    sim.SetRawListing({"zeta", "alpha", "mid"});
    EXPECT_EQ(List("/d"), (std::vector<std::string>{".", "..", "zeta", "alpha", "mid"}));
    EXPECT_EQ(List("/"), (std::vector<std::string>{".", "..", "zeta", "alpha", "mid"}));
    EXPECT_EQ(List("/missing"), std::nullopt) << "raw names do not make a missing directory open";
    // An empty raw listing takes away only the names after the dot entries; those two are still
    // given.
    sim.SetRawListing({});
    EXPECT_EQ(List("/d"), (std::vector<std::string>{".", ".."}));
    sim.RestoreListing();
    EXPECT_EQ(List("/d"), (std::vector<std::string>{".", ".."}));
    ExpectNothingLeftOpen();
}

TEST_F(SimDeviceTest, CreateAndRemove) {
    PutDeviceFile("/f.bin", Pattern(4));
    MakeDeviceFolder("/full/inner");
    MakeDeviceFolder("/empty");
    struct Case {
        const char* label;
        // Lambdas without a capture turn into plain function pointers, so the table can hold them;
        // the fixture is passed in as an argument.
        std::uint32_t (*run)(SimDeviceTest&);
        std::uint32_t status;
    };
    // The cases run in order and build on each other: "/new" exists for the second only because
    // the first made it, and "/f.bin" is missing for the second removal because the first took it
    // away. Moving a row can change the status it should get.
    const Case cases[] = {
        {"create new", [](SimDeviceTest& t) { return t.directoryCreate(t.connection, "/new"); }, 0},
        {"create existing", [](SimDeviceTest& t) { return t.directoryCreate(t.connection, "/new"); }, 16},
        {"create over a file", [](SimDeviceTest& t) { return t.directoryCreate(t.connection, "/f.bin"); }, 16},
        {"create without parent", [](SimDeviceTest& t) { return t.directoryCreate(t.connection, "/no/x"); }, 8},
        {"create the root", [](SimDeviceTest& t) { return t.directoryCreate(t.connection, "/"); }, 16},
        {"remove full directory", [](SimDeviceTest& t) { return t.removePath(t.connection, "/full"); }, 33},
        {"remove empty directory", [](SimDeviceTest& t) { return t.removePath(t.connection, "/empty"); }, 0},
        {"remove file", [](SimDeviceTest& t) { return t.removePath(t.connection, "/f.bin"); }, 0},
        {"remove missing", [](SimDeviceTest& t) { return t.removePath(t.connection, "/f.bin"); }, 8},
        {"remove the root", [](SimDeviceTest& t) { return t.removePath(t.connection, "/"); }, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.run(*this), c.status);
    }
    // What is left after all the cases: "/new" was created, "/empty" and "/f.bin" were removed,
    // and the refused removal of "/full" left its content in place.
    EXPECT_EQ(FolderNames(root.path()), (std::vector<std::string>{"full", "new"}));
    EXPECT_EQ(FolderNames(DevicePathOnHost("/full")), std::vector<std::string>{"inner"});
}

TEST_F(SimDeviceTest, RenameReplacesAnExistingFile) {
    // The two files differ in length and content. After the rename the target has to hold exactly
    // the five bytes of the source; writing over the old file without cutting it would leave two
    // of its seven bytes at the end.
    PutDeviceFile("/a.bin", Pattern(5, 1));
    PutDeviceFile("/b.bin", Pattern(7, 2));
    EXPECT_EQ(renamePath(connection, "/a.bin", "/b.bin"), 0u);
    EXPECT_FALSE(PathExists(DevicePathOnHost("/a.bin")));
    EXPECT_EQ(ReadBytes(DevicePathOnHost("/b.bin")), Pattern(5, 1));
    EXPECT_NE(renamePath(connection, "/a.bin", "/c.bin"), 0u) << "the source is gone";
    EXPECT_NE(renamePath(connection, "/b.bin", "/no/c.bin"), 0u) << "no parent";
    // The refused rename must not have lost or changed its source.
    EXPECT_EQ(ReadBytes(DevicePathOnHost("/b.bin")), Pattern(5, 1));
}

// ---- File references ---------------------------------------------------------

TEST_F(SimDeviceTest, FileModes) {
    PutDeviceFile("/f.bin", Pattern(100));
    MakeDeviceFolder("/d");
    struct Case {
        const char* path;
        std::uint64_t mode;
        bool opens;
    };
    // Modes 1 and 2 need an existing file, and 0 and 4 are no valid modes. Mode 3 could create a
    // file, but not in place of a directory and not below a parent that is missing.
    const Case cases[] = {
        {"/f.bin", 1, true},  {"/f.bin", 2, true},     {"/missing", 1, false}, {"/missing", 2, false},
        {"/f.bin", 0, false}, {"/f.bin", 4, false},    {"/d", 1, false},       {"/d", 3, false},
        {"/", 1, false},      {"/no/x.bin", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(c.mode));
        auto reference = OpenFile(c.path, c.mode);
        EXPECT_EQ(reference.has_value(), c.opens);
        if (reference) {
            EXPECT_EQ(fileClose(connection, *reference), 0u);
        }
    }
    // Mode 2 was refused on this name and must not have created it on the way.
    EXPECT_FALSE(PathExists(DevicePathOnHost("/missing")));
    EXPECT_EQ(ReadBytes(DevicePathOnHost("/f.bin")), Pattern(100)) << "a refused open changed the file";
    ExpectNothingLeftOpen();
}

TEST_F(SimDeviceTest, WriteModeCreatesAndTruncatesAndEachDirectionIsEnforced) {
    PutDeviceFile("/old.bin", Pattern(100));
    // The same steps run on a file with old content and on one that does not exist yet; from the
    // open onwards both have to behave alike.
    for (const char* path : {"/old.bin", "/new.bin"}) {
        SCOPED_TRACE(path);
        auto writer = OpenFile(path, 3);
        ASSERT_TRUE(writer.has_value());
        // Checked before anything is written, so the old 100 bytes have to be gone through the
        // open alone.
        EXPECT_EQ(ReadBytes(DevicePathOnHost(path)), std::vector<std::uint8_t>{}) << "not truncated at open";
        const auto bytes = Pattern(10, 5);
        // Two writes of 6 and 4 bytes show that the position moves on. If each write began at the
        // start, the file would hold 6 bytes and not 10.
        EXPECT_EQ(fileWrite(connection, *writer, bytes.data(), 6), 0u);
        EXPECT_EQ(fileWrite(connection, *writer, bytes.data() + 6, 4), 0u);
        std::uint8_t byte = 0;
        std::uint32_t count = 1;
        EXPECT_NE(fileRead(connection, *writer, &byte, &count), 0u) << "read through a write reference";
        EXPECT_EQ(fileClose(connection, *writer), 0u);
        EXPECT_EQ(ReadBytes(DevicePathOnHost(path)), bytes);

        auto reader = OpenFile(path, 1);
        ASSERT_TRUE(reader.has_value());
        EXPECT_NE(fileWrite(connection, *reader, bytes.data(), 1), 0u) << "write through a read reference";
        EXPECT_EQ(fileClose(connection, *reader), 0u);
        EXPECT_NE(fileClose(connection, *reader), 0u) << "a reference closed twice";
    }
    ExpectNothingLeftOpen();
}

TEST_F(SimDeviceTest, ReadsDeliverAtMostWhatWasAskedAndTheCap) {
    const auto data = Pattern(100, 3);
    PutDeviceFile("/f.bin", data);
    struct Case {
        std::uint32_t cap;
        std::uint32_t ask;
        std::vector<std::uint32_t> delivered;
    };
    // Each read delivers the smallest of the cap, the number asked for and the bytes left; a cap
    // of 0 sets no limit. With cap 30 and ask 100 the 100 bytes come as 30, 30, 30 and 10, and
    // with cap 1000 and ask 64 as 64 and 36. A last read of 0 marks the end.
    const Case cases[] = {
        {0, 100, {100, 0}},
        {0, 1000, {100, 0}},
        {0, 40, {40, 40, 20, 0}},
        {30, 100, {30, 30, 30, 10, 0}},
        {30, 20, {20, 20, 20, 20, 20, 0}},
        {1000, 64, {64, 36, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cap " + std::to_string(c.cap) + ", ask " + std::to_string(c.ask));
        sim.SetReadCap(c.cap);
        auto reference = OpenFile("/f.bin", 1);
        ASSERT_TRUE(reference.has_value());
        auto [delivered, bytes] = ReadToEnd(*reference, c.ask);
        EXPECT_EQ(delivered, c.delivered);
        // The pieces joined together have to equal the file, so a short read may neither skip nor
        // repeat bytes.
        EXPECT_EQ(bytes, data);
        EXPECT_EQ(fileClose(connection, *reference), 0u);
    }
    ExpectNothingLeftOpen();
}

TEST_F(SimDeviceTest, SeekMovesTheReadPosition) {
    const auto data = Pattern(100, 4);
    PutDeviceFile("/f.bin", data);
    auto reference = OpenFile("/f.bin", 1);
    ASSERT_TRUE(reference.has_value());
    // The offset is unsigned, so a negative one is passed as its 64-bit two's complement. All bits
    // set is -1, and 9 less is -10; in the same way 50 less gives -51.
    constexpr std::uint64_t kBack10 = ~std::uint64_t{0} - 9;  // -10 as the device takes it
    constexpr std::uint64_t kBack51 = ~std::uint64_t{0} - 50;
    struct Case {
        std::uint64_t offset;
        std::uint64_t origin;
        bool accepted;
        std::size_t nextRead;  // where reading goes on; a refused seek leaves it at 50
    };
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. From
    // position 50, +5 gives 55 and -51 would give -1, which is refused. Offset 200 is accepted
    // beyond the end of the 100 bytes, and the next read then delivers nothing, which the table
    // writes as 100.
    const Case cases[] = {
        {90, 0, true, 90},       {0, 0, true, 0},        {kBack10, 2, true, 90}, {0, 2, true, 100},
        {5, 1, true, 55},        {kBack10, 1, true, 40}, {200, 0, true, 100},    {kBack51, 1, false, 50},
        {kBack10, 0, false, 50}, {0, 3, false, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        // Puts each case at position 50 first, so that the relative seeks have a known base and no
        // case depends on where the one before stopped.
        ASSERT_EQ(fileSeek(connection, *reference, 50, 0), 0u);
        EXPECT_EQ(fileSeek(connection, *reference, c.offset, c.origin) == 0, c.accepted);
        auto [delivered, bytes] = ReadToEnd(*reference, 1000);
        // What is read up to the end shows the position: it has to be the tail of the data from
        // `nextRead` on, and nothing for 100.
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(c.nextRead), data.end()));
    }
    EXPECT_EQ(fileClose(connection, *reference), 0u);
    ExpectNothingLeftOpen();
}

// ---- Fault knobs ---------------------------------------------------------------

TEST_F(SimDeviceTest, EntryFaultsHitTheChosenCalls) {
    MakeDeviceFolder("/d");
    struct Case {
        const char* label;
        std::uint32_t nth;
        bool sticky;
        std::vector<bool> fails;  // for five calls in a row
    };
    const Case cases[] = {
        {"second only", 2, false, {false, true, false, false, false}},
        {"third and after", 3, true, {false, false, true, true, true}},
        {"every call", 0, false, {true, true, true, true, true}},
        {"first only", 1, false, {true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Counting starts at this call, not at the start of the test, so each case sees its own
        // first call. A number of 0 selects every call, and a sticky fault goes on from the chosen
        // call instead of hitting it once.
        sim.FailEntry("AFCFileInfoOpen", c.nth, 42, c.sticky);
        std::vector<bool> fails;
        for (int i = 0; i < 5; ++i) {
            afc_dictionary* info = nullptr;
            std::uint32_t status = fileInfoOpen(connection, "/d", &info);
            fails.push_back(status != 0);
            if (status == 0) {
                // Only a successful open gives a dictionary to close; a failed one must leave none
                // behind, which the check at the end of the test confirms.
                keyValueClose(info);
            } else {
                EXPECT_EQ(status, 42u) << "the status set is passed back";
            }
        }
        EXPECT_EQ(fails, c.fails);
        // Takes the fault away so that it cannot reach into the next case.
        sim.ClearFaults();
    }
    ExpectNothingLeftOpen();
}

TEST_F(SimDeviceTest, AnyCallFaultCountsEveryEntryPoint) {
    PutDeviceFile("/f.bin", Pattern(4));
    // The entry points are called directly from here on, because ReadAll() makes several calls of
    // its own and would blur the count. The fault strikes once: the third call fails, the fourth
    // works again.
    sim.FailAnyCall(3);
    afc_dictionary* info = nullptr;
    ASSERT_EQ(fileInfoOpen(connection, "/f.bin", &info), 0u);  // call 1
    char* key = nullptr;
    char* value = nullptr;
    EXPECT_EQ(keyValueRead(info, &key, &value), 0u);  // call 2
    EXPECT_NE(keyValueRead(info, &key, &value), 0u);  // call 3 fails
    EXPECT_EQ(keyValueRead(info, &key, &value), 0u);  // call 4
    EXPECT_EQ(keyValueClose(info), 0u);
    ExpectNothingLeftOpen();
}

// A failing call does nothing else; a failing close still releases its handle.
TEST_F(SimDeviceTest, FailedCallsChangeNothingButClosesRelease) {
    PutDeviceFile("/f.bin", Pattern(4));
    struct Case {
        const char* entry;
        std::uint32_t (*run)(SimDeviceTest&);
    };
    const Case cases[] = {
        {"AFCDirectoryCreate", [](SimDeviceTest& t) { return t.directoryCreate(t.connection, "/new"); }},
        {"AFCRemovePath", [](SimDeviceTest& t) { return t.removePath(t.connection, "/f.bin"); }},
        {"AFCRenamePath", [](SimDeviceTest& t) { return t.renamePath(t.connection, "/f.bin", "/g.bin"); }},
        {"AFCFileRefOpen",
         [](SimDeviceTest& t) {
             afc_file_ref reference = 0;
             // Mode 3 would empty the file if the call did its work before failing; comparing the
             // four bytes afterwards shows that.
             return t.fileOpen(t.connection, "/f.bin", 3, &reference);
         }},
    };
    // No case has to be undone: each failing call leaves "/f.bin" as it was, so the next one
    // starts from the same state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        sim.FailEntry(c.entry, 1);
        EXPECT_NE(c.run(*this), 0u);
        EXPECT_EQ(FolderNames(root.path()), std::vector<std::string>{"f.bin"});
        EXPECT_EQ(ReadBytes(DevicePathOnHost("/f.bin")), Pattern(4));
    }
    sim.ClearFaults();

    auto reference = OpenFile("/f.bin", 1);
    ASSERT_TRUE(reference.has_value());
    MakeDeviceFolder("/d");
    afc_directory* directory = nullptr;
    ASSERT_EQ(directoryOpen(connection, "/d", &directory), 0u);
    afc_dictionary* info = nullptr;
    ASSERT_EQ(fileInfoOpen(connection, "/f.bin", &info), 0u);
    // One handle of each kind is open now: a file, a directory and a dictionary. Each is then
    // closed by a call that is made to fail.
    EXPECT_EQ(sim.OpenHandles(), 3u);
    for (const char* entry : {"AFCFileRefClose", "AFCDirectoryClose", "AFCKeyValueClose"}) sim.FailEntry(entry, 1);
    EXPECT_NE(fileClose(connection, *reference), 0u);
    EXPECT_NE(directoryClose(connection, directory), 0u);
    EXPECT_NE(keyValueClose(info), 0u);
    ExpectNothingLeftOpen();
}

// As the vendor's run-loop thread, the notification thread lives on after
// its callback has returned; it would end moments after if it did not.
TEST_F(SimDeviceTest, NotificationThreadOutlivesItsCallback) {
    auto subscribe = sim.Entry<AMDeviceNotificationSubscribeFn>("AMDeviceNotificationSubscribe");
    am_device_notification* subscription = nullptr;
    ASSERT_EQ(subscribe(&WatchThreadEnd, 0, 0, 0, &subscription), 0u);
    for (int i = 0; i < 2000 && !g_watchedCallbackReturned.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Without a callback that has run there would be no watch object, and the count of zero below
    // would prove nothing.
    ASSERT_TRUE(g_watchedCallbackReturned.load());
    // Gives the thread up to 60 times 5 ms, about 300 ms, to end after its callback. The loop
    // stops early if the thread does end, and the check below then fails.
    for (int i = 0; i < 60 && g_notificationThreadsEnded.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_notificationThreadsEnded.load(), 0);
}

TEST_F(SimDeviceTest, PairingAndStepKnobsFailTheSteps) {
    auto isPaired = sim.Entry<AMDeviceIsPairedFn>("AMDeviceIsPaired");
    auto validate = sim.Entry<AMDeviceValidatePairingFn>("AMDeviceValidatePairing");
    auto startSession = sim.Entry<AMDeviceStartSessionFn>("AMDeviceStartSession");
    // AMDeviceIsPaired answers 1 for yes and 0 for no, while the other two return a status in
    // which 0 is success. The good answers are taken first, so that the later failures can be laid
    // to the knobs.
    EXPECT_EQ(isPaired(device), 1);
    EXPECT_EQ(validate(device), 0u);
    EXPECT_EQ(startSession(device), 0u);
    sim.SetPaired(false);
    sim.FailStep(VelkaroSimValidatePairing, true);
    sim.FailStep(VelkaroSimStartSession, true);
    EXPECT_EQ(isPaired(device), 0);
    EXPECT_NE(validate(device), 0u);
    EXPECT_NE(startSession(device), 0u);
    sim.FailStep(VelkaroSimStartService, true);
    EXPECT_EQ(OpenConnection(), nullptr);
    // OpenConnection() starts the service before it opens the connection, so the first knob has to
    // be off again for the second step to be reached and fail by itself.
    sim.FailStep(VelkaroSimStartService, false);
    sim.FailStep(VelkaroSimConnectionOpen, true);
    EXPECT_EQ(OpenConnection(), nullptr);
    // The pairing state and each failing step go back to normal together. The connection opened
    // afterwards is separate from the one in the fixture, so the test closes it itself.
    sim.Reset();
    EXPECT_EQ(isPaired(device), 1);
    afc_connection* again = OpenConnection();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(connectionClose(again), 0u);
}

// ---- Call log and counters -------------------------------------------------------

TEST_F(SimDeviceTest, CallLogRecordsEachCallWithItsArguments) {
    PutDeviceFile("/f.bin", Pattern(100));
    // A cap of 30 under a request for 50 makes the size asked for and the size delivered differ,
    // so the log cannot pass by holding the same number in both fields.
    sim.SetReadCap(30);
    auto reference = OpenFile("/f.bin", 2);
    ASSERT_TRUE(reference.has_value());
    std::vector<std::uint8_t> buffer(50);
    std::uint32_t count = 50;
    ASSERT_EQ(fileRead(connection, *reference, buffer.data(), &count), 0u);
    ASSERT_EQ(fileClose(connection, *reference), 0u);
    EXPECT_NE(removePath(connection, "/missing"), 0u);

    auto calls = sim.Calls();
    // Exactly the open, the read, the close and the refused removal. Has to stop the test on a
    // mismatch, because the lines below index all four.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_STREQ(calls[0].entry, "AFCFileRefOpen");
    EXPECT_STREQ(calls[0].path, "/f.bin");
    EXPECT_EQ(calls[0].size, 2u) << "the mode";
    EXPECT_EQ(calls[0].handle, *reference);
    EXPECT_EQ(calls[0].result, 0u);
    EXPECT_STREQ(calls[1].entry, "AFCFileRefRead");
    EXPECT_EQ(calls[1].handle, *reference);
    EXPECT_EQ(calls[1].size, 50u);
    EXPECT_EQ(calls[1].delivered, 30u);
    EXPECT_STREQ(calls[2].entry, "AFCFileRefClose");
    EXPECT_EQ(calls[2].handle, *reference);
    EXPECT_STREQ(calls[3].entry, "AFCRemovePath");
    EXPECT_STREQ(calls[3].path, "/missing");
    EXPECT_NE(calls[3].result, 0u);

    EXPECT_EQ(sim.CallCount(), 4u);
    EXPECT_EQ(sim.CallCount("AFCFileRefRead"), 1u);
    EXPECT_EQ(sim.CallCount("AFCDirectoryOpen"), 0u);
    EXPECT_EQ(sim.CallsOf("AFCRemovePath").size(), 1u);

    sim.SetLogging(false);
    // The listing makes several calls of its own. With logging off they leave the four recorded
    // entries alone but still raise the counters.
    EXPECT_EQ(List("/"), (std::vector<std::string>{".", "..", "f.bin"}));
    EXPECT_EQ(sim.Calls().size(), 4u) << "logged with logging off";
    EXPECT_EQ(sim.CallCount("AFCDirectoryOpen"), 1u) << "counters keep counting";
    sim.SetLogging(true);

    sim.ClearLog();
    EXPECT_EQ(sim.Calls().size(), 0u);
    EXPECT_EQ(sim.CallCount(), 0u);
}

TEST_F(SimDeviceTest, OpenHandlesAreCountedByKind) {
    PutDeviceFile("/f.bin", Pattern(4));
    auto reference = OpenFile("/f.bin", 1);
    afc_directory* directory = nullptr;
    ASSERT_EQ(directoryOpen(connection, "/", &directory), 0u);
    afc_dictionary* info = nullptr;
    ASSERT_EQ(fileInfoOpen(connection, "/f.bin", &info), 0u);
    afc_dictionary* deviceInfo = nullptr;
    ASSERT_EQ(deviceInfoOpen(connection, &deviceInfo), 0u);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(sim.OpenHandles(VelkaroSimFileHandle), 1u);
    EXPECT_EQ(sim.OpenHandles(VelkaroSimDirectoryHandle), 1u);
    // Information about a file and about the device both come as dictionaries and are counted as
    // one kind, so this is 2 and the total is 4.
    EXPECT_EQ(sim.OpenHandles(VelkaroSimDictionaryHandle), 2u);
    EXPECT_EQ(sim.OpenHandles(), 4u);
    sim.Reset();
    EXPECT_EQ(sim.OpenHandles(), 4u) << "a reset does not close handles";
    EXPECT_EQ(keyValueClose(info), 0u);
    EXPECT_EQ(keyValueClose(deviceInfo), 0u);
    EXPECT_EQ(directoryClose(connection, directory), 0u);
    EXPECT_EQ(fileClose(connection, *reference), 0u);
    ExpectNothingLeftOpen();
}

TEST_F(SimDeviceTest, UsesOfAClosedConnectionAreCountedAndRefused) {
    PutDeviceFile("/f.bin", Pattern(4));
    ASSERT_EQ(connectionClose(connection), 0u);
    // Empties the field so that TearDown does not close the connection again, and keeps the old
    // value for the calls below, which use it only as a handle that is no longer valid.
    afc_connection* closed = std::exchange(connection, nullptr);
    afc_directory* directory = nullptr;
    afc_dictionary* info = nullptr;
    afc_file_ref reference = 0;
    EXPECT_NE(directoryOpen(closed, "/", &directory), 0u);
    EXPECT_NE(fileInfoOpen(closed, "/f.bin", &info), 0u);
    EXPECT_NE(fileOpen(closed, "/f.bin", 1, &reference), 0u);
    EXPECT_NE(removePath(closed, "/f.bin"), 0u);
    // One for each of the four calls above: each use counts, whichever entry point it comes
    // through.
    EXPECT_EQ(sim.UsesAfterClose(), 4u);
    // Counted even when a fault knob would fail the call anyway.
    sim.FailEntry("AFCDirectoryCreate", 0);
    EXPECT_NE(directoryCreate(closed, "/x"), 0u);
    EXPECT_EQ(sim.UsesAfterClose(), 5u);
    // Closing the connection a second time is itself a use after the close, which brings the count
    // from 5 to 6.
    EXPECT_NE(connectionClose(closed), 0u);
    EXPECT_EQ(sim.UsesAfterClose(), 6u);
    EXPECT_TRUE(PathExists(DevicePathOnHost("/f.bin")));
    EXPECT_EQ(sim.OpenHandles(), 0u);
    sim.Reset();
    EXPECT_EQ(sim.UsesAfterClose(), 0u);
}

// A handle of one kind is never taken for another, nor a made-up one for any.
TEST_F(SimDeviceTest, ForeignAndMadeUpHandlesAreRefused) {
    PutDeviceFile("/f.bin", Pattern(4));
    afc_dictionary* info = nullptr;
    ASSERT_EQ(fileInfoOpen(connection, "/f.bin", &info), 0u);
    char* name = nullptr;
    // The cast passes the value of a live dictionary handle where a directory is expected. The
    // library has to check what kind a handle is, not only whether it knows the pointer.
    EXPECT_NE(directoryRead(connection, reinterpret_cast<afc_directory*>(info), &name), 0u);
    EXPECT_NE(directoryClose(connection, reinterpret_cast<afc_directory*>(info)), 0u);
    // The refused close must not have released the dictionary under the wrong kind; the proper
    // close that follows still has to succeed.
    EXPECT_EQ(sim.OpenHandles(VelkaroSimDictionaryHandle), 1u);
    EXPECT_EQ(keyValueClose(info), 0u);
    char* key = nullptr;
    char* value = nullptr;
    EXPECT_NE(keyValueRead(info, &key, &value), 0u) << "read after close";
    std::uint32_t count = 4;
    std::uint8_t buffer[4] = {};
    EXPECT_NE(fileRead(connection, 12345, buffer, &count), 0u);
    // The output pointer is null because the call has to refuse the connection before it has
    // anything to give back.
    EXPECT_NE(directoryOpen(reinterpret_cast<afc_connection*>(info), "/", nullptr), 0u);
    ExpectNothingLeftOpen();
}

}  // namespace
}  // namespace velkaro_test

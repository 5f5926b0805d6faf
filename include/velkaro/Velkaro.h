// Velkaro: the file system of an attached iPhone or iPod, through the vendor's
// mobile-device library loaded at run time.
//
// A host constructs CVelkaro, adds a device-connected listener, calls
// LoadLibraries and StartDeviceNotification, and works with the device once
// the listener has heard `true`. CloseDown ends the session. The session
// (library, connection, device, device-connected listeners) is shared by every
// instance in the process; the cancel flag and progress listeners are per instance.
//
// Texts are 8-bit strings, each in the encoding of the side that it names.
// Device paths and names are UTF-8 and pass to the device unchanged. Local
// paths are in the process's code page: on Windows the ANSI code page, which
// is UTF-8 when the executable's manifest declares it (recommended: an
// application manifest with <activeCodePage>UTF-8</activeCodePage>, Windows 10
// 1903 and later); elsewhere the bytes that the file system keeps. Where a
// name crosses sides (GetFile and PutFile with a copy descriptor) it is
// converted; a name that the other side cannot spell is refused, never
// mangled. Local paths reach Windows as wide strings. Device paths use "/";
// local paths use "\\" on Windows and "/" elsewhere.
//
// A failed operation returns false, 0 or nothing; LastFailure then tells why,
// on the same instance and thread. The library writes a few failure lines to
// standard output unless a sink is set (SetFailureLineSink); a trace hook
// (SetDeviceCallTraceHook), off by default, sees every device call.
//
// Threads. Every call runs on the thread that makes it. Once the library is
// loaded, calls may run at the same time on several threads, through one
// instance or several; they share the one device connection, and CloseDown
// waits for those running on other threads (see CloseDown). LoadLibraries is the exception: it rewrites the
// process-wide entry-point table that every other call reads, so it runs
// before them, never beside them.
// Two kinds of event exist, and only these calls raise them:
//   - the device-connected event: after StartDeviceNotification, on a thread
//     of the device library, never the caller's, possibly while other calls
//     run (see StartDeviceNotification);
//   - copy progress: during GetFile and PutFileWithProgress, on the thread
//     that called them, before they return.
// No other call raises an event. Listeners of one event run one after the
// other in the order they were added.
//
// Listeners that throw. A device-connected listener's exception is caught
// and dropped: the listeners after it still hear the event, and the device
// is served as if the listener had returned. A progress listener's
// exception ends the transfer as a failure: the call returns false, the
// destination stays as it was, no temporary file is left and no device
// handle stays open; GetFile also writes the exception's description to
// standard output. Listeners after it do not hear that event. Neither kind
// of exception reaches the device library or ends the process.
//
// Standard output. The library writes one line there, with a line end, in
// two cases only, and to the host's sink instead when one is set
// (SetFailureLineSink): GetFile caught an exception (a progress listener's
// included), and GetDeviceInfo met a capacity that does not parse. The
// device library itself may write wherever it likes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct am_device_notification_callback_info;

namespace Velkaro {

// A registry value that is not text, where the library's path was expected.
class InvalidConversion : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A listener with identity: copies compare equal, so the handler that was
// added is the one that remove takes away.
template <typename... Args>
class EventHandler {
public:
    template <typename F>
    EventHandler(F&& callback)  // NOLINT(google-explicit-constructor): lambdas convert
        : fn_(std::make_shared<std::function<void(Args...)>>(std::forward<F>(callback))) {}

    void operator()(Args... args) const { (*fn_)(args...); }
    friend bool operator==(const EventHandler& a, const EventHandler& b) { return a.fn_ == b.fn_; }

private:
    std::shared_ptr<std::function<void(Args...)>> fn_;
};

// Listeners run in the order of registration, from a copy of the list taken
// under its lock, so a listener may add or remove listeners.
template <typename Handler>
class ListenerList {
public:
    void Add(const Handler& handler) {
        std::lock_guard lock(mutex_);
        handlers_.push_back(handler);
    }
    // Removes the most recently added copy of `handler`; absent ones are ignored.
    void Remove(const Handler& handler) {
        std::lock_guard lock(mutex_);
        for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
            if (*it == handler) {
                handlers_.erase(std::next(it).base());
                return;
            }
        }
    }
    template <typename... Args>
    void Raise(Args... args) const {
        for (const auto& handler : Snapshot()) handler(args...);
    }
    std::vector<Handler> Snapshot() const {
        std::lock_guard lock(mutex_);
        return handlers_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Handler> handlers_;
};

using DeviceConnectedEventHandler = EventHandler<bool /*servicesStarted*/>;

// Progress of a download or of PutFileWithProgress. `maximum` is the file's
// size and `current` the bytes written so far. For a file of 4 GiB or more
// both are shifted right by the same number of bits, the fewest that make
// `maximum` fit in 32 bits.
using CopyProgressIndicationEventHandler = EventHandler<std::uint32_t /*maximum*/, std::uint32_t /*current*/>;

// Where a copied file comes from.
enum SourceLocation : std::int32_t {
    SourceLocal = 0,   // the computer; the name is cut at the local separator
    SourceDevice = 1,  // the device; the name is cut at "/"
};

// One file to copy: its source path, the directory receiving it, and the name
// cut from the source path (absent when the path has no separator).
class FileCopyInfo {
public:
    // Throws std::invalid_argument when `sourceLocation` is neither 0 nor 1.
    FileCopyInfo(std::string source, std::string destinationDirectory, std::int32_t sourceLocation);

    const std::optional<std::string>& FileName() const { return _fileName; }
    std::int32_t Source() const { return _sourceLocation; }

    std::string FullSourcePath;
    std::string DestinationDirectory;

private:
    std::optional<std::string> _fileName;
    std::int32_t _sourceLocation;
};

// A device text (a UTF-8 name or path) in the local code page; absent when
// it is not UTF-8 or the code page cannot hold it (on Windows without the
// UTF-8 code page: "日本.txt" in code page 1252).
std::optional<std::string> LocalTextFromDevice(const std::string& deviceText);
// A local text as the device spells it (UTF-8); absent when it is not valid
// in the local code page.
std::optional<std::string> DeviceTextFromLocal(const std::string& localText);
// True when the device name `deviceName` (UTF-8) may become one local file
// name here: not empty, "." or "..", no "/" or control character, and on
// Windows no \\ < > : " | ? *, no trailing dot or blank, and no device name
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9, COM and LPT
// with a superscript 1, 2 or 3; any case, with or without an extension).
bool IsSafeLocalFileName(const std::string& deviceName);

// One file of a batch download: a device file and the local path receiving
// it, with what a listing already told of the device file, so that it is not
// asked again.
struct FileDownload {
    std::string source;       // device path
    std::string destination;  // local path
    // The size the file must have; absent: asked of the device, which then
    // also gives the modification time.
    std::optional<std::uint64_t> size = std::nullopt;
    // Given to the local file; nanoseconds since 1970.
    std::optional<std::int64_t> modifiedNanos = std::nullopt;
};

// What a batch download did with one of its files.
enum class DownloadResult : std::int32_t {
    Done = 0,       // the destination holds the whole file
    Failed = 1,     // the destination is as it was
    Cancelled = 2,  // the batch was cancelled before this file was in place; the destination is as it was
};

// What kind of device is attached and how large and full its storage is.
struct SDeviceInfo {
    std::optional<std::string> deviceName;  // "iPhone" or "iPod"; absent without a model
    std::uint64_t DiskSize = 0;
    std::uint64_t FreeDiskSpace = 0;
};

// Bounds on one answer of the device, far above what a real device sends. A
// device that sends more (a listing or a dictionary that never ends) is
// broken or hostile: the operation reading it stops there and fails. Each
// bound is what may arrive; one more fails.
//
// Pairs in one information dictionary (file or device information).
inline constexpr std::size_t kMaxDictionaryPairs = 4096;
// Names in one directory, "." and ".." included.
inline constexpr std::size_t kMaxListingEntries = std::size_t{1} << 24;
// Bytes of those names together.
inline constexpr std::uint64_t kMaxListingNameBytes = std::uint64_t{1} << 31;

// What a device path is, from its st_ifmt.
enum class EntryKind : std::int32_t {
    File = 0,          // S_IFREG
    Directory = 1,     // S_IFDIR
    SymbolicLink = 2,  // S_IFLNK
    Other = 3,         // a device node, a pipe, a socket, or a format not known here
};

// What the device tells of one path. Times are nanoseconds since 1970 (UTC);
// a time, a count or the target is absent or 0 when the device did not give
// it in a form that parses.
struct SFileInfo {
    EntryKind Kind = EntryKind::Other;
    std::uint64_t Size = 0;                        // st_size
    std::optional<std::int64_t> ModificationTime;  // st_mtime
    std::optional<std::int64_t> BirthTime;         // st_birthtime
    std::uint64_t LinkCount = 0;                   // st_nlink
    std::uint64_t Blocks = 0;                      // st_blocks
    std::optional<std::string> LinkTarget;         // LinkTarget, where the device gives one

    friend bool operator==(const SFileInfo&, const SFileInfo&) = default;
};

// One name in a directory with what the device tells of it.
struct SDirectoryEntry {
    std::string Name;
    SFileInfo Info;
};

// A path that a step of the library's discovery tried.
struct SPathProbe {
    std::string Path;  // "" when the step had nothing to try
    bool Exists = false;
};

// What finding and loading the device library saw, one step at a time, for a
// host to show when the library cannot be used (`velkaro doctor` prints
// Lines()). Outside Windows the Program Files folder and the registry are the
// stand-ins (VELKARO_PROGRAM_FILES, VELKARO_REGISTRY).
struct SDiscoveryReport {
    static constexpr std::size_t kEntryPointCount = 26;
    enum class RegistryState { NotRead, Absent, NotText, Text };

    // False when the host named the library itself: the search was skipped.
    bool Searched = true;
    std::string ProgramFilesFolder;  // "" when the system has none
    std::string ProgramFilesSource;
    SPathProbe DefaultPath;
    // The registry value naming the library, read only when the default path
    // has no file. Absent covers a missing key and a missing value alike.
    std::string RegistrySource;
    RegistryState Registry = RegistryState::NotRead;
    SPathProbe RegistryPath;  // the value, when it is text
    // Where later installers put the library (the folder without "bin"),
    // tried only when the two steps above found no file.
    std::vector<SPathProbe> LaterInstallerPaths;
    std::string ChosenPath;  // "" when no file was found

    // The vendor's support folder, searched for the library's dependencies.
    std::string SupportFolder;
    std::string SupportFolderSource;
    bool CoreFoundationFound = false;

    // Why the chosen file was neither read nor loaded: it is not a regular
    // file (a pipe, say), or a device session is open; "" when it was tried.
    std::string NotTried;

    std::string LibraryMachine;  // from the file's header
    std::string ProcessMachine;
    bool MachineMatches = false;

    bool Loaded = false;
    std::uint32_t LoadError = 0;  // the system's error number; 0 where it gives none
    std::string LoadErrorText;

    std::size_t EntryPointsFound = 0;
    std::vector<std::string> MissingEntryPoints;  // in lookup order
    bool ServiceNameMade = false;

    // Loaded with every entry point.
    bool Ready() const { return Loaded && EntryPointsFound == kEntryPointCount; }
    // One line a step, in the order above.
    std::vector<std::string> Lines() const;
    // The first step that failed, in words; "" when Ready().
    std::string Problem() const;
};

// An in-memory byte stream. Writing stores at the position, advances it and
// extends the length as needed. Setting the capacity below the length cuts the
// content to the new capacity and moves a position past it to the new end.
class MemoryStream {
public:
    enum class Origin { Begin, Current, End };

    std::size_t Capacity() const { return capacity_; }
    void SetCapacity(std::size_t capacity);
    std::size_t Length() const { return data_.size(); }
    std::size_t Position() const { return position_; }

    void Write(const void* data, std::size_t count);
    // Bytes copied into `out`, at most `count`; 0 at the end.
    std::size_t Read(void* out, std::size_t count);
    // Throws std::out_of_range for a position before the start.
    std::size_t Seek(std::int64_t offset, Origin origin = Origin::Begin);

    const std::vector<std::uint8_t>& Data() const { return data_; }

private:
    friend class CVelkaro;  // GetFileStream reads into the storage in place

    std::vector<std::uint8_t> data_;
    std::size_t capacity_ = 0;
    std::size_t position_ = 0;
};

// Why an operation failed. Device statuses that say something known map to a
// reason of their own (8 NotFound, 9 NotADirectory or IsADirectory by the
// call, 10 PermissionDenied, 11 NoDevice, 16 Exists, 18 DiskFull, 33
// NotEmpty); any other non-zero status is DeviceStatus. A local file that
// cannot be created, written or moved gives the system's error: its known
// kinds map to the same reasons (access denied, read-only: PermissionDenied;
// no space, a file-size limit: DiskFull; ...), the rest are LocalSystemError.
enum class FailureReason : std::int32_t {
    LibraryNotLoaded,   // no device library loaded, or it cannot be found or loaded
    EntryPointMissing,  // the loaded library lacks an entry point the operation needs
    NoDevice,           // no device is up (none reported, or closed down)
    NotPaired,          // the device is not paired with this computer
    SessionFailed,      // the device's session did not start
    ServiceFailed,      // the device's file service did not start or open
    NotFound,
    NotADirectory,
    IsADirectory,
    Exists,
    NotEmpty,
    PermissionDenied,
    DiskFull,
    DeviceStatus,      // another non-zero status of the device library
    LocalSystemError,  // another local system error
    Cancelled,         // CancelFileOperation stopped a GetFile
    UnsafeName,        // a name that is not a safe local (or device) file name
    SizeMismatch,      // a file's data ended before its reported size or went on past it
    BoundReached,      // an answer past a bound (kMaxDictionaryPairs, ...), or a size past 4 GiB in 32 bits
    OutOfMemory,
    Unspecified,  // an operation failed without a cause it could name
};

// One failure: why, where, and what the device or the system said.
struct SFailure {
    FailureReason Reason = FailureReason::Unspecified;
    std::string Operation;   // the member that failed, "GetFile"
    std::string Path;        // the device or local path it concerns; may be ""
    bool Local = false;      // the path and the error are the computer's, not the device's
    std::string EntryPoint;  // the device call whose status decided, or ""
    std::uint32_t DeviceStatus = 0;
    std::int64_t SystemError = 0;  // errno, or GetLastError on Windows, for a local failure
    std::string SystemMessage;     // the system's text for it, or another detail

    // One line a person can read: "GetFile /a.jpg: no such file or directory
    // (AFCFileRefOpen status 8)". Control characters in paths are escaped.
    std::string Text() const;
};

// A short phrase for a reason: "permission denied", "not paired: unlock the
// device and tap Trust".
std::string_view FailureReasonText(FailureReason reason);

// Where the library's failure lines go (the few failures that are written
// out, not only returned: a failed download, an unparsable capacity). Without
// a sink they go to standard output. The sink runs on the thread of the
// failing operation, possibly on several threads at once; the line has no
// line end. It must not throw: an exception from it is caught and the line
// is lost. It must not call into Velkaro.
using FailureLineSink = std::function<void(std::string_view line)>;

// Sees every call into the device library (operations, bring-up and
// close-down) after it returns: the entry point's name and its result as an
// unsigned status (AMDeviceIsPaired: 1 means paired). It runs on the calling
// thread: a host thread for operations, the device library's notification
// thread for the bring-up; calls from several threads overlap. It must not
// throw: an exception from it is caught and dropped, and the call's result
// stands. It must not call into Velkaro.
using DeviceCallTraceHook = std::function<void(std::string_view entryPoint, std::uint32_t status)>;

namespace detail {
// The last failure of each thread for one instance: written only on failure,
// read by LastFailure. Keeps the most recent threads when many fail.
class FailureLog {
public:
    void Put(SFailure failure);
    std::optional<SFailure> Get() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::thread::id, SFailure>> byThread_;
};
// Why the files of one batch download failed, gathered from its threads.
class BatchFailures;
}  // namespace detail

class CVelkaro {
public:
    CVelkaro() = default;
    CVelkaro(const CVelkaro&) = delete;
    CVelkaro& operator=(const CVelkaro&) = delete;

    // --- Binding -----------------------------------------------------------
    // Finds the device library (default path under Program Files, else the
    // registry value, else either of them without its "bin" folder), loads
    // it and fills the entry-point table.
    // Throws InvalidConversion when the registry value is not text.
    bool LoadLibraries();
    // Loads the device library from `libraryPath`, skipping discovery.
    bool LoadLibraries(const std::string& libraryPath);
    // Either way the libraries that the device library imports are searched
    // for in its own folder and in the vendor's support folder (registry value
    // "InstallDir" under HKEY_LOCAL_MACHINE\SOFTWARE\Apple Inc.\Apple
    // Application Support, else Common Files\Apple\Apple Application Support
    // under Program Files), never by changing PATH or the current folder.
    //
    // Either way a path that is not a regular file (links followed) is
    // refused before it is read or loaded. Loading is refused, false with
    // nothing read, while a device is being brought up or its session is open
    // (until a close-down succeeds: the connection belongs to the library that
    // made it), while an operation runs on any thread, and inside one (from a
    // listener). A load that fails leaves everything as it was: the
    // library loaded before stays in use and LibraryPath() keeps its path.
    // Libraries loaded before are not unloaded.

    // LoadLibraries with an account of every step; also tries to make the
    // service name. A registry value that is not text is reported, not thrown,
    // and so is a refusal (NotTried): the search still runs, nothing loads.
    SDiscoveryReport DiagnoseLoadLibraries();
    SDiscoveryReport DiagnoseLoadLibraries(const std::string& libraryPath);
    // The library this instance last loaded; "" before its first success.
    const std::string& LibraryPath() const { return _dllPath; }

    // --- Session -----------------------------------------------------------
    // Subscribes to device notifications; true when the device library took
    // the subscription. Every notification it sends then (whatever it
    // reports) brings the reported device up and raises the device-connected
    // event on the device library's thread: `true` once the device's file
    // service is open, else `false`. The event may therefore come more than
    // once: for each later notification, and for each further call of
    // StartDeviceNotification, which subscribes again. The callback keeps
    // the notification thread until a close-down succeeds, so a device
    // library that sends all its notifications on one thread sends no other
    // until then. When no device is attached, no event comes, however long
    // the host waits: the library sets no time limit, so a host waits with
    // its own, and until a device is up every device operation fails without
    // calling the device library.
    // One device is served at a time, by every instance: the last one whose
    // file service opened. Its connection replaces the earlier device's,
    // which is not closed; a later device that is paired but whose service
    // does not open becomes the one that CloseDown stops, while operations
    // keep the earlier connection.
    bool StartDeviceNotification();
    // Closes the connection, stops the session and disconnects the device.
    // True when there is no device or when this call completed those steps.
    // False when a step fails: the next call continues from that step, and
    // the device library's notification thread is held until a close-down
    // succeeds. False, calling nothing, for a device held without a service
    // and after a close-down that succeeded (until a device is reported anew).
    //
    // Waits for operations running on other threads. It never waits for its
    // own thread: called inside an operation (from a progress listener, of
    // any instance), it asks the operations of that thread to stop, returns
    // false and closes nothing; call it again once they have returned. A
    // download so stopped ends before its next chunk and returns false. From
    // a device-connected listener it works as on any other thread.
    bool CloseDown();

    // Listeners of the device-connected event, shared by every instance. A
    // listener may call any member, CloseDown included; one that throws is
    // dropped for that event (see the top of this file).
    static void add_OnDeviceConnectedEvent(const DeviceConnectedEventHandler& handler);
    static void remove_OnDeviceConnectedEvent(const DeviceConnectedEventHandler& handler);

    // --- Device file system ------------------------------------------------
    bool IsDirectory(const std::string& path);
    // True for a file or a directory.
    bool FileExists(const std::string& filePath);
    // Size in bytes; 0 for an empty file, a failure, or a size of 4 GiB or more.
    std::uint32_t GetFileSize(const std::string& deviceSource);
    // Size in bytes; absent when it cannot be read.
    std::optional<std::uint64_t> GetFileSize64(const std::string& deviceSource);
    // False when the directory exists already.
    bool CreateDirectory(const std::string& newDirPath);
    // Removes a file or an empty directory.
    bool Delete(const std::string& path);

    // Names in `dir`, in the device's order, with directories marked by a
    // trailing "*". `types`: 1 files only, 2 directories only, else all.
    // Absent when `dir` cannot be opened as a directory, when a read fails,
    // and past kMaxListingEntries or kMaxListingNameBytes.
    std::optional<std::vector<std::string>> GetDirectoryListing(std::string dir, std::int32_t types);

    // What the device tells of `devicePath`, from one information query.
    // Absent when the path is missing, or the device does not say what it is
    // (no st_ifmt, no st_size that parses) or fails while saying it.
    std::optional<SFileInfo> Stat(const std::string& devicePath);
    // The names in `dir` ("." and ".." left out), in the device's order, each
    // with its record: one information query per name. Names are as the
    // device gives them, with no marker, so a file "photo*" and a directory
    // "photo" stay apart. Absent when `dir` cannot be listed whole (as for
    // GetDirectoryListing, the bounds included) or a name's record cannot be
    // read.
    std::optional<std::vector<SDirectoryEntry>> GetDirectoryEntries(const std::string& dir);
    // The same entries handed to `each` one at a time as they are read, so
    // that a directory of any size costs the memory of one entry. `info` is
    // null for a name whose record cannot be read, and the listing goes on.
    // `each` returns false to stop there: that is still true. False when
    // `dir` cannot be listed, when a read fails midway (after the entries
    // handed over so far), past the bounds, and when a close-down is asked
    // for from `each` (see CloseDown). An exception from `each` reaches the
    // caller, the directory closed. `each` may call this instance.
    using DirectoryEntryVisitor = std::function<bool(const std::string& name, const SFileInfo* info)>;
    bool ForEachDirectoryEntry(const std::string& dir, const DirectoryEntryVisitor& each);

    // Renames `from` to `to`; a file at `to` is replaced where the device's
    // rename does so. False when the device refuses, and when its library has
    // no AFCRenamePath (nothing is called then).
    bool Rename(const std::string& from, const std::string& to);

    // Absent when the device information cannot be opened or read whole.
    std::optional<SDeviceInfo> GetDeviceInfo();
    // The whole device-information dictionary, keys and values as the device
    // sends them and in its order (raw model such as "iPhone14,2",
    // FSTotalBytes, FSFreeBytes, FSBlockSize, ...). Absent when it cannot be
    // opened or read whole.
    std::optional<std::vector<std::pair<std::string, std::string>>> GetDeviceInfoDictionary();

    // --- Transfer ----------------------------------------------------------
    // Downloads the device file `FullSourcePath` into DestinationDirectory +
    // local separator + FileName, the name converted from the device's UTF-8
    // into the local code page. False, writing nothing, for a name that
    // IsSafeLocalFileName refuses or the local code page cannot hold.
    bool GetFile(const FileCopyInfo& fci);
    // Downloads `source` into `destination`. The destination changes only
    // when the whole file arrived: the data goes to a temporary file beside
    // it that replaces it at the end. A file that ends before its reported
    // size, or goes on past it, fails: the last read asks for one byte more
    // than is left and must come short by it (a device that came short
    // before the end is asked once more). Progress follows each whole chunk of 1,024,000 bytes;
    // none follows the part after the last whole chunk. A cancelled download
    // leaves the destination as it was, removes the temporary file and
    // returns true; one stopped by a close-down from its listener (see
    // CloseDown) leaves it too and returns false. A replaced file's
    // permissions (POSIX mode bits, a Windows access list) pass to the new
    // one, which is never more open, not even while it is written; a new file
    // gets the default ones. The replacement is a new file under the old
    // name, so a hard link to the old file keeps the old data.
    bool GetFile(const std::string& source, const std::string& destination);
    // Downloads each file of the batch as GetFile(source, destination) does,
    // with the same promise for each (the destination changes only once the
    // whole file is on disk; no temporary file is left), but makes the files
    // durable together: the data goes to temporary files, all of them are
    // flushed at once (one flush per file where the system has no better
    // way), then each replaces its destination: the files of one folder in
    // the batch's order (of two for one destination the later stays),
    // folders apart side by side. A file that fails leaves the others going,
    // and LastFailure tells why the last of them failed. A cancel stops the
    // batch before its next chunk, and no destination changes. Progress
    // events carry the bytes of the whole batch: the sizes known so far, and
    // the bytes received. Files are written on a few threads of the batch's
    // own while the next are read; device calls and progress events stay on
    // the caller's.
    // {source, destination} alone asks the device for the file's size.
    std::vector<DownloadResult> GetFiles(const std::vector<FileDownload>& files);
    // The same, and `failures` gets why each file failed: one SFailure for
    // each Failed result, in the batch's order (its Path the device path, or
    // the local one when the failure was the computer's). LastFailure tells
    // the last of them, as above.
    std::vector<DownloadResult> GetFiles(const std::vector<FileDownload>& files, std::vector<SFailure>& failures);
    // Asks the GetFile, GetFiles and PutFileWithProgress calls running on
    // this instance to stop before their next chunk. It is one lock-free atomic
    // store and nothing more: safe from any thread and from a signal handler
    // (a console's Ctrl+C handler). The flag belongs to the instance, so it
    // stops every transfer the instance runs, and each GetFile, GetFiles and
    // PutFileWithProgress clears it when it starts: a cancel made before the
    // call is lost. Give a transfer an instance of its own to cancel it alone.
    void CancelFileOperation();

    // Progress listeners of this instance. They run inside the transfer, on
    // its thread. They may call any operation of any instance, and
    // CancelFileOperation: an operation runs on the transfer's hold of the
    // connection, so a close-down on another thread waits for both; CloseDown
    // called from a listener stops the transfer instead (see CloseDown).
    // Transfers on several threads through one instance raise to the same
    // listeners from each of those threads.
    void add_OnCopyProgressIndicationEvent(const CopyProgressIndicationEventHandler& handler);
    void remove_OnCopyProgressIndicationEvent(const CopyProgressIndicationEventHandler& handler);

    // Uploads the local file `FullSourcePath` into the device directory
    // DestinationDirectory under FileName, converted from the local code page
    // into UTF-8 (false when it cannot be), replacing a device file of that
    // name only once the new one is complete: the data goes to a temporary
    // device file beside it that takes its name at the end, and a failure
    // removes it. It raises no progress and does not read the cancel flag.
    bool PutFile(const FileCopyInfo& fci);
    // PutFile with progress and cancel. Progress follows each chunk written
    // to the device, the last part of the file included, so the last event's
    // `current` is `maximum` (a download reports none after its last part);
    // an empty file raises none. CancelFileOperation stops it before its
    // next chunk, as it does a download, and like a cancelled download it
    // returns true: the device file stays as it was and the temporary file
    // is removed.
    bool PutFileWithProgress(const FileCopyInfo& fci);

    // Appends up to `length` bytes from `startPosition` of `source` to
    // `content` (fewer at the end of the file). Memory grows with the bytes
    // that arrive, not with `length`. False, appending nothing, on any
    // device failure and when memory runs out.
    bool ReadFileContent(const std::string& source, std::uint32_t startPosition, std::uint32_t length,
                         std::vector<std::uint8_t>& content);
    // Reads up to `length` bytes from `startPosition` of `source` into
    // `buffer`, which holds at least `length`: the count read, fewer only at
    // the end of the file. Absent on any device failure; the buffer may then
    // hold part of the range.
    std::optional<std::uint32_t> ReadFileRange(const std::string& source, std::uint32_t startPosition,
                                               std::uint8_t* buffer, std::uint32_t length);
    // Hands the bytes of `source` from `startPosition` on, `length` of them at
    // most (fewer at the end of the file), to `sink` part by part through one
    // open of the file: each part is read into `buffer` (`bufferSize` bytes,
    // reused; every part but the last fills it) and handed over on the calling
    // thread before the next is read. A host streaming a file so pays one
    // open, not one per part, with a buffer that can stay in the processor's
    // cache. `sink` may call any operation; it returns false to stop the
    // read, which then ends as Cancelled, and an exception it throws passes
    // to the caller with the file closed. The count handed over; absent on
    // any device failure, when `sink` stops, when a close-down is asked for
    // from it (see CloseDown), and without a buffer or a sink.
    using FileRangeSink = std::function<bool(const std::uint8_t* data, std::uint32_t count)>;
    std::optional<std::uint64_t> ReadFileRangeInParts(const std::string& source, std::uint64_t startPosition,
                                                      std::uint64_t length, std::uint8_t* buffer,
                                                      std::uint32_t bufferSize, const FileRangeSink& sink);
    // Writes the whole file into `stream` at its position and rewinds it.
    // False, leaving the stream as it was, on any device failure, when the
    // file ends before its reported size or goes on past it, and when memory
    // runs out.
    bool GetFileStream(const std::string& source, MemoryStream& stream);

    // --- Why it failed -----------------------------------------------------
    // The last failure of this instance on the calling thread: after an
    // operation returned false, 0 from a size, or nothing, this tells why.
    // Another thread's failures, and another instance's, are not seen here.
    // A success leaves the record as it was; an operation that a listener
    // runs inside another records its own failure and leaves the outer one's
    // alone. A cancelled GetFile returns true and records Cancelled. Absent
    // until something failed on this thread.
    //
    // Any operation may give LibraryNotLoaded, EntryPointMissing (EntryPoint
    // names the first one missing; nothing is called), NoDevice (or, while
    // the last bring-up failed, its reason), OutOfMemory, and the reason of
    // the status of the device call that failed (EntryPoint, DeviceStatus).
    // Besides:
    //   LoadLibraries: LibraryNotLoaded for the path tried (Local), with the
    //     system's loader's text in SystemMessage where loading failed.
    //   IsDirectory, FileExists: NotFound, NotADirectory.
    //   GetFileSize, GetFileSize64, Stat: NotFound; Unspecified for an answer
    //     without st_size (or st_ifmt, for Stat); BoundReached for a
    //     dictionary past kMaxDictionaryPairs and, in GetFileSize, a size of
    //     4 GiB or more. A 0 for an empty file records nothing.
    //   CreateDirectory: Exists; NotFound without the parent.
    //   Delete: NotFound, NotEmpty, PermissionDenied.
    //   GetDirectoryListing, GetDirectoryEntries, ForEachDirectoryEntry: NotFound, NotADirectory,
    //     BoundReached; for an entry that cannot be described, that entry's path.
    //   GetDeviceInfo, GetDeviceInfoDictionary: BoundReached.
    //   GetFile: UnsafeName, IsADirectory, SizeMismatch, Cancelled; faults of
    //     the local destination (NotFound for a missing folder,
    //     PermissionDenied, DiskFull, LocalSystemError) are Local, with the
    //     destination's path and the system's code and text.
    //   PutFile: UnsafeName, and NotFound or another local fault for the
    //     source (Local); NotADirectory for the destination; DiskFull; the
    //     device's faults carry the target path.
    //   GetFiles: as GetFile, for the last file that failed.
    //   ReadFileContent, ReadFileRange, GetFileStream: NotFound, IsADirectory,
    //     SizeMismatch.
    //   ReadFileRangeInParts: NotFound, IsADirectory, Cancelled (its sink
    //     stopped it, or a close-down asked from it).
    //   CloseDown: NoDevice when the connection is already closed.
    std::optional<SFailure> LastFailure() const { return _failures.Get(); }
    // Why the last bring-up of a reported device did not end with the file
    // service open (NotPaired: "unlock the device and tap Trust",
    // SessionFailed, ServiceFailed, EntryPointMissing); absent when it did,
    // or before any device was reported. Process-wide, as the session is; the
    // device-connected event itself carries only true or false.
    static std::optional<SFailure> LastConnectFailure();

    // Process-wide. An empty function restores the default (standard output;
    // no trace). Safe to call from any thread at any time; a line or call
    // under way may still reach the previous one.
    static void SetFailureLineSink(FailureLineSink sink);
    static void SetDeviceCallTraceHook(DeviceCallTraceHook hook);

protected:
    // Raise the events to their listeners on the calling thread. Unlike the
    // library's own raising of the device-connected event, a listener's
    // exception passes to the caller here.
    static void raise_OnDeviceConnectedEvent(bool servicesStarted);
    void raise_OnCopyProgressIndicationEvent(std::uint32_t maximum, std::uint32_t current);

private:
    bool LoadFrom(const std::string& path, SDiscoveryReport& report);
    void Discover(SDiscoveryReport& report);
    bool CloseDownSession();
    std::optional<std::vector<std::string>> ListDirectory(std::string dir, std::int32_t types);
    std::optional<std::vector<SDirectoryEntry>> ListEntries(const std::string& dir);
    bool VisitEntries(const std::string& dir, const DirectoryEntryVisitor& each);
    std::optional<SDeviceInfo> ReadDeviceInfo();
    std::optional<std::vector<std::pair<std::string, std::string>>> ReadDeviceInfoDictionary();
    bool Download(const std::string& source, const std::string& destination);
    std::vector<DownloadResult> DownloadBatch(const std::vector<FileDownload>& files, detail::BatchFailures& failures);
    std::optional<std::uint32_t> ReadIntoBuffer(const std::string& source, std::uint32_t startPosition,
                                                std::uint8_t* buffer, std::uint32_t length);
    std::optional<std::uint64_t> ReadInParts(const std::string& source, std::uint64_t startPosition,
                                             std::uint64_t length, std::uint8_t* buffer, std::uint32_t bufferSize,
                                             const FileRangeSink& sink);
    bool ReadRange(const std::string& source, std::uint32_t startPosition, std::uint32_t length,
                   std::vector<std::uint8_t>& content);
    bool ReadWhole(const std::string& source, MemoryStream& stream);
    bool _populateFunctionPointers();

    std::string _dllPath;
    void (*handler)(::am_device_notification_callback_info*) = nullptr;
    std::atomic<bool> _cancelFileOperation{false};
    ListenerList<CopyProgressIndicationEventHandler> OnCopyProgressIndicationEvent;
    detail::FailureLog _failures;
};

}  // namespace Velkaro

// The local-file layer: local file handles, renames, names and folders. The
// library and the simulated device both build on it; LocalFilesWindows.cpp uses
// the real Windows calls, LocalFilesPosix.cpp the POSIX ones. The build picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaro::platform {

// "\\" on Windows, "/" elsewhere.
char LocalSeparator();
// True where local file names follow Windows rules (reserved names, < > : " | ? *).
bool WindowsFileNames();

// A device's text (UTF-8) as local text, and local text as the device's.
// Local text is in the process's code page on Windows (UTF-8 when its
// manifest says so); absent when the other side cannot spell it. Elsewhere
// local names are bytes: device text that is UTF-8 passes unchanged, other
// bytes are refused as on Windows; local text that is UTF-8 passes to the
// device as it is, other bytes are refused the same way.
std::optional<std::string> LocalTextFromUtf8(std::string_view utf8);
std::optional<std::string> Utf8FromLocalText(std::string_view local);

// What a path names, a link not followed; not_found when nothing does, none
// when it cannot be read. Takes the system's own form of the path, so that a
// caller probing many paths builds no path object for each.
std::filesystem::file_type LinkType(const std::filesystem::path::string_type& path);
// The names in a directory but "." and "..", in the order the system gives
// them: as stored, in UTF-8 on Windows. Absent when it cannot be read.
std::optional<std::vector<std::string>> DirectoryNames(const std::filesystem::path& directory);

// Looking a path up beneath a folder in one walk of the system's, which passes
// no link and never leaves the folder: one call where a walk of one's own costs
// a look-up per component, each of them walking the whole host path again.
// Where the system has no such walk, WalksBeneath() is false and the lookups
// below answer Unsupported: the caller then walks component by component.
// `relative` is components joined by "/", none of them empty or ".", ".." allowed;
// an absolute path is Refused.
// The folder is held open between calls, and looked up again once a lookup
// finds something missing and the path no longer names that folder.
enum class BeneathStatus {
    Found,        // `type` tells what the last component is; not_found: it alone is missing
    Missing,      // a component before the last is missing or cannot be searched (FolderBeneath: the last too)
    NotFolder,    // a component before the last is no folder (FolderBeneath: the last too)
    Refused,      // a link on the way (FolderBeneath: at the end too), or ".." out of the folder
    Unsupported,  // no such walk here, or the system gave up on it this time
};
// What a path is, a link not followed, with what a file listing shows of it,
// read in one call where the system has one; absent when it cannot be read.
struct LinkFacts {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    std::uint64_t size = 0;  // of a regular file
    std::uint64_t links = 1;
    std::optional<std::int64_t> modifiedNanos;  // since 1970
};
struct BeneathLookup {
    BeneathStatus status = BeneathStatus::Unsupported;
    std::filesystem::file_type type = std::filesystem::file_type::none;  // as LinkType tells it
    std::optional<LinkFacts> facts;                                      // read by the same look, where it had them
};
bool WalksBeneath();
// What the last component is, a link there not followed (type symlink).
BeneathLookup LinkTypeBeneath(const std::string& root, const std::string& relative);
// Whether the path is a folder: Found with type directory, or NotFolder. One
// system call for a file, the common case when a listing probes its entries.
BeneathLookup FolderBeneath(const std::string& root, const std::string& relative);
// The names in the folder `relative` ("" for the root itself), as DirectoryNames
// gives them; absent when it cannot be read, or when there is no such walk here.
std::optional<std::vector<std::string>> DirectoryNamesBeneath(const std::string& root, const std::string& relative);
// The folder `relative` held open, for looks at the names in it without a
// walk from the root each time; absent when it cannot be, or when there is
// no such walk here.
class HeldBeneath;
std::shared_ptr<const HeldBeneath> HoldFolderBeneath(const std::string& root, const std::string& relative);
// What the one component `name` in the held folder is, a link there not
// followed: Found with its type (not_found when missing), else Unsupported.
BeneathLookup NameInHeld(const HeldBeneath& folder, const std::string& name);

std::optional<LinkFacts> LinkFactsOf(const std::filesystem::path& path);

// A local file, move-only; the destructor closes it. Names given as 8-bit
// text are in the system's code page on Windows; path objects carry the
// system's own form (wide on Windows), for names the code page cannot spell.
class LocalFile {
public:
    LocalFile() = default;
    LocalFile(LocalFile&& other) noexcept;
    LocalFile& operator=(LocalFile&& other) noexcept;
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    ~LocalFile();

    // Opens a regular file for reading. Anything else, a pipe, a device or
    // a folder, is refused at once (closed, not open), never waited on.
    static LocalFile OpenRead(const std::string& path);
    static LocalFile OpenReadPath(const std::filesystem::path& path);
    // Opens for writing, creating or emptying the file.
    static LocalFile OpenWritePath(const std::filesystem::path& path);
    // Creates a new file; fails when anything, a link included, has the name.
    static LocalFile CreateNew(const std::string& path);
    // CreateNew for a file that is to be renamed over `replaced`: it takes
    // the permission bits of the file there (POSIX mode bits, a Windows
    // file's access list), and the default ones when no file is there. It is
    // never more open than that, not even while it is written.
    static LocalFile CreateReplacement(const std::string& path, const std::string& replaced);
    // A regular file beneath the folder `root`, opened for reading through the
    // walk above (`relative` as there): one walk where a look-up and an open
    // by path make two. Not open when the path names no regular file, and
    // wherever the system has no such walk: the caller then finds out why.
    static LocalFile OpenReadBeneath(const std::string& root, const std::string& relative);

    bool IsOpen() const { return handle_ != kInvalid; }
    explicit operator bool() const { return IsOpen(); }

    // Bytes read (0 at the end), or absent on error.
    std::optional<std::size_t> Read(void* buffer, std::size_t count);
    std::optional<std::size_t> ReadAt(void* buffer, std::size_t count, std::uint64_t offset);
    // Writes everything or fails.
    bool Write(const void* buffer, std::size_t count);
    bool Seek(std::uint64_t offset);
    std::optional<std::uint64_t> Length() const;
    // Makes the data durable before a rename publishes it.
    bool FlushToDisk();
    bool SetModificationTime(std::int64_t nanosecondsSinceEpoch);
    // Reports the close's own error; the file is closed either way.
    bool Close();

private:
    static constexpr std::intptr_t kInvalid = -1;
    explicit LocalFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = kInvalid;
};

// The system's error of the local call that just failed (errno; GetLastError
// on Windows), read at once, with its kind where it is a common one.
struct LocalError {
    enum class Kind { Other, NotFound, Exists, PermissionDenied, DiskFull, NotADirectory, IsADirectory, NotEmpty };
    Kind kind = Kind::Other;
    std::int64_t code = 0;
    std::string text;
};
LocalError LastLocalError();

// Moves `from` over `to`, replacing a file there. A hard link to the old file
// keeps the old data: the name moves to a new file.
bool RenameReplacing(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
// A short random token for temporary names.
std::string RandomToken();

// Durability for many files at once: one flush of each file system holding
// them, where the system has such a call (syncfs on Linux), in place of one
// flush per file. Each folder is covered before the files in it are written,
// so that a write-back error met on the way is reported by Flush.
class FileSystemFlush {
public:
    FileSystemFlush() = default;
    FileSystemFlush(const FileSystemFlush&) = delete;
    FileSystemFlush& operator=(const FileSystemFlush&) = delete;
    ~FileSystemFlush();

    // True when Flush will make the files written in `folder` durable; false
    // when the caller must flush each of them itself.
    bool Cover(const std::string& folder);
    // True when every file system covered made its data durable.
    bool Flush();

private:
    struct Covered {
        std::intptr_t handle;
        std::uint64_t fileSystem;
    };
    std::vector<Covered> covered_;
};

}  // namespace Velkaro::platform

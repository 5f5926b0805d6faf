#include "SimPaths.h"

#include <chrono>
#include <system_error>

#include "platform/LocalFileNames.h"
#include "platform/LocalFiles.h"

namespace velkaro_sim {
namespace fs = std::filesystem;

namespace {

// A device names files in UTF-8 whatever the host: on a Windows host the
// narrow conversions of std::filesystem would use another encoding.
fs::path HostName(std::string_view component) { return fs::path(std::u8string(component.begin(), component.end())); }

bool Forbidden(std::string_view component) {
    if (component.find('\\') != std::string_view::npos || component.find(':') != std::string_view::npos) return true;
    // Windows drops a name's trailing dots and spaces, so "..." would reach
    // the folder itself and "a." the file "a"; CON, COM1 and the like open a
    // device, not a file in the folder: such names have no host file.
    return Velkaro::platform::WindowsFileNames() && component != ".." &&
           (component.back() == '.' || component.back() == ' ' || Velkaro::platform::IsWindowsDeviceName(component));
}

const char* FormatName(fs::file_type type) {
    switch (type) {
        case fs::file_type::regular:
            return "S_IFREG";
        case fs::file_type::directory:
            return "S_IFDIR";
        case fs::file_type::character:
            return "S_IFCHR";
        case fs::file_type::block:
            return "S_IFBLK";
        case fs::file_type::fifo:
            return "S_IFIFO";
        case fs::file_type::socket:
            return "S_IFSOCK";
        default:
            return nullptr;
    }
}

std::size_t EntryCount(const fs::path& directory) {
    std::lock_guard enumerating(HostTreeLock());
    const auto names = Velkaro::platform::DirectoryNames(directory);
    return names ? names->size() : 0;
}

}  // namespace

// The components of a device path joined by "/", "" and "." dropped, as the
// system's walk takes them; kRefused for a forbidden one.
std::uint32_t RelativePath(const char* devicePath, std::string& relative) {
    std::string_view rest(devicePath);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (Forbidden(part)) return status::kRefused;
        if (!relative.empty()) relative += '/';
        relative += part;
    }
    return status::kOk;
}

namespace {

// Calls `each` with every component of a relative path.
template <typename Each>
void ForEachComponent(std::string_view relative, Each&& each) {
    while (!relative.empty()) {
        std::size_t slash = relative.find('/');
        each(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    }
}

void AppendComponent(fs::path::string_type& host, std::string_view part) {
    if (host.empty() || (host.back() != '/' && host.back() != fs::path::preferred_separator)) {
        host += fs::path::preferred_separator;
    }
    host += HostName(part).native();
}

// A component at a time, one lstat each: where the system has no walk of its own.
Resolved WalkDevicePath(const std::string& root, const std::string& relative) {
    Resolved resolved;
    std::vector<std::string_view> parts;
    ForEachComponent(relative, [&](std::string_view part) { parts.push_back(part); });
    // One host path string, grown and cut back a component at a time: a
    // path object for every prefix would cost more than the look-ups.
    const fs::path rootPath(root);
    fs::path::string_type host = rootPath.native();
    std::vector<std::size_t> ends;  // where `host` ended before each component kept
    fs::file_type type = fs::file_type::none;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            if (ends.empty()) {
                resolved.status = status::kRefused;
                return resolved;
            }
            host.resize(ends.back());
            ends.pop_back();
            type = fs::file_type::directory;  // every component kept before the last is one
            continue;
        }
        ends.push_back(host.size());
        AppendComponent(host, parts[i]);
        type = Velkaro::platform::LinkType(host);
        if (type == fs::file_type::symlink) {
            resolved.status = status::kRefused;
            return resolved;
        }
        bool last = i + 1 == parts.size();
        if (!last && type != fs::file_type::directory) {
            resolved.status = type == fs::file_type::not_found || type == fs::file_type::none ? status::kNotFound
                                                                                              : status::kWrongKind;
            return resolved;
        }
    }
    resolved.isRoot = ends.empty();
    resolved.type = ends.empty() ? Velkaro::platform::LinkType(host) : type;
    resolved.host = fs::path(std::move(host));
    return resolved;
}

std::uint32_t StatusOf(Velkaro::platform::BeneathStatus status) {
    using Velkaro::platform::BeneathStatus;
    switch (status) {
        case BeneathStatus::Found:
            return status::kOk;
        case BeneathStatus::NotFolder:
            return status::kWrongKind;
        case BeneathStatus::Refused:
            return status::kRefused;
        default:
            return status::kNotFound;
    }
}

// The same answer in one walk of the system's; absent when it gave none.
std::optional<Resolved> LookUpDevicePath(const std::string& root, const std::string& relative) {
    using Velkaro::platform::BeneathStatus;
    const Velkaro::platform::BeneathLookup found = Velkaro::platform::LinkTypeBeneath(root, relative);
    if (found.status == BeneathStatus::Unsupported) return std::nullopt;
    Resolved resolved;
    resolved.status = found.type == fs::file_type::symlink ? status::kRefused : StatusOf(found.status);
    if (resolved.status) return resolved;
    // The walk took every ".." over a folder it checked, so the host path may
    // take it back by text.
    fs::path::string_type host = fs::path(root).native();
    std::vector<std::size_t> ends;
    bool escapes = false;
    ForEachComponent(relative, [&](std::string_view part) {
        if (part != "..") {
            ends.push_back(host.size());
            AppendComponent(host, part);
        } else if (!ends.empty()) {
            host.resize(ends.back());
            ends.pop_back();
        } else {
            escapes = true;  // the walk refuses it; never served however it answered
        }
    });
    if (escapes) {
        resolved.status = status::kRefused;
        return resolved;
    }
    resolved.isRoot = ends.empty();
    resolved.type = found.type;
    resolved.facts = found.facts;
    resolved.host = fs::path(std::move(host));
    return resolved;
}

}  // namespace

Resolved ResolveDevicePath(const std::string& root, const char* devicePath) {
    Resolved resolved;
    if (root.empty()) {
        resolved.status = status::kNotFound;  // no file system without a root
        return resolved;
    }
    if (!devicePath) {
        resolved.status = status::kBadArgument;
        return resolved;
    }
    std::string relative;
    resolved.status = RelativePath(devicePath, relative);
    if (resolved.status) return resolved;
    if (!relative.empty()) {
        if (std::optional<Resolved> found = LookUpDevicePath(root, relative)) return std::move(*found);
    }
    return WalkDevicePath(root, relative);
}

Velkaro::platform::LocalFile OpenDeviceFileToRead(const std::string& root, const char* devicePath) {
    std::string relative;
    if (root.empty() || !devicePath || RelativePath(devicePath, relative) != status::kOk || relative.empty())
        return Velkaro::platform::LocalFile();
    return Velkaro::platform::LocalFile::OpenReadBeneath(root, relative);
}

FoundDirectory FindDeviceDirectory(const std::string& root, const char* devicePath) {
    using Velkaro::platform::BeneathStatus;
    FoundDirectory found;
    // Each thread's own, its room kept: a listing probes every entry it lists.
    thread_local std::string relative;
    relative.clear();
    if (!root.empty() && devicePath && RelativePath(devicePath, relative) == status::kOk && !relative.empty()) {
        // One call for the common case, a listing's probe of a file.
        const Velkaro::platform::BeneathLookup folder = Velkaro::platform::FolderBeneath(root, relative);
        if (folder.status != BeneathStatus::Unsupported) {
            found.status = StatusOf(folder.status);
            if (found.status) return found;
            found.source.root = root;
            found.source.relative = relative;
            found.source.beneath = true;
            return found;
        }
    }
    Resolved resolved = ResolveDevicePath(root, devicePath);
    found.status = resolved.status;
    if (!found.status && resolved.type != fs::file_type::directory) {
        found.status = resolved.type == fs::file_type::not_found || resolved.type == fs::file_type::none
                           ? status::kNotFound
                           : status::kWrongKind;
    }
    found.source.host = std::move(resolved.host);
    return found;
}

std::optional<std::vector<Pair>> FileInfo(const fs::path& host,
                                          const std::optional<Velkaro::platform::LinkFacts>& resolvedFacts,
                                          bool rawSizeSet, const Text& rawSize) {
    // At most one look-up: each of its own walks the whole host path again.
    const std::optional<Velkaro::platform::LinkFacts> facts =
        resolvedFacts ? resolvedFacts : Velkaro::platform::LinkFactsOf(host);
    if (!facts) return std::nullopt;
    const fs::file_type type = facts->type;
    const char* format = FormatName(type);
    if (!format) return std::nullopt;

    std::uint64_t size = facts->size;
    if (type == fs::file_type::directory) {
        // What HFS+ on the device reports: 34 bytes per entry, "." and ".." included.
        size = 34 * (EntryCount(host) + 2);
    }
    const std::uint64_t links = facts->links;
    const std::int64_t nanoseconds = facts->modifiedNanos.value_or(0);

    std::vector<Pair> pairs;
    pairs.emplace_back("st_ifmt", format);
    if (!rawSizeSet) {
        pairs.emplace_back("st_size", std::to_string(size));
    } else if (rawSize) {
        pairs.emplace_back("st_size", *rawSize);
    }
    pairs.emplace_back("st_nlink", std::to_string(links));
    pairs.emplace_back("st_blocks", std::to_string((size + 511) / 512));
    pairs.emplace_back("st_mtime", std::to_string(nanoseconds));
    // The host offers no portable birth time; the device's is never older than this.
    pairs.emplace_back("st_birthtime", std::to_string(nanoseconds));
    return pairs;
}

std::optional<std::vector<Pair>> DeviceInfo(const std::string& root) {
    if (root.empty()) return std::nullopt;
    std::error_code ec;
    fs::space_info space = fs::space(fs::path(root), ec);
    if (ec) return std::nullopt;
    std::vector<Pair> pairs;
    pairs.emplace_back("Model", "iPhone1,2");
    pairs.emplace_back("FSTotalBytes", std::to_string(space.capacity));
    pairs.emplace_back("FSFreeBytes", std::to_string(space.available));
    pairs.emplace_back("FSBlockSize", "4096");
    return pairs;
}

std::mutex& HostTreeLock() {
    static std::mutex lock;
    return lock;
}

namespace {

// As a device directory gives them: "." and ".." first.
std::vector<Text> WithDotEntries(std::vector<std::string>&& names) {
    std::vector<Text> texts;
    texts.reserve(names.size() + 2);
    texts.emplace_back(".");
    texts.emplace_back("..");
    for (std::string& name : names) texts.emplace_back(std::move(name));
    return texts;
}

}  // namespace

std::optional<std::vector<Text>> ReadDeviceDirectory(const DirectorySource& source) {
    if (source.raw) {
        std::vector<Text> texts{Text("."), Text("..")};
        texts.insert(texts.end(), source.raw->begin(), source.raw->end());
        return texts;
    }
    std::optional<std::vector<std::string>> names;
    {
        std::lock_guard enumerating(HostTreeLock());
        names = source.beneath ? Velkaro::platform::DirectoryNamesBeneath(source.root, source.relative)
                               : Velkaro::platform::DirectoryNames(source.host);
    }
    if (!names) return std::nullopt;
    return WithDotEntries(std::move(*names));
}

}  // namespace velkaro_sim

// The entry points that the partial library, built without this file, lacks.
#include <system_error>

#include "SimEntries.h"
#include "SimPaths.h"

using namespace velkaro_sim;

namespace {
namespace fs = std::filesystem;

// An error counts as not empty, so a folder that cannot be read is never removed to make way for a
// rename.
bool IsEmptyDirectory(const fs::path& host) {
    std::error_code ec;
    return fs::is_empty(host, ec) && !ec;
}

// A position moved by a signed offset; nothing when it would fall before 0 or wrap.
std::optional<std::uint64_t> Moved(std::uint64_t base, std::uint64_t rawOffset) {
    // The caller's 64 bits are read as two's complement: all ones means one byte back.
    auto offset = static_cast<std::int64_t>(rawOffset);
    if (offset >= 0) {
        std::uint64_t moved = base + static_cast<std::uint64_t>(offset);
        if (moved < base) return std::nullopt;
        return moved;
    }
    // Negating the lowest 64-bit value directly would overflow, so the one is added after the
    // cast. For -5: -(-4) is 4, plus 1 is 5; from base 8 that gives 3, from base 3 nothing.
    std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    if (back > base) return std::nullopt;
    return base - back;
}

}  // namespace

extern "C" {

std::uint32_t AFCDeviceInfoOpen(afc_connection* connection, afc_dictionary** info) {
    Call call(Entry::AFCDeviceInfoOpen);
    return call.Run([&]() -> std::uint32_t {
        std::string root;
        std::optional<std::vector<Pair>> raw;
        // The root and the knob are copied here, so the host can be queried below without touching
        // the state.
        Admitted admitted = Admit(call, connection, [&](State& state, std::uint64_t) {
            if (!info) return status::kBadArgument;
            root = RootLocked(state);
            raw = state.knobs.deviceInfo;
            return status::kOk;
        });
        if (admitted.status) return admitted.status;
        // Pairs set by the knob replace the host's figures entirely. DeviceInfo gives nothing
        // without a root or when the space query fails, and the call then fails.
        auto pairs = raw ? std::move(raw) : DeviceInfo(root);
        if (!pairs) return status::kFailed;
        return DictionaryOpened(std::move(*pairs), call, info);
    });
}

std::uint32_t AFCRenamePath(afc_connection* connection, const char* oldPath, const char* newPath) {
    Call call(Entry::AFCRenamePath);
    call.Rename(oldPath, newPath);
    return call.Run([&]() -> std::uint32_t {
        AdmittedPath admitted = AdmitPath(call, connection, oldPath, NothingMore);
        if (admitted.status) return admitted.status;
        const Resolved& from = admitted.path;
        // Both names are resolved beneath the one root that AdmitPath returned.
        Resolved to = ResolveDevicePath(admitted.root, newPath);
        if (to.status) return to.status;
        if (from.isRoot || to.isRoot) return status::kRefused;
        fs::file_type fromType = TypeOf(from.host);
        if (!Exists(fromType)) return status::kNotFound;
        std::error_code ec;
        // One hold covers both renames and the removal between them, so no listing enumerates a
        // folder in the meantime.
        std::lock_guard editing(HostTreeLock());
        fs::rename(from.host, to.host, ec);
        if (ec) {
            // Some hosts refuse to replace; do what a POSIX rename would.
            fs::file_type toType = TypeOf(to.host);
            // A file may replace a file, and a folder an empty folder; a mixed pair or a missing
            // target keeps the first failure.
            bool replaceable = (fromType == fs::file_type::regular && toType == fs::file_type::regular) ||
                               (fromType == fs::file_type::directory && toType == fs::file_type::directory &&
                                IsEmptyDirectory(to.host));
            if (!replaceable) return status::kFailed;
            std::error_code removeError;
            // A failed removal is not reported by itself: the second rename decides the result.
            fs::remove(to.host, removeError);
            ec.clear();
            fs::rename(from.host, to.host, ec);
        }
        return ec ? status::kFailed : status::kOk;
    });
}

std::uint32_t AFCFileRefSeek(afc_connection* connection, afc_file_ref reference, std::uint64_t offset,
                             std::uint64_t origin) {
    Call call(Entry::AFCFileRefSeek);
    call.Handle(reference);
    call.Size(offset);
    return call.Run([&]() -> std::uint32_t {
        std::shared_ptr<OpenFile> file;
        Admitted admitted = Admit(call, connection, [&](State& state, std::uint64_t connectionId) {
            if (origin > 2) return status::kBadArgument;
            // The shared pointer keeps the OpenFile alive after Admit returns, even if its table
            // entry goes away.
            file = FileLocked(state, reference, connectionId);
            return file ? status::kOk : status::kBadArgument;
        });
        if (admitted.status) return admitted.status;
        // Held to the end, so that no transfer moves the position between reading the base and
        // storing the target.
        std::lock_guard io(file->io);
        std::uint64_t base = 0;
        if (origin == 1) {
            base = file->position;
        } else if (origin == 2) {
            std::optional<std::uint64_t> length = file->file.Length();
            if (!length) return status::kFailed;
            base = *length;
        }
        // With a length of 100 and origin 2, an offset of -10 gives 90 and 10 gives 110: a target
        // past the end is accepted.
        std::optional<std::uint64_t> target = Moved(base, offset);
        if (!target) return status::kBadArgument;
        // Reads use the position directly; writes go where the host file points.
        if (file->writing && !file->file.Seek(*target)) return status::kFailed;
        // Stored last, so a failed host seek leaves the old position in force.
        file->position = *target;
        return status::kOk;
    });
}

}  // extern "C"

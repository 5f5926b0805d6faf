// The device library's entry points over the root folder. Each call is
// counted, checked against the fault knobs, done, then logged. Table lookups
// hold the state mutex; host file work and the read delay run outside it.
// AFCDeviceInfoOpen, AFCRenamePath and AFCFileRefSeek live in
// SimOptionalEntries.cpp, which the partial library leaves out.
#include "SimEntries.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "SimPaths.h"

namespace velkaro_sim {
namespace fs = std::filesystem;

// The caller holds the state mutex. The connection is judged before the fault, so a bad connection
// reports its own problem even when a fault is armed for the call.
std::uint32_t AdmitLocked(State& state, const Call& call, afc_connection* connection, std::uint64_t& id) {
    if (std::uint32_t problem = ConnectionLocked(state, connection, id)) return problem;
    return call.Fault();
}

fs::file_type TypeOf(const fs::path& host) {
    std::error_code ec;
    // Links are not followed: a link reports as a symlink, whatever it points to. On an error the
    // type is none, which Exists treats like a missing entry.
    return fs::symlink_status(host, ec).type();
}

bool Exists(fs::file_type type) { return type != fs::file_type::not_found && type != fs::file_type::none; }

std::uint32_t DictionaryOpened(std::vector<Pair> pairs, Call& call, afc_dictionary** out) {
    auto dictionary = std::make_unique<OpenDictionary>();
    dictionary->pairs = std::move(pairs);
    State& state = Sim();
    std::uint64_t id = 0;
    {
        Lock lock(state.mutex);
        // The knob is copied into the dictionary here, so its later reads do not depend on the
        // knob.
        dictionary->endless = state.knobs.endlessDictionary;
        // One counter numbers files, directories, dictionaries, connections and subscriptions, so
        // objects of two kinds do not share an id.
        id = state.nextId++;
        state.dictionaries.emplace(id, std::move(dictionary));
    }
    call.Handle(id);
    *out = EncodeHandle<afc_dictionary>(HandleKind::Dictionary, id);
    return status::kOk;
}

// The caller holds the state mutex. The returned pointer shares ownership, so a read or write can
// go on after the mutex is dropped even if another thread closes the reference. A file of another
// connection gives null, just like an unknown reference.
std::shared_ptr<OpenFile> FileLocked(State& state, afc_file_ref reference, std::uint64_t connection) {
    auto found = state.files.find(reference);
    if (found == state.files.end() || found->second->connection != connection) return nullptr;
    return found->second;
}

namespace {

constexpr std::uint32_t kDeviceConnected = 1;

// The one device and its service have fixed handles with no record in the state. They are checked
// by comparing pointers and are not dereferenced here.
am_device* TheDevice() { return EncodeHandle<am_device>(HandleKind::Device, 1); }
afc_connection* TheService() { return EncodeHandle<afc_connection>(HandleKind::Service, 1); }
bool IsTheDevice(am_device* device) { return device && device == TheDevice(); }

// The caller holds the state mutex, which is what keeps two threads from drawing the same id.
std::uint64_t NewIdLocked(State& state) { return state.nextId++; }

// Shared by the device steps that a knob can fail.
std::uint32_t DeviceStep(Entry entry, am_device* device, int step) {
    Call call(entry);
    return call.Run([&]() -> std::uint32_t {
        // An injected fault wins over a wrong device, and both win over the step knob.
        if (call.Fault()) return call.Fault();
        if (!IsTheDevice(device)) return status::kBadArgument;
        State& state = Sim();
        Lock lock(state.mutex);
        // Connect, StopSession, Disconnect and Release pass -1, which no knob covers. The test for
        // a negative step must come first, as the cast would turn -1 into a huge index.
        if (step >= 0 && state.knobs.failSteps[static_cast<std::size_t>(step)]) return status::kFailed;
        return status::kOk;
    });
}

}  // namespace
}  // namespace velkaro_sim

using namespace velkaro_sim;

extern "C" {

// Returns without waiting for the callback, which runs on a thread of its own and may still be
// running, or not yet started, when the caller goes on.
std::uint32_t AMDeviceNotificationSubscribe(NotificationHandler callback, std::uint32_t /*unused0*/,
                                            std::uint32_t /*unused1*/, std::uint32_t /*unused2*/,
                                            am_device_notification** subscription) {
    Call call(Entry::AMDeviceNotificationSubscribe);
    return call.Run([&]() -> std::uint32_t {
        if (call.Fault()) return call.Fault();
        if (!callback || !subscription) return status::kBadArgument;
        State& state = Sim();
        std::uint64_t id = 0;
        bool attached = true;
        {
            Lock lock(state.mutex);
            id = NewIdLocked(state);
            // Copied under the lock, so the decision below belongs to the moment of subscribing.
            attached = state.knobs.attached;
        }
        *subscription = EncodeHandle<am_device_notification>(HandleKind::Subscription, id);
        // With no device attached the subscription still succeeds and gets its handle, but no
        // thread is started and the callback is not called.
        if (!attached) return status::kOk;
        // Detached and never ended: the callback may keep this thread forever,
        // and once it returns the thread stays parked for the life of the
        // process, as the vendor's run-loop thread does. It touches only state
        // that is never destroyed, so the process may exit at any time; nothing
        // joins it.
        std::thread([callback] {
            // This lives in the thread's own frame, which is not left once the thread parks, so
            // the pointer given to the callback stays valid after the callback returns.
            am_device_notification_callback_info info{TheDevice(), kDeviceConnected};
            State& shared = Sim();
            {
                // The lock covers the counter only. The callback is free to call entry points that
                // take this same mutex, so holding it across the callback would deadlock.
                Lock lock(shared.mutex);
                ++shared.notificationsDelivered;
            }
            callback(&info);
            std::unique_lock lock(shared.mutex);
            ++shared.notificationsReturned;
            // The predicate is always false, so any wakeup goes straight back to waiting. The wait
            // gives up the mutex while it sleeps, which leaves the other calls free to run.
            shared.parked.wait(lock, [] { return false; });
        }).detach();
        return status::kOk;
    });
}

std::uint32_t AMDeviceConnect(am_device* device) { return DeviceStep(Entry::AMDeviceConnect, device, -1); }

// The result is a yes or no and not a status: 1 means paired, and 0 means not paired or not the
// known device. An armed fault's status is passed through as the number.
std::int32_t AMDeviceIsPaired(am_device* device) {
    Call call(Entry::AMDeviceIsPaired);
    return static_cast<std::int32_t>(call.Run([&]() -> std::uint32_t {
        if (call.Fault()) return call.Fault();
        if (!IsTheDevice(device)) return 0;
        State& state = Sim();
        Lock lock(state.mutex);
        return state.knobs.paired ? 1 : 0;
    }));
}

std::uint32_t AMDeviceValidatePairing(am_device* device) {
    return DeviceStep(Entry::AMDeviceValidatePairing, device, VelkaroSimValidatePairing);
}

std::uint32_t AMDeviceStartSession(am_device* device) {
    return DeviceStep(Entry::AMDeviceStartSession, device, VelkaroSimStartSession);
}

std::uint32_t AMDeviceStartService(am_device* device, CFStringRef serviceName, afc_connection** serviceHandle,
                                   void* /*unused*/) {
    Call call(Entry::AMDeviceStartService);
    return call.Run([&]() -> std::uint32_t {
        State& state = Sim();
        {
            Lock lock(state.mutex);
            // Only addresses made by __CFStringMakeConstantString are in this set, so a foreign
            // pointer is not dereferenced. The name is noted before the fault check, so that a
            // start made to fail still carries its service name.
            if (state.stringAddresses.count(serviceName)) {
                call.Path(static_cast<const ConstantString*>(serviceName)->text.c_str());
            }
        }
        if (call.Fault()) return call.Fault();
        // Any non-null name is accepted; a string this library did not make just leaves the path
        // unset.
        if (!IsTheDevice(device) || !serviceName || !serviceHandle) return status::kBadArgument;
        {
            Lock lock(state.mutex);
            if (state.knobs.failSteps[static_cast<std::size_t>(VelkaroSimStartService)]) return status::kFailed;
        }
        *serviceHandle = TheService();
        return status::kOk;
    });
}

std::uint32_t AFCConnectionOpen(afc_connection* serviceHandle, std::uint32_t /*unused*/, afc_connection** connection) {
    Call call(Entry::AFCConnectionOpen);
    return call.Run([&]() -> std::uint32_t {
        if (call.Fault()) return call.Fault();
        // Only the handle given out by AMDeviceStartService passes. It is the service handle, not
        // yet a connection that the file calls accept.
        if (serviceHandle != TheService() || !connection) return status::kBadArgument;
        State& state = Sim();
        Lock lock(state.mutex);
        if (state.knobs.failSteps[static_cast<std::size_t>(VelkaroSimConnectionOpen)]) return status::kFailed;
        std::uint64_t id = NewIdLocked(state);
        // False means open. Closing sets the value to true and keeps the entry, so a closed
        // connection remains distinct from an id that was never given out.
        state.connections.emplace(id, false);
        *connection = EncodeHandle<afc_connection>(HandleKind::Connection, id);
        return status::kOk;
    });
}

std::uint32_t AFCDirectoryOpen(afc_connection* connection, const char* path, afc_directory** directory) {
    Call call(Entry::AFCDirectoryOpen);
    call.Path(path);
    return call.Run([&]() -> std::uint32_t {
        std::optional<std::vector<Text>> raw;
        thread_local std::string root;  // its room kept: a listing probes every entry
        // A probe of an entry of a directory being listed on this connection
        // looks in that directory, held open since its first read.
        thread_local std::string relative;
        // The buffer outlives the call and still has the previous path in it.
        relative.clear();
        const bool parsed = path && RelativePath(path, relative) == status::kOk;
        // For "photos/trip/a" the cut is 11, the parent "photos/trip" and the name "a". A path
        // without a slash, or one that did not parse, has an empty parent and takes the full
        // lookup.
        const std::size_t cut = parsed ? relative.rfind('/') : std::string::npos;
        const std::string_view parent =
            cut == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, cut);
        std::shared_ptr<const Velkaro::platform::HeldBeneath> held;
        Admitted admitted = Admit(call, connection, [&](State& state, std::uint64_t connectionId) {
            if (!directory) return status::kBadArgument;
            // The knob and the root are copied here because the host lookups below run without the
            // lock.
            raw = state.knobs.rawListing;
            CopyRootLocked(state, root);
            if (!parent.empty()) {
                for (const auto& [id, open] : state.directories) {
                    // All conditions must hold for the shortcut. The root is compared too, since
                    // SetRoot may have changed it after that directory was opened, and the same
                    // relative path would then name another folder.
                    if (open->connection == connectionId && open->held && open->source.beneath &&
                        open->source.relative == parent && open->source.root == root) {
                        // Sharing ownership keeps the folder held through the lookup below, even
                        // if another thread closes the directory meanwhile.
                        held = open->held;
                        break;
                    }
                }
            }
            return status::kOk;
        });
        if (admitted.status) return admitted.status;
        // Only found here; the names are read at the first read.
        FoundDirectory found;
        const std::string name = held ? relative.substr(cut + 1) : std::string();
        // A ".." would lead out of the held folder, so it goes through the full lookup, as does
        // any name when no folder is held.
        const Velkaro::platform::BeneathLookup look =
            held && name != ".." ? Velkaro::platform::NameInHeld(*held, name) : Velkaro::platform::BeneathLookup{};
        // Found says that the lookup gave an answer, which may be that the name does not exist.
        // Any other status falls back to the walk from the root.
        if (look.status == Velkaro::platform::BeneathStatus::Found) {
            switch (look.type) {
                case fs::file_type::directory:
                    found.source.root = root;
                    found.source.relative = relative;
                    found.source.beneath = true;
                    break;
                case fs::file_type::not_found:
                    return status::kNotFound;
                case fs::file_type::symlink:
                    return status::kRefused;
                default:
                    return status::kWrongKind;
            }
        } else {
            found = FindDeviceDirectory(root, path);
        }
        if (found.status) return found.status;

        // The names stay unset, which is how the first read knows it has to take the snapshot.
        auto open = std::make_unique<OpenDirectory>();
        open->connection = admitted.connection;
        open->source = std::move(found.source);
        // The raw listing goes in after the source is moved, because the move would overwrite it.
        open->source.raw = std::move(raw);
        State& state = Sim();
        std::uint64_t id = 0;
        {
            Lock lock(state.mutex);
            open->endlessBytes = state.knobs.endlessNameBytes;
            id = NewIdLocked(state);
            state.directories.emplace(id, std::move(open));
        }
        call.Handle(id);
        *directory = EncodeHandle<afc_directory>(HandleKind::Directory, id);
        return status::kOk;
    });
}

// The first read works in three parts: check and copy the source under the lock, list the host
// folder without it, then lock again and store the names. Later reads finish within the first
// part. The name handed out stays valid until the next read or the close of the same directory.
std::uint32_t AFCDirectoryRead(afc_connection* connection, afc_directory* directory, char** name) {
    Call call(Entry::AFCDirectoryRead);
    return call.Run([&]() -> std::uint32_t {
        const std::optional<std::uint64_t> id = DecodeHandle(directory, HandleKind::Directory);
        // Used once under each lock. The record may be closed and freed in between, so the pointer
        // from the first lookup must not be kept. It relies on the id having been checked for null
        // by then.
        auto find = [&](State& state, std::uint64_t connectionId) -> OpenDirectory* {
            auto found = state.directories.find(*id);
            if (found == state.directories.end() || found->second->connection != connectionId) return nullptr;
            return found->second.get();
        };
        // Under the lock: the name handed out lives in the directory's record.
        auto next = [&](OpenDirectory& open) {
            const Text* entry = open.next < open.names->size() ? &(*open.names)[open.next++] : nullptr;
            if (!entry && open.endlessBytes > 0) {
                // The count at the end of a run of 'e's, cut to the length asked for.
                std::string count = std::to_string(++open.endlessCount);
                // With 5 bytes asked and a count of 12 the name is "eee12". With 1 byte only the
                // last digit fits, giving "2", so very short names repeat.
                open.current.assign(open.endlessBytes, 'e');
                std::size_t digits = std::min(count.size(), open.current.size());
                open.current.replace(open.current.size() - digits, digits, count, count.size() - digits, digits);
                *name = open.current.data();
                return status::kOk;
            }
            // The end of the listing and an absent entry look the same to the caller: a null name
            // with kOk. An absent entry has still moved the position on, so the next read gives
            // the name after it.
            if (!entry || !*entry) {
                *name = nullptr;
            } else {
                // Copied because the caller gets a writable pointer, and writing through it must
                // not alter the snapshot.
                open.current = **entry;
                *name = open.current.data();
            }
            return status::kOk;
        };
        std::optional<DirectorySource> unread;
        Admitted admitted = Admit(call, connection, [&](State& state, std::uint64_t connectionId) -> std::uint32_t {
            if (!id || !name) return status::kBadArgument;
            call.Handle(*id);
            OpenDirectory* open = find(state, connectionId);
            if (!open) return status::kBadArgument;
            if (open->names) return next(*open);
            // A copy, since the listing below reads it after the lock is gone.
            unread = open->source;
            return status::kOk;
        });
        // Without an unread source the name has already been handed out above, and the status is
        // kOk.
        if (admitted.status || !unread) return admitted.status;

        // The first read takes the snapshot, outside the lock as all host work is.
        std::optional<std::vector<Text>> names = ReadDeviceDirectory(*unread);
        std::shared_ptr<const Velkaro::platform::HeldBeneath> held;
        if (names && unread->beneath && !unread->raw)
            held = Velkaro::platform::HoldFolderBeneath(unread->root, unread->relative);
        State& state = Sim();
        Lock lock(state.mutex);
        OpenDirectory* open = find(state, admitted.connection);
        if (!open) return status::kBadArgument;  // closed meanwhile by another thread
        // Two threads may both have listed the folder. The first to get here stores its names; the
        // other drops its own and reads on from the shared position, so a name is not handed out
        // twice.
        if (!open->names) {
            if (!names) {
                *name = nullptr;
                return status::kFailed;  // gone or unreadable since the open; a later read tries again
            }
            open->names = std::move(names);
            open->held = std::move(held);
        }
        return next(*open);
    });
}

std::uint32_t AFCDirectoryCreate(afc_connection* connection, const char* path) {
    Call call(Entry::AFCDirectoryCreate);
    call.Path(path);
    return call.Run([&]() -> std::uint32_t {
        AdmittedPath admitted = AdmitPath(call, connection, path, NothingMore);
        if (admitted.status) return admitted.status;
        // A link counts as existing even when its target is missing, because TypeOf does not
        // follow it.
        if (admitted.path.isRoot || Exists(TypeOf(admitted.path.host))) return status::kExists;
        std::error_code ec;
        bool created = fs::create_directory(admitted.path.host, ec);
        // One level is made, not missing parents. If another thread made the folder since the
        // check, the call gives false without an error, and that is reported as kFailed too.
        return created && !ec ? status::kOk : status::kFailed;
    });
}

std::uint32_t AFCConnectionClose(afc_connection* connection) {
    Call call(Entry::AFCConnectionClose);
    const std::uint32_t result = call.Run([&]() -> std::uint32_t {
        State& state = Sim();
        Lock lock(state.mutex);
        std::uint64_t id = 0;
        // The connection is judged before the fault, in the same order as in AdmitLocked.
        if (std::uint32_t refused = ConnectionLocked(state, connection, id)) return refused;
        // A failed close leaves the connection open: the caller may retry it.
        if (call.Fault()) return call.Fault();
        // Files and directories opened on this connection are not released here, so OpenHandles
        // goes on counting them.
        state.connections[id] = true;
        return status::kOk;
    });
    // Runs after the lock in the body is released, and for refused and failed closes as well.
    WriteCallCounts();
    return result;
}

std::uint32_t AMDeviceStopSession(am_device* device) { return DeviceStep(Entry::AMDeviceStopSession, device, -1); }

std::uint32_t AMDeviceDisconnect(am_device* device) { return DeviceStep(Entry::AMDeviceDisconnect, device, -1); }

std::uint32_t AMDeviceRelease(am_device* device) { return DeviceStep(Entry::AMDeviceRelease, device, -1); }

std::uint32_t AFCFileRefOpen(afc_connection* connection, const char* path, std::uint64_t mode,
                             afc_file_ref* reference) {
    Call call(Entry::AFCFileRefOpen);
    call.Path(path);
    call.Size(mode);
    return call.Run([&]() -> std::uint32_t {
        AdmittedPath admitted = AdmitRoot(call, connection, [&](State&, std::uint64_t) {
            // Modes 1 and 2 open for reading and 3 for writing; 0 and 4, for example, are bad
            // arguments.
            return !reference || mode < 1 || mode > 3 ? status::kBadArgument : status::kOk;
        });
        if (admitted.status) return admitted.status;
        bool writing = mode == 3;
        auto open = std::make_shared<OpenFile>();
        open->writing = writing;
        open->connection = admitted.connection;
        // A file to read is looked up and opened in one walk where the host has one.
        if (!writing) open->file = OpenDeviceFileToRead(admitted.root, path);
        // Reached by every write, and by a read whose direct open gave nothing. The path is then
        // resolved to learn the exact reason, or to open the file by its host path.
        if (!open->file) {
            admitted.path = ResolveDevicePath(admitted.root, path);
            if (admitted.path.status) return admitted.path.status;
            fs::file_type type = admitted.path.type;
            if (admitted.path.isRoot || type == fs::file_type::directory) return status::kWrongKind;
            // A link or other special file is the wrong kind for reading and writing alike. A
            // missing file is an error only for reading.
            if (Exists(type) && type != fs::file_type::regular) return status::kWrongKind;
            if (!writing && !Exists(type)) return status::kNotFound;
            open->file = writing ? Velkaro::platform::LocalFile::OpenWritePath(admitted.path.host)
                                 : Velkaro::platform::LocalFile::OpenReadPath(admitted.path.host);
        }
        if (!open->file) return status::kFailed;
        State& state = Sim();
        std::uint64_t id = 0;
        {
            // The file gets its id only once it is open, so a failed open leaves nothing in the
            // table to close.
            Lock lock(state.mutex);
            id = NewIdLocked(state);
            state.files.emplace(id, std::move(open));
        }
        // The reference given out is the plain id. Unlike the directory and dictionary handles it
        // is not encoded, and FileLocked looks it up as it is.
        call.Handle(id);
        *reference = id;
        return status::kOk;
    });
}

std::uint32_t AFCFileInfoOpen(afc_connection* connection, const char* path, afc_dictionary** info) {
    Call call(Entry::AFCFileInfoOpen);
    call.Path(path);
    return call.Run([&]() -> std::uint32_t {
        bool rawSizeSet = false;
        Text rawSize;
        std::optional<std::vector<Pair>> rawInfo;
        AdmittedPath admitted = AdmitPath(call, connection, path, [&](State& state, std::uint64_t) {
            // The null check on path must stay ahead of the lookup below, which builds a string
            // view from it.
            if (!info || !path) return status::kBadArgument;
            rawSizeSet = state.knobs.rawSizeSet;
            rawSize = state.knobs.rawSize;
            auto raw = state.knobs.rawFileInfo.find(std::string_view(path));
            // Raw information is used before the size knob is looked at, so SetRawSize has no
            // effect on a path that has it. A refused path or an injected fault still wins over
            // both.
            if (raw != state.knobs.rawFileInfo.end()) rawInfo = raw->second;
            return status::kOk;
        });
        // Raw information answers for a path whether it exists or not.
        if (rawInfo && (admitted.status == status::kOk || admitted.status == status::kNotFound))
            return DictionaryOpened(std::move(*rawInfo), call, info);
        if (admitted.status) return admitted.status;
        auto pairs = FileInfo(admitted.path.host, admitted.path.facts, rawSizeSet, rawSize);
        // The entry can vanish between the admission and this query, in which case it is reported
        // as not found.
        if (!pairs) return status::kNotFound;
        return DictionaryOpened(std::move(*pairs), call, info);
    });
}

// Key and value point into the dictionary's own buffers and stay valid until its next read or its
// close. No connection is involved, so the dictionary handle alone decides.
std::uint32_t AFCKeyValueRead(afc_dictionary* dictionary, char** key, char** value) {
    Call call(Entry::AFCKeyValueRead);
    return call.Run([&]() -> std::uint32_t {
        if (call.Fault()) return call.Fault();
        auto id = DecodeHandle(dictionary, HandleKind::Dictionary);
        if (!id || !key || !value) return status::kBadArgument;
        call.Handle(*id);
        State& state = Sim();
        Lock lock(state.mutex);
        auto found = state.dictionaries.find(*id);
        if (found == state.dictionaries.end()) return status::kBadArgument;
        OpenDictionary& open = *found->second;
        // The real pairs come first. After them the key stays "endless" and the value counts "1",
        // "2", "3" and so on, so the end is not reached.
        if (open.next >= open.pairs.size() && open.endless) {
            open.key = "endless";
            open.value = std::to_string(++open.endlessCount);
            *key = open.key.data();
            *value = open.value.data();
            return status::kOk;
        }
        // The end is a null key and a null value with kOk, and further reads repeat it.
        if (open.next >= open.pairs.size()) {
            *key = nullptr;
            *value = nullptr;
            return status::kOk;
        }
        const Pair& pair = open.pairs[open.next++];
        // The buffers get "" for an absent half, but the caller gets null for it. A pair may thus
        // have a value without a key, which is not the end of the dictionary.
        open.key = pair.first.value_or("");
        open.value = pair.second.value_or("");
        *key = pair.first ? open.key.data() : nullptr;
        *value = pair.second ? open.value.data() : nullptr;
        return status::kOk;
    });
}

std::uint32_t AFCKeyValueClose(afc_dictionary* dictionary) {
    Call call(Entry::AFCKeyValueClose);
    return call.Run([&]() -> std::uint32_t {
        auto id = DecodeHandle(dictionary, HandleKind::Dictionary);
        // Declared before the lock, so it is destroyed after it and the pairs are freed without
        // holding the mutex.
        std::unique_ptr<OpenDictionary> released;
        State& state = Sim();
        Lock lock(state.mutex);
        if (id) {
            call.Handle(*id);
            auto found = state.dictionaries.find(*id);
            if (found != state.dictionaries.end()) {
                // Released even when failed, so that a failing close is no leak.
                released = std::move(found->second);
                state.dictionaries.erase(found);
            }
        }
        if (call.Fault()) return call.Fault();
        // Closing twice gives kBadArgument the second time, as the id is no longer in the table.
        return released ? status::kOk : status::kBadArgument;
    });
}

std::uint32_t AFCFileRefClose(afc_connection* connection, afc_file_ref reference) {
    Call call(Entry::AFCFileRefClose);
    call.Handle(reference);
    std::shared_ptr<OpenFile> released;  // closed after the lock is dropped
    return call.Run([&]() -> std::uint32_t {
        State& state = Sim();
        Lock lock(state.mutex);
        std::uint64_t connectionId = 0;
        // A refused connection returns before the file is taken out, so the reference stays open
        // and counted.
        if (std::uint32_t refused = ConnectionLocked(state, connection, connectionId)) return refused;
        released = FileLocked(state, reference, connectionId);
        // Released even when failed, so that a failing close is no leak.
        if (released) state.files.erase(reference);
        if (call.Fault()) return call.Fault();
        return released ? status::kOk : status::kBadArgument;
    });
}

std::uint32_t AFCFileRefRead(afc_connection* connection, afc_file_ref reference, void* buffer, std::uint32_t* count) {
    Call call(Entry::AFCFileRefRead);
    call.Handle(reference);
    if (count) call.Size(*count);
    return call.Run([&]() -> std::uint32_t {
        std::shared_ptr<OpenFile> file;
        std::uint32_t cap = 0;
        std::uint32_t delay = 0;
        Admitted admitted = Admit(call, connection, [&](State& state, std::uint64_t connectionId) {
            // A null buffer is accepted when zero bytes are asked for.
            if (!count || (!buffer && *count > 0)) return status::kBadArgument;
            file = FileLocked(state, reference, connectionId);
            if (!file) return status::kBadArgument;
            if (file->writing) return status::kWrongKind;
            cap = state.knobs.readCap;
            delay = state.knobs.readDelayMicros;
            return status::kOk;
        });
        if (admitted.status) return admitted.status;
        // The delay passes before the file's own lock is taken, so reads waiting on the same file
        // sleep side by side and not one after another.
        if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
        std::uint32_t wanted = cap > 0 && cap < *count ? cap : *count;
        // Two reads through one reference share its position, so they take turns from here to the
        // end. Reads of other files are not held up, as the lock belongs to this file.
        std::lock_guard io(file->io);
        // Straight from the host file into the caller's buffer.
        std::optional<std::size_t> got = file->file.ReadAt(buffer, wanted, file->position);
        // The position stays where it was, so a retry asks for the same bytes again.
        if (!got) {
            *count = 0;
            return status::kFailed;
        }
        // Moves by what came and not by what was asked: at position 100, a read of 64 that gets 40
        // goes on to 140.
        file->position += *got;
        *count = static_cast<std::uint32_t>(*got);
        call.Delivered(*got);
        return status::kOk;
    });
}

std::uint32_t AFCDirectoryClose(afc_connection* connection, afc_directory* directory) {
    Call call(Entry::AFCDirectoryClose);
    // Declared outside the body, so the record and any folder it holds are let go only after the
    // state mutex is released.
    std::unique_ptr<OpenDirectory> released;
    return call.Run([&]() -> std::uint32_t {
        State& state = Sim();
        Lock lock(state.mutex);
        std::uint64_t connectionId = 0;
        if (std::uint32_t refused = ConnectionLocked(state, connection, connectionId)) return refused;
        auto id = DecodeHandle(directory, HandleKind::Directory);
        if (id) {
            call.Handle(*id);
            auto found = state.directories.find(*id);
            // A directory of another connection is left open, and the close reports kBadArgument.
            if (found != state.directories.end() && found->second->connection == connectionId) {
                // Released even when failed, so that a failing close is no leak.
                released = std::move(found->second);
                state.directories.erase(found);
            }
        }
        if (call.Fault()) return call.Fault();
        return released ? status::kOk : status::kBadArgument;
    });
}

std::uint32_t AFCRemovePath(afc_connection* connection, const char* path) {
    Call call(Entry::AFCRemovePath);
    call.Path(path);
    return call.Run([&]() -> std::uint32_t {
        AdmittedPath admitted = AdmitPath(call, connection, path, NothingMore);
        if (admitted.status) return admitted.status;
        // The root folder itself cannot be removed through this call, even when it is empty.
        if (admitted.path.isRoot) return status::kRefused;
        if (!Exists(TypeOf(admitted.path.host))) return status::kNotFound;
        // Removes a file or an empty directory only; a full one is an error.
        std::error_code ec;
        // Held across both the emptiness check and the removal, so that other code taking this
        // lock cannot change the tree between the two.
        std::lock_guard editing(HostTreeLock());
        // If the folder cannot be examined, is_empty gives false and sets the error, which leads
        // to kFailed and not to kNotEmpty. A link to a folder is not a directory here, so it skips
        // the check.
        if (TypeOf(admitted.path.host) == fs::file_type::directory && !fs::is_empty(admitted.path.host, ec))
            return ec ? status::kFailed : status::kNotEmpty;
        // A link is removed itself and its target is left alone. An entry that vanished since the
        // check gives false without an error, reported as kFailed.
        bool removed = fs::remove(admitted.path.host, ec);
        return removed && !ec ? status::kOk : status::kFailed;
    });
}

std::uint32_t AFCFileRefWrite(afc_connection* connection, afc_file_ref reference, const void* buffer,
                              std::uint32_t count) {
    Call call(Entry::AFCFileRefWrite);
    call.Handle(reference);
    call.Size(count);
    return call.Run([&]() -> std::uint32_t {
        std::shared_ptr<OpenFile> file;
        std::uint32_t delay = 0;
        Admitted admitted = Admit(call, connection, [&](State& state, std::uint64_t connectionId) {
            if (!buffer && count > 0) return status::kBadArgument;
            file = FileLocked(state, reference, connectionId);
            if (!file) return status::kBadArgument;
            // A file opened for reading refuses writes, just as AFCFileRefRead refuses a file
            // opened for writing.
            if (!file->writing) return status::kWrongKind;
            delay = state.knobs.writeDelayMicros;
            return status::kOk;
        });
        if (admitted.status) return admitted.status;
        if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
        std::lock_guard io(file->io);
        // Straight from the caller's buffer into the host file.
        if (count > 0 && !file->file.Write(buffer, count)) {
            // The error must be asked for right after the failed write, before another host call
            // can replace it.
            const bool full = Velkaro::platform::LastLocalError().kind == Velkaro::platform::LocalError::Kind::DiskFull;
            return full ? status::kDiskFull : status::kFailed;
        }
        // Reached only when the whole buffer was written; a failed write does not move the
        // position.
        file->position += count;
        return status::kOk;
    });
}

CFStringRef __CFStringMakeConstantString(const char* text) {
    if (!text) return nullptr;
    try {
        State& state = Sim();
        Lock lock(state.mutex);
        // The same text gives the same pointer each time. If making the string throws, the slot
        // stays null and the next call for that text tries again.
        auto& slot = state.strings[text];
        if (!slot) {
            slot = std::make_unique<ConstantString>(ConstantString{text});
            // Registering the address is what lets AMDeviceStartService recognize the string and
            // read its text.
            state.stringAddresses.insert(slot.get());
        }
        return slot.get();
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"

// Scope guards for what an operation opens on the device: each releases its
// handle when it goes out of scope, so every return path releases by construction.
#pragma once

#include <cstdint>
#include <utility>

#include "binding/BindingState.h"
#include "session/SessionState.h"

namespace Velkaro {

class DeviceDirectory {
public:
    explicit DeviceDirectory(afc_connection* connection) : connection_(connection) {}
    DeviceDirectory(const DeviceDirectory&) = delete;
    DeviceDirectory& operator=(const DeviceDirectory&) = delete;
    ~DeviceDirectory() {
        if (directory_) Api().lpfAFCDirectoryClose(connection_, directory_);
    }
    // AFCDirectoryOpen; true when `path` opened as a directory.
    bool Open(const char* path) {
        afc_directory* directory = nullptr;
        if (Api().lpfAFCDirectoryOpen(connection_, path, &directory) != 0) return false;
        directory_ = directory;
        return true;
    }
    afc_directory* get() const { return directory_; }

private:
    afc_connection* connection_;
    afc_directory* directory_ = nullptr;
};

class DeviceDictionary {
public:
    DeviceDictionary() = default;
    DeviceDictionary(const DeviceDictionary&) = delete;
    DeviceDictionary& operator=(const DeviceDictionary&) = delete;
    ~DeviceDictionary() {
        if (dictionary_) Api().lpfAFCKeyValueClose(dictionary_);
    }
    // AFCFileInfoOpen / AFCDeviceInfoOpen; true on success.
    bool OpenFileInfo(afc_connection* connection, const char* path) {
        afc_dictionary* dictionary = nullptr;
        if (Api().lpfAFCFileInfoOpen(connection, path, &dictionary) != 0) return false;
        dictionary_ = dictionary;
        return true;
    }
    bool OpenDeviceInfo(afc_connection* connection) {
        afc_dictionary* dictionary = nullptr;
        if (Api().lpfAFCDeviceInfoOpen(connection, &dictionary) != 0) return false;
        dictionary_ = dictionary;
        return true;
    }

    // Next pair; false at the end (a null key or value) and on a failed
    // read, which failed() then tells apart.
    bool Next(const char*& key, const char*& value) {
        if (!dictionary_ || failed_) return false;
        char* k = nullptr;
        char* v = nullptr;
        failed_ = Api().lpfAFCKeyValueRead(dictionary_, &k, &v) != 0;
        key = k;
        value = v;
        return !failed_ && k && v;
    }
    bool failed() const { return failed_; }

private:
    afc_dictionary* dictionary_ = nullptr;
    bool failed_ = false;
};

class DeviceFile {
public:
    explicit DeviceFile(afc_connection* connection) : connection_(connection) {}
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;
    ~DeviceFile() { Close(); }

    // AFCFileRefOpen; the status is passed back.
    std::uint32_t Open(const char* path, std::uint64_t mode) {
        afc_file_ref ref = 0;
        std::uint32_t status = Api().lpfAFCFileRefOpen(connection_, path, mode, &ref);
        if (status == 0) {
            reference_ = ref;
            open_ = true;
        }
        return status;
    }
    afc_file_ref get() const { return reference_; }
    afc_connection* connection() const { return connection_; }

    // Closes now, once; the status of AFCFileRefClose, 0 when already closed.
    std::uint32_t Close() {
        if (!std::exchange(open_, false)) return 0;
        return Api().lpfAFCFileRefClose(connection_, reference_);
    }

private:
    afc_connection* connection_;
    afc_file_ref reference_ = 0;
    bool open_ = false;
};

}  // namespace Velkaro

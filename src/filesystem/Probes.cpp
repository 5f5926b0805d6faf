// Single-path probes and edits: directory test, existence, size, metadata,
// create, delete, rename.
#include <limits>

#include "filesystem/DeviceFiles.h"
#include "support/Reasons.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {
namespace {

std::optional<std::uint64_t> FileSize64(const std::string& deviceSource) {
    try {
        DeviceLink link(device::kReadFileSizeNeeds);
        if (!link) return std::nullopt;
        return device::ReadFileSize(link, deviceSource);
    } catch (...) {
        reasons::NoteException(std::current_exception());
        return std::nullopt;
    }
}

}  // namespace

bool CVelkaro::IsDirectory(const std::string& path) {
    reasons::OperationScope scope(_failures, "IsDirectory", path);
    try {
        DeviceLink link(device::kIsDirectoryNeeds);
        return scope.Done(link && device::IsDirectory(link, path));
    } catch (...) {
        reasons::NoteException(std::current_exception());
        return scope.Done(false);
    }
}

bool CVelkaro::FileExists(const std::string& filePath) {
    reasons::OperationScope scope(_failures, "FileExists", filePath);
    try {
        DeviceLink link(device::kExistsNeeds);
        return scope.Done(link && device::Exists(link, filePath));
    } catch (...) {
        reasons::NoteException(std::current_exception());
        return scope.Done(false);
    }
}

std::optional<std::uint64_t> CVelkaro::GetFileSize64(const std::string& deviceSource) {
    reasons::OperationScope scope(_failures, "GetFileSize64", deviceSource);
    return scope.Done(FileSize64(deviceSource));
}

std::optional<SFileInfo> CVelkaro::Stat(const std::string& devicePath) {
    reasons::OperationScope scope(_failures, "Stat", devicePath);
    try {
        DeviceLink link(device::kReadFileInfoNeeds);
        if (!link) return scope.Done(std::optional<SFileInfo>());
        std::optional<device::FileInfo> info = device::ReadFileInfo(link, devicePath);
        if (!info) return scope.Done(std::optional<SFileInfo>());
        std::optional<SFileInfo> record = device::Describe(*info);
        if (!record) {
            reasons::Note(FailureReason::Unspecified);
            reasons::Current().systemMessage = "the device did not say what the path is (st_ifmt, st_size)";
        }
        return scope.Done(std::move(record));
    } catch (...) {
        reasons::NoteException(std::current_exception());
        return scope.Done(std::optional<SFileInfo>());
    }
}

std::uint32_t CVelkaro::GetFileSize(const std::string& deviceSource) {
    reasons::OperationScope scope(_failures, "GetFileSize", deviceSource);
    std::optional<std::uint64_t> size = FileSize64(deviceSource);
    if (!size) {
        scope.Commit();
        return 0;
    }
    // 0 rather than the low 32 bits of a size that does not fit.
    if (*size > std::numeric_limits<std::uint32_t>::max()) {
        reasons::Note(FailureReason::BoundReached);
        reasons::Current().systemMessage = "a size of 4 GiB or more (" + std::to_string(*size) + " bytes)";
        scope.Commit();
        return 0;
    }
    return static_cast<std::uint32_t>(*size);
}

bool CVelkaro::CreateDirectory(const std::string& newDirPath) {
    reasons::OperationScope scope(_failures, "CreateDirectory", newDirPath);
    try {
        DeviceLink link(device::kIsDirectoryNeeds | device::kMakeDirectoryNeeds);
        if (!link) return scope.Done(false);
        bool exists = false;
        {
            reasons::Quiet probe;  // a path that is no directory is what we hope for
            exists = device::IsDirectory(link, newDirPath);
        }
        if (exists) {
            reasons::Note(FailureReason::Exists);
            return scope.Done(false);
        }
        return scope.Done(device::MakeDirectory(link, newDirPath));
    } catch (...) {
        reasons::NoteException(std::current_exception());
        return scope.Done(false);
    }
}

bool CVelkaro::Delete(const std::string& path) {
    reasons::OperationScope scope(_failures, "Delete", path);
    try {
        DeviceLink link(device::kRemoveNeeds);
        return scope.Done(link && device::Remove(link, path));
    } catch (...) {
        reasons::NoteException(std::current_exception());
        return scope.Done(false);
    }
}

bool CVelkaro::Rename(const std::string& from, const std::string& to) {
    reasons::OperationScope scope(_failures, "Rename", from);
    try {
        // A library without AFCRenamePath leaves the link unusable: false, nothing called.
        DeviceLink link(device::kRenameNeeds);
        return scope.Done(link && device::Rename(link, from, to));
    } catch (...) {
        reasons::NoteException(std::current_exception());
        return scope.Done(false);
    }
}

}  // namespace Velkaro

// Upload of a local file into a device directory. The data goes to a
// temporary device file that takes the target's name only once it is
// complete, so a failure never costs the file it would replace.
#include <vector>

#include "filesystem/DeviceFiles.h"
#include "platform/Platform.h"
#include "transfer/LocalNames.h"
#include "transfer/Transfer.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {
namespace {

// A device path that this upload created; removed unless it was committed.
class TemporaryDeviceFile {
public:
    static constexpr EntrySet kNeeds =
        device::kExistsNeeds | device::kIsDirectoryNeeds | device::kRemoveNeeds | device::kRenameNeeds;

    TemporaryDeviceFile(const DeviceLink& link, const std::string& folder, const std::string& name)
        : link_(link), folder_(folder), stem_(name.substr(0, 100)) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            path_ = TemporaryName("part");
            if (!device::Exists(link_, path_)) return;
        }
        path_.clear();
    }
    TemporaryDeviceFile(const TemporaryDeviceFile&) = delete;
    TemporaryDeviceFile& operator=(const TemporaryDeviceFile&) = delete;
    ~TemporaryDeviceFile() {
        if (!committed_ && !path_.empty()) device::Remove(link_, path_);
    }

    const std::string& path() const { return path_; }

    // Moves the temporary file over `target`. Where the device does not
    // replace on rename, the old file steps aside under a name of its own
    // and comes back if the new one cannot take its place.
    bool CommitTo(const std::string& target) {
        if (device::IsDirectory(link_, target) && !device::Remove(link_, target)) return false;
        if (device::Rename(link_, path_, target)) return committed_ = true;
        if (!device::Exists(link_, target)) return false;
        const std::string aside = TemporaryName("old");
        if (!device::Rename(link_, target, aside)) return false;
        if (!device::Rename(link_, path_, target)) {
            device::Rename(link_, aside, target);
            return false;
        }
        committed_ = true;
        device::Remove(link_, aside);
        return true;
    }

private:
    std::string TemporaryName(const char* kind) const {
        return folder_ + "/." + stem_ + "." + platform::RandomToken() + "." + kind;
    }

    const DeviceLink& link_;
    std::string folder_;
    std::string stem_;
    std::string path_;
    bool committed_ = false;
};

// A name from the local side must not reach outside the destination directory.
bool IsSafeDeviceName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

bool CVelkaro::PutFile(const FileCopyInfo& fci) {
    // The local name in the device's UTF-8.
    const std::optional<std::string> name = local::DeviceFileName(fci.FileName().value_or(std::string()));
    if (!name || !IsSafeDeviceName(*name)) return false;
    try {
        DeviceLink link(device::kIsDirectoryNeeds | TemporaryDeviceFile::kNeeds | DeviceFile::kOpenNeeds |
                        DeviceFile::kWriteNeeds);
        if (!link) return false;
        if (!platform::FileExists(fci.FullSourcePath)) return false;
        if (!device::IsDirectory(link, fci.DestinationDirectory)) return false;
        const std::string target = fci.DestinationDirectory + "/" + *name;

        platform::LocalFile source = platform::LocalFile::OpenRead(fci.FullSourcePath);
        if (!source) return false;
        std::optional<std::uint64_t> size = source.Length();
        if (!size) return false;
        const transfer::ChunkPlan plan = transfer::PlanChunks(*size);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(plan.chunkLength));

        TemporaryDeviceFile temporary(link, fci.DestinationDirectory, *name);
        if (temporary.path().empty()) return false;
        DeviceFile file(link);
        if (!file.Open(temporary.path().c_str(), FileMode::WriteTruncate)) return false;

        auto copy = [&](std::uint64_t length) {
            if (!transfer::ReadLocalFully(source, buffer.data(), length)) return false;
            return file.Write(buffer.data(), static_cast<std::uint32_t>(length));
        };
        for (std::uint64_t i = 0; i < plan.chunks; ++i) {
            if (!copy(plan.chunkLength)) return false;
        }
        if (plan.remainder != 0 && !copy(plan.remainder)) return false;
        if (!file.Close()) return false;
        return temporary.CommitTo(target);
    } catch (...) {
        return false;
    }
}

}  // namespace Velkaro

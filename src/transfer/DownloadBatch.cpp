// Download of many device files at once. Each file keeps the single
// download's promise; what the batch saves is the flush: every file is
// written to its temporary file first, the file systems holding them are
// flushed once each, and only then does each temporary file replace its
// destination, in order. A flush per file in sequence costs a disk round trip
// per file, which is almost all the time of a tree of small files.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesystem/DeviceFiles.h"
#include "support/Failure.h"
#include "transfer/DownloadParts.h"
#include "velkaro/Velkaro.h"

namespace Velkaro {
namespace {

// A copied file waiting for the batch's flush.
struct Written {
    std::size_t index;
    std::unique_ptr<transfer::TemporaryLocalFile> temporary;
};

}  // namespace

std::vector<DownloadResult> CVelkaro::GetFiles(const std::vector<FileDownload>& files) {
    _cancelFileOperation.store(false);
    std::vector<DownloadResult> results(files.size(), DownloadResult::Failed);
    DeviceLink link(DeviceFile::kOpenNeeds | DeviceFile::kReadNeeds | device::kReadFileInfoNeeds);
    if (!link) return results;
    auto cancelled = [this] { return _cancelFileOperation.load(std::memory_order_acquire); };
    auto cancelRest = [&](std::size_t from) {
        for (std::size_t i = from; i < files.size(); ++i) results[i] = DownloadResult::Cancelled;
    };

    std::vector<Written> written;
    try {
        platform::FileSystemFlush flush;
        std::unordered_map<std::string, bool> flushedWhole;  // folder -> covered by `flush`
        std::vector<std::uint8_t> buffer;
        std::uint64_t total = 0;  // the sizes known so far
        for (const FileDownload& each : files) total += each.size.value_or(0);
        std::uint64_t done = 0;

        for (std::size_t i = 0; i < files.size(); ++i) {
            if (cancelled()) {
                cancelRest(i);
                break;
            }
            const FileDownload& item = files[i];
            if (local::NamePart(item.destination).empty()) continue;

            DeviceFile file(link);
            if (!file.Open(item.source.c_str(), FileMode::ReadUpdate)) continue;
            std::optional<std::uint64_t> size = item.size;
            std::optional<std::int64_t> modified = item.modifiedNanos;
            if (!size) {
                std::optional<device::FileInfo> info = device::ReadFileInfo(link, item.source);
                if (!info || !info->size) continue;
                size = info->size;
                if (!modified) modified = info->modifiedNanos;
                total += *size;
            }

            const std::string folder = local::DirectoryPart(item.destination);
            auto known = flushedWhole.find(folder);
            if (known == flushedWhole.end())
                known = flushedWhole.emplace(folder, flush.Cover(folder.empty() ? "." : folder)).first;
            auto temporary = std::make_unique<transfer::TemporaryLocalFile>(item.destination);
            if (!*temporary) continue;

            const std::uint64_t before = done;
            const transfer::CopyOutcome outcome =
                transfer::CopyToLocal(file, *size, temporary->file(), buffer, cancelled, [&](std::uint64_t bytes) {
                    const transfer::ProgressScale scale(total);
                    raise_OnCopyProgressIndicationEvent(scale(total), scale(before + bytes));
                });
            if (outcome == transfer::CopyOutcome::Cancelled) {
                cancelRest(i);
                break;
            }
            if (outcome == transfer::CopyOutcome::Failed) continue;
            done = before + *size;

            file.Close();  // everything was read; its status changes nothing
            if (modified) temporary->file().SetModificationTime(*modified);
            if (!temporary->Seal(!known->second)) continue;
            written.push_back({i, std::move(temporary)});
        }

        if (!cancelled() && !flush.Flush()) written.clear();  // nothing is known to be on disk
        if (cancelled()) {
            for (const Written& each : written) results[each.index] = DownloadResult::Cancelled;
            return results;  // the temporary files go with `written`
        }
        for (Written& each : written) {
            if (each.temporary->Publish(files[each.index].destination)) results[each.index] = DownloadResult::Done;
        }
    } catch (...) {
        WriteFailure(std::current_exception(), "GetFiles");
        for (DownloadResult& result : results) {
            if (result != DownloadResult::Done) result = DownloadResult::Failed;
        }
    }
    return results;
}

}  // namespace Velkaro

#include "Interrupt.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "Errors.h"
#include "Host.h"
#include "Names.h"

namespace velkaro_cli {
namespace {

namespace fs = std::filesystem;

constexpr int kInterruptedExit = 130;
// The library keeps this much of the name in a temporary name.
constexpr std::size_t kTemporaryStem = 100;

std::atomic<bool> g_interrupted{false};
std::atomic<Velkaro::CVelkaro*> g_cancelTarget{nullptr};

struct Copy {
    bool upload = false;
    std::string folder;  // local folder with its separator, or device directory
    std::string name;
    Velkaro::CVelkaro* velkaro = nullptr;
    fs::file_time_type started;
};
std::mutex g_copyMutex;
std::vector<Copy> g_copies;
// A batch's downloads are read from the batch itself, which outlives them:
// no second list of every name while it runs.
const std::vector<Velkaro::FileDownload>* g_batch = nullptr;
fs::file_time_type g_batchStarted;

bool IsHexToken(std::string_view text) {
    return !text.empty() && text.size() <= 16 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The downloads' temporary files, one pass over each folder they are in.
void RemoveLocalTemporaries(const std::vector<Copy>& copies) {
    std::map<std::string, std::vector<const Copy*>> byFolder;
    for (const Copy& copy : copies) byFolder[copy.folder].push_back(&copy);
    for (const auto& [folderText, inFolder] : byFolder) {
        std::error_code error;
        fs::path folder = host::LocalPath(folderText.empty() ? std::string(".") : folderText);
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::optional<std::string> name = host::LocalText(it->path().filename());
            if (!name) continue;
            for (const Copy* copy : inFolder) {
                if (!IsTemporaryNameOf(*name, copy->name)) continue;
                std::error_code ignored;
                if (it->symlink_status(ignored).type() != fs::file_type::regular) break;
                // Only a file written since the copy began: an older one is not ours.
                if (fs::last_write_time(it->path(), ignored) < copy->started - std::chrono::seconds(2)) break;
                fs::remove(it->path(), ignored);
                break;
            }
        }
    }
}

void RemoveDeviceTemporary(const Copy& copy) {
    std::optional<std::vector<std::string>> names = copy.velkaro->GetDirectoryListing(copy.folder, 1);
    if (!names) return;
    for (const std::string& name : *names) {
        if (IsTemporaryNameOf(name, copy.name)) copy.velkaro->Delete(JoinDevicePath(copy.folder, name));
    }
}

Copy LocalCopy(const std::string& destination, fs::file_time_type started) {
    std::string name = LocalBaseName(destination);
    std::string folder = destination.substr(0, destination.size() - name.size());
    return Copy{false, folder, name, nullptr, started};
}

void OnStop(int count) {
    if (count == 1) {
        g_interrupted.store(true);
        if (Velkaro::CVelkaro* target = g_cancelTarget.load()) target->CancelFileOperation();
        return;
    }
    std::vector<Copy> copies;
    {
        std::lock_guard lock(g_copyMutex);
        copies = g_copies;
        if (g_batch) {
            for (const Velkaro::FileDownload& each : *g_batch)
                copies.push_back(LocalCopy(each.destination, g_batchStarted));
        }
    }
    if (!copies.empty() && copies.front().upload) {
        RemoveDeviceTemporary(copies.front());
    } else {
        RemoveLocalTemporaries(copies);
    }
    std::fprintf(stderr, "\nvelkaro: interrupted again: stopped at once\n");
    std::fflush(stderr);
    host::ExitNow(kInterruptedExit);
}

void Begin(std::vector<Copy> copies) {
    std::lock_guard lock(g_copyMutex);
    g_copies = std::move(copies);
    g_batch = nullptr;
}

}  // namespace

void InstallInterruptHandling() {
    host::InstallStopHandler(OnStop);
    host::CatchFileSizeLimit();
}

bool InterruptRequested() { return g_interrupted.load(); }

void ThrowIfInterrupted() {
    if (InterruptRequested()) throw Interrupted();
}

CancelOnInterrupt::CancelOnInterrupt(Velkaro::CVelkaro& velkaro) : velkaro_(velkaro) {
    g_cancelTarget.store(&velkaro_);
    // A request that came before this one was set up still cancels.
    if (InterruptRequested()) velkaro_.CancelFileOperation();
}

CancelOnInterrupt::~CancelOnInterrupt() {
    Velkaro::CVelkaro* self = &velkaro_;
    g_cancelTarget.compare_exchange_strong(self, nullptr);
}

bool IsTemporaryNameOf(const std::string& name, const std::string& target) {
    std::string prefix = "." + target.substr(0, kTemporaryStem) + ".";
    constexpr std::string_view kSuffix = ".part";
    if (name.size() <= prefix.size() + kSuffix.size() || !name.starts_with(prefix) || !name.ends_with(kSuffix))
        return false;
    return IsHexToken(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kSuffix.size()));
}

CopyUnderWay::CopyUnderWay(const std::string& destination) {
    Begin({LocalCopy(destination, fs::file_time_type::clock::now())});
}

CopyUnderWay::CopyUnderWay(const std::vector<Velkaro::FileDownload>& batch) {
    std::lock_guard lock(g_copyMutex);
    g_copies.clear();
    g_batch = &batch;
    g_batchStarted = fs::file_time_type::clock::now();
}

CopyUnderWay::CopyUnderWay(Velkaro::CVelkaro& velkaro, const std::string& directory, const std::string& name) {
    Begin({Copy{true, directory, name, &velkaro, fs::file_time_type::clock::now()}});
}

CopyUnderWay::~CopyUnderWay() {
    std::lock_guard lock(g_copyMutex);
    g_copies.clear();
    g_batch = nullptr;
}

}  // namespace velkaro_cli

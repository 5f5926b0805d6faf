#include "Progress.h"

#include <cstdio>

namespace velkaro_cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string Duration(double seconds) {
    auto total = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(total / 3600),
                      static_cast<unsigned long long>(total / 60 % 60), static_cast<unsigned long long>(total % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(total / 60),
                      static_cast<unsigned long long>(total % 60));
    }
    return text;
}

}  // namespace

std::string HumanBytes(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    auto value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

Progress::Progress(bool enabled, std::uint64_t totalBytes, std::size_t totalFiles)
    : enabled_(enabled), totalBytes_(totalBytes), totalFiles_(totalFiles) {
    Draw(true);
}

Progress::~Progress() {
    if (drawn_) std::fputc('\n', stderr);
}

void Progress::FileBytes(std::uint64_t done) {
    currentBytes_ = done;
    Draw(false);
}

void Progress::FileDone(std::uint64_t size) {
    finishedBytes_ += size;
    currentBytes_ = 0;
    ++filesDone_;
    Draw(true);
}

void Progress::Draw(bool force) {
    if (!enabled_) return;
    Clock::time_point now = Clock::now();
    if (!force && drawn_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;

    std::uint64_t done = finishedBytes_ + currentBytes_;
    double elapsed = std::chrono::duration<double>(now - start_).count();
    double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
    unsigned percent = 0;
    if (totalBytes_ > 0) {
        percent = static_cast<unsigned>(static_cast<double>(done) * 100.0 / static_cast<double>(totalBytes_));
    } else if (filesDone_ >= (totalFiles_ > 0 ? totalFiles_ : 1)) {
        percent = 100;  // empty files: done once they are all there
    }

    std::string line = HumanBytes(done) + " / " + HumanBytes(totalBytes_) + "  " + std::to_string(percent) + "%  " +
                       HumanBytes(static_cast<std::uint64_t>(rate)) + "/s";
    if (rate > 0.0 && done < totalBytes_) {
        line += "  " + Duration(static_cast<double>(totalBytes_ - done) / rate) + " left";
    }
    if (totalFiles_ > 0) {
        line += "  " + std::to_string(filesDone_) + "/" + std::to_string(totalFiles_) + " files";
    }
    // Spaces rather than an erase sequence: every console understands them.
    std::size_t width = line.size();
    if (width < lastWidth_) line.append(lastWidth_ - width, ' ');
    lastWidth_ = width;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace velkaro_cli

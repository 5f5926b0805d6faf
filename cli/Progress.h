// The progress line of pulls and pushes: bytes, percent, rate, time left and,
// for trees, files done of files total. Drawn on standard error over itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velkaro_cli {

// "512 B", "1.5 KiB", "3.0 GiB".
std::string HumanBytes(std::uint64_t bytes);

class Progress {
public:
    // `enabled` false draws nothing. `totalFiles` 0 means a single file.
    Progress(bool enabled, std::uint64_t totalBytes, std::size_t totalFiles);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // Ends the line if one was drawn.
    ~Progress();

    // Bytes of the current file so far.
    void FileBytes(std::uint64_t done);
    // The current file is complete with `size` bytes.
    void FileDone(std::uint64_t size);

private:
    void Draw(bool force);

    using Clock = std::chrono::steady_clock;
    bool enabled_;
    std::uint64_t totalBytes_;
    std::size_t totalFiles_;
    std::uint64_t finishedBytes_ = 0;  // of the files already complete
    std::uint64_t currentBytes_ = 0;
    std::size_t filesDone_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
    std::size_t lastWidth_ = 0;
    bool drawn_ = false;
};

}  // namespace velkaro_cli

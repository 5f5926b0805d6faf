// What pulls and pushes show on standard error: while a tree is planned, a
// "scanning N entries" line; while copying, a line with the current file's
// name, bytes, percent, rate, time left and, for trees, files done of files
// total, redrawn over itself and cut to the terminal's width; messages about
// skipped entries between them; and a summary at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velkaro_cli {

// "512 B", "1.5 KiB", "3.0 GiB".
std::string HumanBytes(std::uint64_t bytes);
// `line` cut to at most `columns` characters, counting each UTF-8 character as one.
std::string FitToColumns(const std::string& line, std::size_t columns);

class Progress {
public:
    // `enabled` false draws nothing; messages are still written.
    explicit Progress(bool enabled);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // Ends the line if one was drawn.
    ~Progress();

    // While planning: `entries` seen so far.
    void Scanning(std::size_t entries);
    // Copying starts: `totalFiles` 0 means a single file.
    void Start(std::uint64_t totalBytes, std::size_t totalFiles);
    // The file now being copied, by the name shown.
    void Begin(const std::string& name);
    // Bytes of the current file so far.
    void FileBytes(std::uint64_t done);
    // The current file is complete with `size` bytes.
    void FileDone(std::uint64_t size);
    // One line on standard error ("velkaro: " + text), the progress line moved out of its way.
    void Message(const std::string& text);
    // The last line: like Message, and the progress line is not drawn again.
    void Finish(const std::string& text);

    std::size_t FilesDone() const { return filesDone_; }
    std::uint64_t BytesDone() const { return finishedBytes_; }
    std::uint64_t TotalBytes() const { return totalBytes_; }
    std::size_t TotalFiles() const { return totalFiles_; }
    bool Enabled() const { return enabled_; }

private:
    void Draw(bool force);
    void Show(const std::string& line);
    void Clear();

    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool copying_ = false;
    std::size_t scanned_ = 0;
    std::optional<std::chrono::steady_clock::time_point> scanStart_;
    std::uint64_t totalBytes_ = 0;
    std::size_t totalFiles_ = 0;
    std::uint64_t finishedBytes_ = 0;  // of the files already complete
    std::uint64_t currentBytes_ = 0;
    std::size_t filesDone_ = 0;
    std::string current_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
    std::size_t lastWidth_ = 0;
    bool drawn_ = false;
};

}  // namespace velkaro_cli

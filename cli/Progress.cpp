#include "Progress.h"

#include <cstdio>
#include <vector>

#include "Host.h"
#include "Names.h"

namespace velkaro_cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Without a known width: the narrowest common terminal.
constexpr std::size_t kDefaultColumns = 80;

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

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t Columns(const std::string& text) {
    std::size_t columns = 0;
    for (char c : text)
        if (!IsContinuation(c)) ++columns;
    return columns;
}

// The columns the line may use: one less than the terminal's, so that the
// cursor never wraps to a new row.
std::size_t Room() {
    int columns = host::TerminalColumns();
    std::size_t width = columns > 0 ? static_cast<std::size_t>(columns) : kDefaultColumns;
    return width > 1 ? width - 1 : 1;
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

std::string FitToColumns(const std::string& line, std::size_t columns) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (IsContinuation(line[i])) continue;
        if (seen == columns) return line.substr(0, i);
        ++seen;
    }
    return line;
}

Progress::Progress(bool enabled) : enabled_(enabled) {}

Progress::~Progress() {
    if (drawn_) std::fputc('\n', stderr);
}

void Progress::Scanning(std::size_t entries) {
    scanned_ = entries;
    if (!enabled_) return;
    Clock::time_point now = Clock::now();
    if (!scanStart_) scanStart_ = now;
    // A plan made in a moment shows nothing: the line would only flicker.
    if (now - *scanStart_ < kRedrawInterval) return;
    if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    Show("scanning " + Grouped(entries) + (entries == 1 ? " entry" : " entries"));
}

void Progress::Start(std::uint64_t totalBytes, std::size_t totalFiles) {
    totalBytes_ = totalBytes;
    totalFiles_ = totalFiles;
    copying_ = true;
    start_ = Clock::now();
    Draw(true);
}

void Progress::Begin(const std::string& name) {
    current_ = Printable(name);
    Draw(true);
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

void Progress::Message(const std::string& text) {
    Clear();
    std::fprintf(stderr, "velkaro: %s\n", text.c_str());
    std::fflush(stderr);
    if (copying_) Draw(true);
}

void Progress::Finish(const std::string& text) {
    copying_ = false;
    Message(text);
}

void Progress::Draw(bool force) {
    if (!enabled_ || !copying_) return;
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

    // The parts in the order they are given up when the line is too long;
    // the name, first on the line, is cut last.
    std::string percentText = std::to_string(percent) + "%";
    std::string files =
        totalFiles_ > 0 ? std::to_string(filesDone_) + "/" + std::to_string(totalFiles_) + " files" : "";
    std::string bytes = HumanBytes(done) + " / " + HumanBytes(totalBytes_);
    std::string speed = HumanBytes(static_cast<std::uint64_t>(rate)) + "/s";
    std::string left =
        rate > 0.0 && done < totalBytes_ ? Duration(static_cast<double>(totalBytes_ - done) / rate) + " left" : "";
    // Shown in this order; given up from the end of `dropOrder` while the
    // line is too long. The name, first on the line, is cut last.
    enum Part { kBytes, kPercent, kSpeed, kLeft, kFiles, kParts };
    const std::string texts[kParts] = {bytes, percentText, speed, left, files};
    bool shown[kParts] = {true, true, true, true, true};
    auto joined = [&] {
        std::string text;
        for (int part = 0; part < kParts; ++part) {
            if (shown[part] && !texts[part].empty()) text += (text.empty() ? "" : "  ") + texts[part];
        }
        return text;
    };
    // The name keeps at least this many columns before figures are given up.
    constexpr std::size_t kNameColumns = 12;
    const Part dropOrder[] = {kLeft, kBytes, kSpeed, kFiles};
    std::size_t room = Room();
    std::string figures = joined();
    for (Part part : dropOrder) {
        if (Columns(figures) + (current_.empty() ? 0 : kNameColumns) <= room) break;
        shown[part] = false;
        figures = joined();
    }
    std::string line = figures;
    if (!current_.empty() && Columns(figures) + 2 < room) {
        std::size_t nameRoom = room - Columns(figures) - 2;
        std::string name = current_;
        if (Columns(name) > nameRoom) name = nameRoom > 3 ? FitToColumns(name, nameRoom - 3) + "..." : "";
        if (!name.empty()) line = name + "  " + figures;
    }
    Show(FitToColumns(line, room));
}

void Progress::Show(const std::string& line) {
    // Spaces rather than an erase sequence: every console understands them.
    std::string text = line;
    std::size_t width = Columns(line);
    if (width < lastWidth_) text.append(lastWidth_ - width, ' ');
    lastWidth_ = width;
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%s\r", std::string(lastWidth_, ' ').c_str());
    lastWidth_ = 0;
    drawn_ = false;
}

}  // namespace velkaro_cli

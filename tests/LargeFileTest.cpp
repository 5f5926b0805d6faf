// A file past 4 GiB both ways. The source is sparse, with marked regions
// where 32-bit sizes or offsets would go wrong, so that it is quick to make;
// the copy is compared whole and removed at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

namespace fs = std::filesystem;
using Velkaro::FileCopyInfo;

constexpr std::uint64_t kChunk = 1'024'000;
constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;
// Whole chunks past 4 GiB and a remainder.
constexpr std::uint64_t kSize = kFourGiB + 3 * kChunk + 12'345;
constexpr std::uint64_t kMarkLength = 4096;
// Start, across the 4 GiB line, across the last whole chunk's end, the end.
constexpr std::uint64_t kMarks[] = {0, kFourGiB - kMarkLength / 2, (kSize / kChunk) * kChunk - 100,
                                    kSize - kMarkLength};

void MakeSparseFile(const std::string& path) {
    { std::ofstream create(fs::path(path), std::ios::binary | std::ios::trunc); }
    fs::resize_file(path, kSize);
    std::fstream out(fs::path(path), std::ios::binary | std::ios::in | std::ios::out);
    for (std::uint64_t at : kMarks) {
        const std::vector<std::uint8_t> mark = Pattern(kMarkLength, static_cast<std::uint32_t>(at % 1000 + 1));
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(mark.data()), static_cast<std::streamsize>(mark.size()));
    }
    ASSERT_TRUE(out.good()) << "cannot make " << path;
}

// Compares two files block by block; the first differing offset, or nothing.
std::optional<std::uint64_t> FirstDifference(const std::string& a, const std::string& b) {
    std::ifstream left(fs::path(a), std::ios::binary);
    std::ifstream right(fs::path(b), std::ios::binary);
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    for (std::uint64_t offset = 0;; offset += x.size()) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount())
            return offset + static_cast<std::uint64_t>(std::min(left.gcount(), right.gcount()));
        const auto count = static_cast<std::ptrdiff_t>(left.gcount());
        const auto differs = std::mismatch(x.begin(), x.begin() + count, y.begin());
        if (differs.first != x.begin() + count) return offset + static_cast<std::uint64_t>(differs.first - x.begin());
        if (static_cast<std::size_t>(count) < x.size()) return std::nullopt;
    }
}

class LargeFileTest : public ConnectedDeviceTest {
protected:
    void SetUp() override {
        // The copy is real data, not sparse: it needs room for a whole file.
        const std::uintmax_t available = fs::space(fs::path(local.path())).available;
        if (available < kSize + (std::uint64_t{1} << 30)) {
            GTEST_SKIP() << "needs " << ((kSize >> 30) + 1) << " GiB free beside " << local.path() << ", has "
                         << (available >> 30) << " GiB";
        }
        ConnectedDeviceTest::SetUp();
    }
};

TEST_F(LargeFileTest, DownloadsAFileOfMoreThanFourGiBWholeWithScaledProgress) {
    MakeDeviceFolder("/dir");
    MakeSparseFile(DevicePathOnHost("/dir/big.bin"));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    velkaro.add_OnCopyProgressIndicationEvent(
        [&](std::uint32_t maximum, std::uint32_t current) { progress.emplace_back(maximum, current); });

    EXPECT_TRUE(velkaro.GetFile(FileCopyInfo("/dir/big.bin", local.path(), Velkaro::SourceDevice)));
    EXPECT_EQ(fs::file_size(local / "big.bin"), kSize);
    EXPECT_EQ(FirstDifference(DevicePathOnHost("/dir/big.bin"), local / "big.bin"), std::nullopt);
    fs::remove(local / "big.bin");
    ExpectNothingLeftOpen();

    // The size needs 33 bits, so both arguments lose one.
    const std::uint64_t chunks = kSize / kChunk;
    ASSERT_EQ(progress.size(), chunks);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        ASSERT_EQ(progress[i].first, static_cast<std::uint32_t>(kSize >> 1)) << "event " << i;
        ASSERT_EQ(progress[i].second, static_cast<std::uint32_t>(((i + 1) * kChunk) >> 1)) << "event " << i;
    }
    std::vector<std::uint64_t> reads;
    for (const auto& call : sim.CallsOf("AFCFileRefRead")) reads.push_back(call.size);
    // The whole chunks, then the remainder and one byte more, which finds the end.
    ASSERT_EQ(reads.size(), chunks + 1);
    EXPECT_EQ(reads[chunks - 1], kChunk);
    EXPECT_EQ(reads.back(), kSize % kChunk + 1);
}

TEST_F(LargeFileTest, ReadsRangesPastFourGiBInParts) {
    MakeDeviceFolder("/dir");
    MakeSparseFile(DevicePathOnHost("/dir/big.bin"));
    std::vector<std::uint8_t> buffer(1000);
    for (std::uint64_t at : kMarks) {
        SCOPED_TRACE("at " + std::to_string(at));
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint64_t> count = velkaro.ReadFileRangeInParts(
            "/dir/big.bin", at, kMarkLength, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
            [&](const std::uint8_t* data, std::uint32_t n) {
                bytes.insert(bytes.end(), data, data + n);
                return true;
            });
        EXPECT_EQ(count, std::optional<std::uint64_t>(kMarkLength));
        EXPECT_EQ(bytes, Pattern(kMarkLength, static_cast<std::uint32_t>(at % 1000 + 1)));
    }
    // From the last mark to the end, asked for more than there is.
    std::uint64_t total = 0;
    EXPECT_EQ(velkaro.ReadFileRangeInParts("/dir/big.bin", kSize - 10, 1000, buffer.data(), 1000,
                                           [&](const std::uint8_t*, std::uint32_t n) {
                                               total += n;
                                               return true;
                                           }),
              std::optional<std::uint64_t>(10));
    EXPECT_EQ(total, 10u);
    ExpectNothingLeftOpen();
}

TEST_F(LargeFileTest, UploadsAFileOfMoreThanFourGiBWhole) {
    MakeDeviceFolder("/dir");
    MakeSparseFile(local / "big.bin");

    EXPECT_TRUE(velkaro.PutFile(FileCopyInfo(local / "big.bin", "/dir", Velkaro::SourceLocal)));
    EXPECT_EQ(fs::file_size(DevicePathOnHost("/dir/big.bin")), kSize);
    EXPECT_EQ(FirstDifference(local / "big.bin", DevicePathOnHost("/dir/big.bin")), std::nullopt);
    fs::remove(DevicePathOnHost("/dir/big.bin"));
    EXPECT_EQ(FolderNames(DevicePathOnHost("/dir")), std::vector<std::string>{});
    ExpectNothingLeftOpen();

    std::vector<std::uint64_t> writes;
    for (const auto& call : sim.CallsOf("AFCFileRefWrite")) writes.push_back(call.size);
    ASSERT_EQ(writes.size(), kSize / kChunk + 1);
    EXPECT_EQ(writes.front(), kChunk);
    EXPECT_EQ(writes.back(), kSize % kChunk);
}

TEST_F(LargeFileTest, UploadsWithProgressAFileOfMoreThanFourGiBWithScaledProgress) {
    MakeDeviceFolder("/dir");
    MakeSparseFile(local / "big.bin");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    velkaro.add_OnCopyProgressIndicationEvent(
        [&](std::uint32_t maximum, std::uint32_t current) { progress.emplace_back(maximum, current); });

    EXPECT_TRUE(velkaro.PutFileWithProgress(FileCopyInfo(local / "big.bin", "/dir", Velkaro::SourceLocal)));
    EXPECT_EQ(FirstDifference(local / "big.bin", DevicePathOnHost("/dir/big.bin")), std::nullopt);
    fs::remove(DevicePathOnHost("/dir/big.bin"));
    EXPECT_EQ(FolderNames(DevicePathOnHost("/dir")), std::vector<std::string>{});
    ExpectNothingLeftOpen();

    // One event per write, the remainder's included; the size needs 33 bits,
    // so both arguments lose one.
    const std::uint64_t chunks = kSize / kChunk;
    ASSERT_EQ(progress.size(), chunks + 1);
    for (std::size_t i = 0; i < chunks; ++i) {
        ASSERT_EQ(progress[i].first, static_cast<std::uint32_t>(kSize >> 1)) << "event " << i;
        ASSERT_EQ(progress[i].second, static_cast<std::uint32_t>(((i + 1) * kChunk) >> 1)) << "event " << i;
    }
    EXPECT_EQ(progress.back(),
              std::make_pair(static_cast<std::uint32_t>(kSize >> 1), static_cast<std::uint32_t>(kSize >> 1)));
}

}  // namespace
}  // namespace velkaro_test

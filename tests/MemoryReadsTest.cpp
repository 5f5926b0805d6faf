// Reads of device files into memory, and the memory stream they fill.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/Fixtures.h"

namespace velkaro_test {
namespace {

using Velkaro::MemoryStream;

constexpr std::uint32_t kChunk = 1'024'000;
const std::vector<std::uint8_t> kFile = Pattern(2 * kChunk + 17, 3);
const std::vector<std::uint8_t> kPrefix = {0xAA, 0xBB, 0xCC};

std::vector<std::uint8_t> Slice(std::size_t from, std::size_t count) {
    return std::vector<std::uint8_t>(kFile.begin() + static_cast<std::ptrdiff_t>(from),
                                     kFile.begin() + static_cast<std::ptrdiff_t>(from + count));
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class MemoryReadsTest : public ConnectedDeviceTest {
protected:
    void SetUp() override {
        ConnectedDeviceTest::SetUp();
        PutDeviceFile("/dir/f", kFile);
    }
};

struct RangeCase {
    const char* label;
    std::uint32_t start;
    std::uint32_t length;
    std::uint32_t readCap;  // 0: the device delivers all it is asked for
    std::vector<std::uint8_t> range;
};

std::vector<RangeCase> RangeCases() {
    const std::uint32_t size = static_cast<std::uint32_t>(kFile.size());
    return {
        {"whole file", 0, size, 0, kFile},
        {"inside", 1'000'000, 50'000, 0, Slice(1'000'000, 50'000)},
        {"one byte", 7, 1, 0, Slice(7, 1)},
        {"last byte", size - 1, 1, 0, Slice(size - 1, 1)},
        {"running past the end", size - 10, 100, 0, Slice(size - 10, 10)},
        {"starting at the end", size, 100, 0, {}},
        {"starting past the end", size + 5000, 100, 0, {}},
        {"nothing asked", 10, 0, 0, {}},
        {"short reads", 100, 700'000, 65'536, Slice(100, 700'000)},
        {"short reads past the end", size - 5000, 10'000, 3000, Slice(size - 5000, 5000)},
    };
}

TEST_F(MemoryReadsTest, ReadFileContentAppendsTheRangeThatExists) {
    for (const RangeCase& c : RangeCases()) {
        SCOPED_TRACE(c.label);
        sim.SetReadCap(c.readCap);
        std::vector<std::uint8_t> content = kPrefix;
        EXPECT_TRUE(velkaro.ReadFileContent("/dir/f", c.start, c.length, content));
        EXPECT_EQ(content, Joined(kPrefix, c.range));
        ExpectNothingLeftOpen();
    }
}

TEST_F(MemoryReadsTest, ReadFileRangeFillsTheBufferWithTheRangeThatExists) {
    for (const RangeCase& c : RangeCases()) {
        SCOPED_TRACE(c.label);
        sim.SetReadCap(c.readCap);
        // One byte more than asked, which must stay as it was.
        std::vector<std::uint8_t> buffer(std::size_t{c.length} + 1, 0x5A);
        std::optional<std::uint32_t> read = velkaro.ReadFileRange("/dir/f", c.start, buffer.data(), c.length);
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(*read, c.range.size());
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read)),
                  c.range);
        EXPECT_EQ(buffer[c.length], 0x5A);
        ExpectNothingLeftOpen();
    }
}

TEST_F(MemoryReadsTest, ReadFileRangeFailsOnAnyDeviceFailure) {
    for (const char* entry : {"AFCFileRefOpen", "AFCFileRefSeek", "AFCFileRefRead", "AFCFileRefClose"}) {
        SCOPED_TRACE(entry);
        sim.FailEntry(entry, 1);
        std::vector<std::uint8_t> buffer(5000);
        EXPECT_FALSE(velkaro.ReadFileRange("/dir/f", 10, buffer.data(), 5000).has_value());
        sim.ClearFaults();
        ExpectNothingLeftOpen();
    }
    std::vector<std::uint8_t> buffer(10);
    EXPECT_FALSE(velkaro.ReadFileRange("/dir/none", 0, buffer.data(), 10).has_value());
    EXPECT_FALSE(velkaro.ReadFileRange("/dir/f", 0, nullptr, 10).has_value());
    ExpectNothingLeftOpen();
}

// What ReadFileRangeInParts handed to its sink.
struct Parts {
    std::optional<std::uint64_t> count;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> sizes;
};

TEST_F(MemoryReadsTest, ReadFileRangeInPartsHandsOverTheRangeThatExistsThroughOneOpen) {
    for (const RangeCase& c : RangeCases()) {
        for (std::uint32_t bufferSize : {1000u, 65'536u, kChunk + 1}) {
            SCOPED_TRACE(std::string(c.label) + ", buffer " + std::to_string(bufferSize));
            sim.SetReadCap(c.readCap);
            sim.ClearLog();
            // One byte more than the buffer's size, which must stay as it was.
            std::vector<std::uint8_t> buffer(std::size_t{bufferSize} + 1, 0x5A);
            Parts parts;
            parts.count = velkaro.ReadFileRangeInParts("/dir/f", c.start, c.length, buffer.data(), bufferSize,
                                                       [&](const std::uint8_t* data, std::uint32_t count) {
                                                           EXPECT_EQ(data, buffer.data());
                                                           parts.bytes.insert(parts.bytes.end(), data, data + count);
                                                           parts.sizes.push_back(count);
                                                           return true;
                                                       });
            ASSERT_EQ(parts.count, std::optional<std::uint64_t>(c.range.size()));
            EXPECT_EQ(parts.bytes, c.range);
            for (std::size_t i = 0; i + 1 < parts.sizes.size(); ++i)
                EXPECT_EQ(parts.sizes[i], bufferSize) << "part " << i << " of " << parts.sizes.size();
            for (std::uint32_t size : parts.sizes) EXPECT_GT(size, 0u) << "an empty part was handed over";
            EXPECT_EQ(buffer[bufferSize], 0x5A);
            EXPECT_EQ(sim.CallCount("AFCFileRefOpen"), 1u);
            EXPECT_EQ(sim.CallCount("AFCFileRefClose"), 1u);
            ExpectNothingLeftOpen();
        }
    }
}

TEST_F(MemoryReadsTest, ReadFileRangeInPartsFailsOnAnyDeviceFailure) {
    struct Case {
        const char* entry;
        std::uint32_t nth;
        std::size_t partsBefore;  // handed over before the failure
    };
    // A buffer of 1000 bytes: the third read fails after two parts went out.
    const Case cases[] = {
        {"AFCFileRefOpen", 1, 0}, {"AFCFileRefSeek", 1, 0},  {"AFCFileRefRead", 1, 0},
        {"AFCFileRefRead", 3, 2}, {"AFCFileRefClose", 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " call " + std::to_string(c.nth));
        sim.FailEntry(c.entry, c.nth);
        std::vector<std::uint8_t> buffer(1000);
        std::size_t parts = 0;
        EXPECT_FALSE(velkaro
                         .ReadFileRangeInParts("/dir/f", 10, 5000, buffer.data(), 1000,
                                               [&](const std::uint8_t*, std::uint32_t) {
                                                   ++parts;
                                                   return true;
                                               })
                         .has_value());
        sim.ClearFaults();
        EXPECT_EQ(parts, c.partsBefore);
        ASSERT_TRUE(velkaro.LastFailure().has_value());
        EXPECT_EQ(velkaro.LastFailure()->Operation, "ReadFileRangeInParts");
        EXPECT_EQ(velkaro.LastFailure()->EntryPoint, c.entry);
        ExpectNothingLeftOpen();
    }
    auto any = [](const std::uint8_t*, std::uint32_t) { return true; };
    std::vector<std::uint8_t> buffer(10);
    const std::pair<const char*, Velkaro::FailureReason> missing[] = {{"/dir/none", Velkaro::FailureReason::NotFound},
                                                                      {"/dir", Velkaro::FailureReason::IsADirectory}};
    for (const auto& [path, reason] : missing) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(velkaro.ReadFileRangeInParts(path, 0, 10, buffer.data(), 10, any).has_value());
        ASSERT_TRUE(velkaro.LastFailure().has_value());
        EXPECT_EQ(velkaro.LastFailure()->Reason, reason);
        ExpectNothingLeftOpen();
    }
    // Without a buffer, or a sink, the device is not asked.
    sim.ClearLog();
    EXPECT_FALSE(velkaro.ReadFileRangeInParts("/dir/f", 0, 10, nullptr, 10, any).has_value());
    EXPECT_FALSE(velkaro.ReadFileRangeInParts("/dir/f", 0, 10, buffer.data(), 0, any).has_value());
    EXPECT_FALSE(velkaro.ReadFileRangeInParts("/dir/f", 0, 10, buffer.data(), 10, nullptr).has_value());
    EXPECT_EQ(sim.CallCount(), 0u);
}

TEST_F(MemoryReadsTest, ReadFileRangeInPartsStopsWhereTheSinkSaysSo) {
    std::vector<std::uint8_t> buffer(1000);
    std::size_t parts = 0;
    sim.ClearLog();
    EXPECT_FALSE(velkaro
                     .ReadFileRangeInParts("/dir/f", 0, kFile.size(), buffer.data(), 1000,
                                           [&](const std::uint8_t*, std::uint32_t) { return ++parts < 3; })
                     .has_value());
    EXPECT_EQ(parts, 3u);
    EXPECT_EQ(sim.CallCount("AFCFileRefRead"), 3u) << "the read went on after the sink stopped it";
    ASSERT_TRUE(velkaro.LastFailure().has_value());
    EXPECT_EQ(velkaro.LastFailure()->Reason, Velkaro::FailureReason::Cancelled);
    ExpectNothingLeftOpen();

    // A sink's exception passes to the caller, with the file closed.
    parts = 0;
    EXPECT_THROW(velkaro.ReadFileRangeInParts("/dir/f", 0, kFile.size(), buffer.data(), 1000,
                                              [&](const std::uint8_t*, std::uint32_t) -> bool {
                                                  if (++parts == 2) throw std::runtime_error("sink failed");
                                                  return true;
                                              }),
                 std::runtime_error);
    EXPECT_EQ(parts, 2u);
    ExpectNothingLeftOpen();

    // The sink may read the same file meanwhile, as the host's other work.
    std::vector<std::uint8_t> inner;
    Parts outer;
    outer.count = velkaro.ReadFileRangeInParts("/dir/f", 0, 3000, buffer.data(), 1000,
                                               [&](const std::uint8_t* data, std::uint32_t count) {
                                                   outer.bytes.insert(outer.bytes.end(), data, data + count);
                                                   return velkaro.ReadFileContent("/dir/f", 5, 3, inner);
                                               });
    EXPECT_EQ(outer.count, std::optional<std::uint64_t>(3000));
    EXPECT_EQ(outer.bytes, Slice(0, 3000));
    EXPECT_EQ(inner, Joined(Joined(Slice(5, 3), Slice(5, 3)), Slice(5, 3)));
    ExpectNothingLeftOpen();
}

TEST_F(MemoryReadsTest, ReadFileContentAppendsNothingWhenTheDeviceFails) {
    struct Case {
        const char* entry;
        std::uint32_t nth;
        std::uint32_t readCap;
    };
    const Case cases[] = {
        {"AFCFileRefOpen", 1, 0},  {"AFCFileRefSeek", 1, 0},
        {"AFCFileRefRead", 1, 0},  {"AFCFileRefRead", 3, 1000},  // after two short reads that did deliver
        {"AFCFileRefClose", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " call " + std::to_string(c.nth));
        sim.SetReadCap(c.readCap);
        sim.FailEntry(c.entry, c.nth);
        std::vector<std::uint8_t> content = kPrefix;
        EXPECT_FALSE(velkaro.ReadFileContent("/dir/f", 10, 5000, content));
        sim.ClearFaults();
        EXPECT_EQ(content, kPrefix);
        ExpectNothingLeftOpen();
    }
    for (const char* missing : {"/dir/none", "/dir", "/nowhere/f"}) {
        SCOPED_TRACE(missing);
        std::vector<std::uint8_t> content = kPrefix;
        EXPECT_FALSE(velkaro.ReadFileContent(missing, 0, 10, content));
        EXPECT_EQ(content, kPrefix);
        ExpectNothingLeftOpen();
    }
}

TEST_F(MemoryReadsTest, GetFileStreamFillsTheStreamAndRewindsIt) {
    struct Case {
        std::size_t size;
        std::uint32_t readCap;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {kChunk, 0}, {2 * kChunk + 17, 0}, {2 * kChunk + 17, 300'000}, {10, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", at most " + std::to_string(c.readCap) + " a read");
        const std::vector<std::uint8_t> bytes = Pattern(c.size, 11);
        PutDeviceFile("/dir/s", bytes);
        sim.SetReadCap(c.readCap);
        MemoryStream stream;
        EXPECT_TRUE(velkaro.GetFileStream("/dir/s", stream));
        EXPECT_EQ(stream.Data(), bytes);
        EXPECT_EQ(stream.Length(), c.size);
        EXPECT_EQ(stream.Position(), 0u);
        std::vector<std::uint8_t> back(c.size + 1);
        EXPECT_EQ(stream.Read(back.data(), back.size()), c.size) << "the stream is not ready for reading";
        ExpectNothingLeftOpen();
    }
}

TEST_F(MemoryReadsTest, GetFileStreamWritesAtTheStreamsPosition) {
    PutDeviceFile("/dir/s", {1, 2, 3});
    MemoryStream stream;
    const std::vector<std::uint8_t> head = {9, 9};
    stream.Write(head.data(), head.size());
    EXPECT_TRUE(velkaro.GetFileStream("/dir/s", stream));
    EXPECT_EQ(stream.Data(), (std::vector<std::uint8_t>{9, 9, 1, 2, 3}));
    EXPECT_EQ(stream.Position(), 0u);
}

// A device that claims more than the file holds: what arrived cannot be told
// from a file cut short, so the stream is left as it was, as GetFile leaves
// its destination. The claim is never filled in memory.
TEST_F(MemoryReadsTest, GetFileStreamFailsWhenTheFileEndsBeforeItsSize) {
    const std::vector<std::uint8_t> bytes = Pattern(2 * kChunk + 5, 12);
    PutDeviceFile("/dir/s", bytes);
    for (const char* claim : {"3221225472", "2048006", "2048010"}) {
        SCOPED_TRACE(std::string("st_size ") + claim);
        sim.SetRawSize(std::string(claim));
        MemoryStream stream;
        stream.Write(kPrefix.data(), kPrefix.size());
        EXPECT_FALSE(velkaro.GetFileStream("/dir/s", stream));
        EXPECT_EQ(stream.Data(), kPrefix);
        EXPECT_EQ(stream.Position(), kPrefix.size());
        sim.ClearRawSize();
        ExpectNothingLeftOpen();
    }
}

// Whatever makes the call fail, a stream that held bytes holds them still,
// with its position and capacity: a claimed size below its length cuts nothing.
TEST_F(MemoryReadsTest, AFailedGetFileStreamLeavesAFilledStreamAsItWas) {
    struct Case {
        const char* what;
        std::optional<std::string> rawSize;  // absent: the real size
        const char* failing;                 // absent: no fault
    };
    const Case cases[] = {
        {"a size of 0 on a file that holds bytes", std::string("0"), nullptr},
        {"a size below the stream's length", std::string("2"), nullptr},
        {"no readable size", std::string("x"), nullptr},
        {"a failed read", std::nullopt, "AFCFileRefRead"},
        {"a failed close", std::nullopt, "AFCFileRefClose"},
    };
    const std::vector<std::uint8_t> held = Pattern(5000, 21);
    for (const Case& c : cases) {
        for (std::size_t position : {std::size_t{0}, std::size_t{10}, held.size(), held.size() + 7}) {
            SCOPED_TRACE(std::string(c.what) + ", position " + std::to_string(position));
            if (c.rawSize) sim.SetRawSize(*c.rawSize);
            if (c.failing) sim.FailEntry(c.failing, 1);
            MemoryStream stream;
            stream.Write(held.data(), held.size());
            stream.SetCapacity(8000);
            stream.Seek(static_cast<std::int64_t>(position));
            EXPECT_FALSE(velkaro.GetFileStream("/dir/f", stream));
            sim.ClearFaults();
            sim.ClearRawSize();
            EXPECT_EQ(stream.Data(), held);
            EXPECT_EQ(stream.Position(), position);
            EXPECT_EQ(stream.Capacity(), 8000u);
            ExpectNothingLeftOpen();
        }
    }
}

TEST_F(MemoryReadsTest, GetFileStreamReplacesTheBytesFromThePositionOn) {
    PutDeviceFile("/dir/s", {1, 2, 3});
    struct Case {
        std::size_t position;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {0, {1, 2, 3, 9, 9}}, {3, {9, 9, 9, 1, 2, 3}}, {4, {9, 9, 9, 9, 1, 2, 3}}, {7, {9, 9, 9, 9, 9, 0, 0, 1, 2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        MemoryStream stream;
        const std::vector<std::uint8_t> nines(5, 9);
        stream.Write(nines.data(), nines.size());
        stream.Seek(static_cast<std::int64_t>(c.position));
        EXPECT_TRUE(velkaro.GetFileStream("/dir/s", stream));
        EXPECT_EQ(stream.Data(), c.expected);
        EXPECT_EQ(stream.Position(), 0u);
    }
}

// A device that claims less than the file holds: what the size covered is
// only part of the file, so nothing is written to the stream.
TEST_F(MemoryReadsTest, GetFileStreamFailsWhenTheFileGoesOnPastItsSize) {
    struct Case {
        std::size_t actual;
        std::size_t lie;  // st_size is this much below the data
    };
    const Case cases[] = {{2'000'000, 2'000'000 - 999}, {100, 100}, {1, 1}, {2 * kChunk + 17, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.actual) + " bytes claimed as " + std::to_string(c.actual - c.lie));
        PutDeviceFile("/dir/s", Pattern(c.actual, 13));
        sim.SetRawSize(std::to_string(c.actual - c.lie));
        MemoryStream stream;
        EXPECT_FALSE(velkaro.GetFileStream("/dir/s", stream));
        EXPECT_EQ(stream.Length(), 0u);
        sim.ClearRawSize();
        ExpectNothingLeftOpen();
    }
}

TEST_F(MemoryReadsTest, GetFileStreamFailsOnAnyDeviceFailure) {
    const std::vector<const char*> entries = {"AFCFileRefOpen", "AFCFileInfoOpen", "AFCKeyValueRead", "AFCFileRefRead",
                                              "AFCFileRefClose"};
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        sim.FailEntry(entry, 1);
        MemoryStream stream;
        EXPECT_FALSE(velkaro.GetFileStream("/dir/f", stream));
        sim.ClearFaults();
        ExpectNothingLeftOpen();
    }
    for (const std::optional<std::string>& raw : {std::optional<std::string>(), std::optional<std::string>("x")}) {
        SCOPED_TRACE(raw ? "st_size \"" + *raw + "\"" : "no st_size");
        sim.SetRawSize(raw);
        sim.ClearLog();
        MemoryStream stream;
        EXPECT_FALSE(velkaro.GetFileStream("/dir/f", stream));
        EXPECT_EQ(stream.Length(), 0u);
        EXPECT_EQ(sim.CallCount("AFCFileRefRead"), 0u);
        sim.ClearRawSize();
        ExpectNothingLeftOpen();
    }
    MemoryStream stream;
    EXPECT_FALSE(velkaro.GetFileStream("/dir/missing", stream));
    ExpectNothingLeftOpen();
}

TEST(MemoryStreamTest, WritesReadsAndSeeks) {
    MemoryStream stream;
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c', 'd', 'e'};
    stream.Write(abc.data(), abc.size());
    EXPECT_EQ(stream.Length(), 5u);
    EXPECT_EQ(stream.Position(), 5u);
    EXPECT_GE(stream.Capacity(), 5u);

    // Overwrites in the middle, then extends past the end.
    EXPECT_EQ(stream.Seek(3), 3u);
    const std::vector<std::uint8_t> xyz = {'x', 'y', 'z'};
    stream.Write(xyz.data(), xyz.size());
    EXPECT_EQ(stream.Data(), (std::vector<std::uint8_t>{'a', 'b', 'c', 'x', 'y', 'z'}));

    struct SeekCase {
        std::int64_t offset;
        MemoryStream::Origin origin;
        std::size_t position;
        std::vector<std::uint8_t> read;  // reading 3 bytes from there
    };
    const SeekCase seeks[] = {
        {0, MemoryStream::Origin::Begin, 0, {'a', 'b', 'c'}},
        {-2, MemoryStream::Origin::End, 4, {'y', 'z'}},
        {0, MemoryStream::Origin::End, 6, {}},
        {10, MemoryStream::Origin::Begin, 10, {}},
    };
    for (const SeekCase& s : seeks) {
        SCOPED_TRACE("seek to " + std::to_string(s.position));
        EXPECT_EQ(stream.Seek(s.offset, s.origin), s.position);
        std::vector<std::uint8_t> out(3);
        out.resize(stream.Read(out.data(), out.size()));
        EXPECT_EQ(out, s.read);
    }
    EXPECT_EQ(stream.Seek(1), 1u);
    EXPECT_EQ(stream.Seek(-1, MemoryStream::Origin::Current), 0u);
    EXPECT_EQ(stream.Seek(2, MemoryStream::Origin::Current), 2u);
}

TEST(MemoryStreamTest, AGapLeftBySeekingPastTheEndReadsAsZeros) {
    MemoryStream stream;
    stream.Seek(3);
    const std::uint8_t one = 1;
    stream.Write(&one, 1);
    EXPECT_EQ(stream.Data(), (std::vector<std::uint8_t>{0, 0, 0, 1}));
}

TEST(MemoryStreamTest, RefusesAPositionBeforeTheStart) {
    MemoryStream stream;
    const std::vector<std::uint8_t> bytes = {1, 2};
    stream.Write(bytes.data(), bytes.size());
    EXPECT_THROW(stream.Seek(-1), std::out_of_range);
    EXPECT_THROW(stream.Seek(-3, MemoryStream::Origin::End), std::out_of_range);
    EXPECT_THROW(stream.Seek(-3, MemoryStream::Origin::Current), std::out_of_range);
    EXPECT_EQ(stream.Position(), 2u) << "a refused seek moved the position";
}

TEST(MemoryStreamTest, ACapacityBelowTheLengthCutsTheContent) {
    struct Case {
        std::size_t position;
        std::size_t capacity;
        std::vector<std::uint8_t> kept;
        std::size_t positionAfter;
    };
    const Case cases[] = {
        {5, 3, {1, 2, 3}, 3},
        {1, 3, {1, 2, 3}, 1},
        {5, 0, {}, 0},
        {2, 8, {1, 2, 3, 4, 5}, 2},  // larger: nothing is lost
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity) + " at position " + std::to_string(c.position));
        MemoryStream stream;
        const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
        stream.Write(bytes.data(), bytes.size());
        stream.Seek(static_cast<std::int64_t>(c.position));
        stream.SetCapacity(c.capacity);
        EXPECT_EQ(stream.Capacity(), c.capacity);
        EXPECT_EQ(stream.Data(), c.kept);
        EXPECT_EQ(stream.Position(), c.positionAfter);
    }
}

}  // namespace
}  // namespace velkaro_test

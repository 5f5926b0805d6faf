// What the reads into memory allocate, and what they do when allocation
// fails. This executable replaces the global allocation functions so that a
// test can watch and fail the allocations of its own thread. The simulated
// device reads into the caller's buffer; what it allocates for itself on
// that thread is small (its call log is off here), and where it shares
// these functions a failure there is a device failure like any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "support/Fixtures.h"

namespace {

// Allocations of one thread while a test watches them.
struct AllocationWatch {
    std::size_t failAtLeast = SIZE_MAX;  // requests of this many bytes or more fail...
    std::size_t failAfter = 0;           // ...after this many of them succeeded
    std::size_t requested = 0;           // bytes asked in all
    std::size_t largest = 0;             // the largest single request
    std::size_t failed = 0;              // requests made to fail
};

thread_local AllocationWatch* watch = nullptr;

void* Allocate(std::size_t size) {
    if (AllocationWatch* w = watch) {
        if (size >= w->failAtLeast) {
            if (w->failAfter == 0) {
                ++w->failed;
                throw std::bad_alloc();
            }
            --w->failAfter;
        }
        w->requested += size;
        w->largest = std::max(w->largest, size);
    }
    for (;;) {
        if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace velkaro_test {
namespace {

using Velkaro::MemoryStream;

constexpr std::uint32_t kChunk = 1'024'000;
constexpr std::size_t kMiB = std::size_t{1} << 20;
const std::vector<std::uint8_t> kPrefix = {0xAA, 0xBB, 0xCC};

// Watches this thread's allocations while it lives.
class Watching {
public:
    explicit Watching(AllocationWatch& w) { watch = &w; }
    ~Watching() { watch = nullptr; }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
};

class AllocationTest : public ConnectedDeviceTest {
protected:
    void SetUp() override {
        ConnectedDeviceTest::SetUp();
        // The call log grows on the calling thread; it is not what is measured.
        sim.SetLogging(false);
    }
};

TEST_F(AllocationTest, ReadFileContentAllocatesForWhatArrivesNotForWhatWasAsked) {
    struct Case {
        std::uint32_t fileSize;
        std::uint32_t start;
        std::uint32_t length;
    };
    const Case cases[] = {
        {100, 0, 256 * kMiB},
        {100, 60, 256 * kMiB},
        {100, 200, 256 * kMiB},  // nothing there at all
        {2 * kChunk + 17, 0, 256 * kMiB},
        {2 * kChunk + 17, 5, 64 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes asked from " + std::to_string(c.start) + " of a file of " +
                     std::to_string(c.fileSize));
        const std::vector<std::uint8_t> bytes = Pattern(c.fileSize, c.fileSize);
        PutDeviceFile("/f", bytes);
        std::vector<std::uint8_t> content;
        AllocationWatch seen;
        bool read = false;
        {
            Watching watching(seen);
            read = velkaro.ReadFileContent("/f", c.start, c.length, content);
        }
        EXPECT_TRUE(read);
        const std::size_t from = std::min<std::size_t>(c.start, bytes.size());
        const std::size_t delivered = std::min<std::size_t>(bytes.size() - from, c.length);
        EXPECT_EQ(content, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                                     bytes.begin() + static_cast<std::ptrdiff_t>(from + delivered)));
        // Growing the content as data arrives may take a few times what
        // arrived, and one step of reading ahead; never the length asked.
        EXPECT_LE(seen.requested, 4 * delivered + 16 * kMiB) << "largest request " << seen.largest;
        ExpectNothingLeftOpen();
    }
}

TEST_F(AllocationTest, ReadFileContentFailsWithNothingAppendedWhenMemoryRunsOut) {
    struct Case {
        std::size_t failAtLeast;
        std::size_t failAfter;
        bool read;
    };
    const Case cases[] = {
        {1, 0, false},          // every allocation of the call
        {64 * 1024, 0, false},  // the first buffer of any size
        {kMiB, 0, false},       // growing past 1 MiB
        {kMiB, 1, false},       // growing a second time past 1 MiB
        {256 * kMiB, 0, true},  // the length asked is never allocated at once
    };
    const std::vector<std::uint8_t> bytes = Pattern(2 * kChunk + 17, 4);
    PutDeviceFile("/f", bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE("allocations of " + std::to_string(c.failAtLeast) + " bytes or more fail after " +
                     std::to_string(c.failAfter));
        std::vector<std::uint8_t> content = kPrefix;
        AllocationWatch limit{c.failAtLeast, c.failAfter};
        bool read = !c.read;
        {
            Watching watching(limit);
            EXPECT_NO_THROW(read = velkaro.ReadFileContent("/f", 0, 256 * kMiB, content));
        }
        EXPECT_EQ(read, c.read);
        std::vector<std::uint8_t> expected = kPrefix;
        if (c.read) expected.insert(expected.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(content, expected);
        ExpectNothingLeftOpen();
    }
}

TEST_F(AllocationTest, GetFileStreamFailsAndWritesNothingWhenMemoryRunsOut) {
    const std::vector<std::uint8_t> bytes = Pattern(2 * kChunk + 17, 5);
    PutDeviceFile("/f", bytes);
    // The file's room in the stream is the one large allocation; a stream
    // that held bytes keeps them.
    for (const std::vector<std::uint8_t>& held : {std::vector<std::uint8_t>{}, kPrefix}) {
        SCOPED_TRACE("a stream holding " + std::to_string(held.size()) + " bytes");
        MemoryStream stream;
        stream.Write(held.data(), held.size());
        AllocationWatch limit{kMiB, 0};
        bool read = true;
        {
            Watching watching(limit);
            EXPECT_NO_THROW(read = velkaro.GetFileStream("/f", stream));
        }
        EXPECT_FALSE(read);
        EXPECT_EQ(stream.Data(), held);
        ExpectNothingLeftOpen();
    }
}

TEST_F(AllocationTest, GetFileStreamHoldsTheFileOnceInMemory) {
    const std::vector<std::uint8_t> bytes = Pattern(2 * kChunk + 17, 6);
    PutDeviceFile("/f", bytes);
    for (const std::vector<std::uint8_t>& held : {std::vector<std::uint8_t>{}, kPrefix}) {
        SCOPED_TRACE("a stream holding " + std::to_string(held.size()) + " bytes");
        MemoryStream stream;
        stream.Write(held.data(), held.size());
        AllocationWatch seen;
        bool read = false;
        {
            Watching watching(seen);
            read = velkaro.GetFileStream("/f", stream);
        }
        EXPECT_TRUE(read);
        std::vector<std::uint8_t> expected = held;
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(stream.Data(), expected);
        // The stream's storage for the file; no read buffer beside it.
        EXPECT_LE(seen.requested, held.size() + bytes.size() + 64 * 1024) << "largest request " << seen.largest;
        ExpectNothingLeftOpen();
    }
}

// Memory running out at any allocation of a call: false or nothing, as for
// any other failure, never an exception out of the call, and nothing left open.
TEST_F(AllocationTest, EveryCallFailsCleanlyWhereverMemoryRunsOut) {
    MakeDeviceFolder("/d/sub");
    PutDeviceFile("/d/f", Pattern(100, 2));
    // Texts too long to be kept inside a string, so that reading them allocates.
    const std::string longText(64, 'k');
    sim.SetDeviceInfo(std::vector<std::pair<std::string, std::string>>{
        {"Model", "iPhone14,2"}, {longText, "1"}, {"FSTotalBytes", "1000"}});
    sim.SetRawFileInfo("/d/f", {{"st_ifmt", "S_IFREG"}, {"st_size", "100"}, {"LinkTarget", longText}});
    struct Case {
        const char* name;
        std::function<bool()> call;  // true when it succeeded
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"IsDirectory", [&] { return velkaro.IsDirectory("/d/sub"); }, [] {}},
        {"CreateDirectory", [&] { return velkaro.CreateDirectory("/d/new"); },
         [&] { std::filesystem::remove(HostPath(DevicePathOnHost("/d/new"))); }},
        {"Delete", [&] { return velkaro.Delete("/d/gone"); }, [&] { PutDeviceFile("/d/gone", Pattern(3)); }},
        {"GetDirectoryListing", [&] { return velkaro.GetDirectoryListing("/d", 0).has_value(); }, [] {}},
        {"GetDeviceInfo", [&] { return velkaro.GetDeviceInfo().has_value(); }, [] {}},
        {"GetFileStream",
         [&] {
             MemoryStream stream;
             return velkaro.GetFileStream("/d/f", stream);
         },
         [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The k-th allocation of the call fails, and every one after it,
        // until the call makes fewer than k.
        for (std::size_t k = 0;; ++k) {
            SCOPED_TRACE("failing from allocation " + std::to_string(k));
            c.arrange();
            AllocationWatch limit{1, k};
            bool succeeded = false;
            bool threw = false;
            {
                Watching watching(limit);
                try {
                    succeeded = c.call();
                } catch (...) {
                    threw = true;
                }
            }
            EXPECT_FALSE(threw);
            ExpectNothingLeftOpen();
            if (limit.failed == 0) {
                EXPECT_TRUE(succeeded) << "with memory enough";
                break;
            }
            if (threw || k == 100'000) break;  // one report a call
        }
    }
}

}  // namespace
}  // namespace velkaro_test

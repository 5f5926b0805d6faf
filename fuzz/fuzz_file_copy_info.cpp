// The copy descriptor: the name is what follows the last separator of the
// source's side, absent without one, and a bad side value makes no descriptor.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzCheck.h"
#include "platform/LocalFiles.h"
#include "velkaro/Velkaro.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // Mostly the two valid sides, sometimes anything.
    std::uint8_t pick = provider.ConsumeIntegral<std::uint8_t>();
    std::int32_t location = pick < 240 ? pick % 2 : provider.ConsumeIntegral<std::int32_t>();
    std::string destination = provider.ConsumeRandomLengthString(32);
    std::string source = provider.ConsumeRemainingBytesAsString();

    const bool valid = location == Velkaro::SourceLocal || location == Velkaro::SourceDevice;
    try {
        Velkaro::FileCopyInfo info(source, destination, location);
        FUZZ_CHECK(valid);
        FUZZ_CHECK(info.FullSourcePath == source);
        FUZZ_CHECK(info.DestinationDirectory == destination);
        FUZZ_CHECK(info.Source() == location);

        const char separator = location == Velkaro::SourceLocal ? Velkaro::platform::LocalSeparator() : '/';
        const std::size_t last = source.rfind(separator);
        if (last == std::string::npos) {
            FUZZ_CHECK(!info.FileName().has_value());
        } else {
            FUZZ_CHECK(info.FileName().has_value());
            FUZZ_CHECK(*info.FileName() == source.substr(last + 1));
        }
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(!valid);
    }
    return 0;
}

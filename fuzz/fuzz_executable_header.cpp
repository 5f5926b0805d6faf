// The library header reader over any bytes, against a reading of the PE and
// ELF layouts done here with 64-bit offsets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "binding/ExecutableHeader.h"

namespace {

using Velkaro::ExecutableMachine;

// Assembles the value byte by byte, so neither alignment nor the host's byte order matters. The
// count must not exceed 8: bytes 80 00 00 00 give 0x80.
std::uint64_t Le(const std::uint8_t* data, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    return value;
}

// Returns the default-constructed record for whatever it does not recognize. A file starting with
// MZ is settled in the first branch and never tried as ELF.
ExecutableMachine Expected(const std::uint8_t* data, std::size_t size) {
    ExecutableMachine expected;
    if (size >= 2 && data[0] == 'M' && data[1] == 'Z') {
        // The PE offset occupies bytes 0x3C to 0x3F, so 0x40 bytes are needed to read it.
        if (size < 0x40) return expected;
        const std::uint64_t pe = Le(data + 0x3C, 4);
        // 26 covers the 4-byte signature, the 20-byte file header and the 2-byte magic read below.
        // An offset of 0x80 thus needs 154 bytes. The 64-bit sum cannot wrap for any 32-bit
        // offset.
        if (pe + 26 > size) return expected;
        if (data[pe] != 'P' || data[pe + 1] != 'E' || data[pe + 2] != 0 || data[pe + 3] != 0) return expected;
        expected.format = ExecutableMachine::Format::PE;
        expected.machine = static_cast<std::uint16_t>(Le(data + pe + 4, 2));
        expected.is64Bit = Le(data + pe + 24, 2) == 0x20B;
        return expected;
    }
    // The machine field ends at byte 19, hence at least 20 bytes. Byte 4 is the class and byte 5
    // the byte order; other values for either are not accepted.
    if (size >= 20 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F' &&
        (data[4] == 1 || data[4] == 2) && (data[5] == 1 || data[5] == 2)) {
        expected.format = ExecutableMachine::Format::ELF;
        // Byte order 1 is little-endian: 3E 00 there and 00 3E in a big-endian file both give
        // 0x003E.
        const unsigned low = data[5] == 1 ? data[18] : data[19];
        const unsigned high = data[5] == 1 ? data[19] : data[18];
        expected.machine = static_cast<std::uint16_t>(low | (high << 8));
        expected.is64Bit = data[4] == 2;
    }
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    const ExecutableMachine read = Velkaro::ReadExecutableMachine(head);
    FUZZ_CHECK(read == Expected(data, size));
    const std::string described = read.Describe();
    switch (read.format) {
        case ExecutableMachine::Format::Unknown:
            FUZZ_CHECK(described == "not a PE or ELF file");
            break;
        case ExecutableMachine::Format::PE:
            // Only the prefix is compared, as the rest of the description may vary with the
            // machine.
            FUZZ_CHECK(described.rfind("PE ", 0) == 0);
            break;
        case ExecutableMachine::Format::ELF:
            FUZZ_CHECK(described.rfind("ELF ", 0) == 0);
            break;
    }
    return 0;
}

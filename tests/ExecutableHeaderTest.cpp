// Reading the machine of a library file from its PE or ELF header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/ExecutableHeader.h"
#include "platform/Platform.h"
#include "support/Fixtures.h"
#include "support/SimDevice.h"

namespace velkaro_test {
namespace {

using Velkaro::ExecutableMachine;
using Format = ExecutableMachine::Format;

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An ELF identification and header up to e_machine.
std::string ElfHead(unsigned char elfClass, unsigned char data, std::uint16_t machine) {
    std::string head(64, '\0');
    head[0] = '\x7F';
    head[1] = 'E';
    head[2] = 'L';
    head[3] = 'F';
    head[4] = static_cast<char>(elfClass);
    head[5] = static_cast<char>(data);
    const bool little = data == 1;
    head[18] = static_cast<char>(little ? (machine & 0xFF) : (machine >> 8));
    head[19] = static_cast<char>(little ? (machine >> 8) : (machine & 0xFF));
    return head;
}

std::string WithPeOffset(std::string head, std::uint32_t offset) {
    for (int i = 0; i < 4; ++i)
        head[0x3C + static_cast<std::size_t>(i)] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    return head;
}

TEST(ExecutableHeaderTest, ReadsTheMachineOfPeAndElfHeaders) {
    struct Case {
        const char* name;
        std::string head;
        ExecutableMachine expected;
        const char* description;
    };
    const Case cases[] = {
        {"PE x86", Text(SmallPeHeader(0x014C, false)), {Format::PE, 0x014C, false}, "PE x86 (32-bit, machine 0x14c)"},
        {"PE x64", Text(SmallPeHeader(0x8664, true)), {Format::PE, 0x8664, true}, "PE x64 (64-bit, machine 0x8664)"},
        {"PE ARM64",
         Text(SmallPeHeader(0xAA64, true)),
         {Format::PE, 0xAA64, true},
         "PE ARM64 (64-bit, machine 0xaa64)"},
        {"PE of an unknown machine",
         Text(SmallPeHeader(0x1234, false)),
         {Format::PE, 0x1234, false},
         "PE unknown machine (32-bit, machine 0x1234)"},
        {"ELF x86-64", ElfHead(2, 1, 62), {Format::ELF, 62, true}, "ELF x86-64 (64-bit, machine 62)"},
        {"ELF x86", ElfHead(1, 1, 3), {Format::ELF, 3, false}, "ELF x86 (32-bit, machine 3)"},
        {"big-endian ELF",
         ElfHead(2, 2, 0x0016),
         {Format::ELF, 0x0016, true},
         "ELF unknown machine (64-bit, machine 22)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExecutableMachine read = Velkaro::ReadExecutableMachine(c.head);
        EXPECT_EQ(read.format, c.expected.format);
        EXPECT_EQ(read.machine, c.expected.machine);
        EXPECT_EQ(read.is64Bit, c.expected.is64Bit);
        EXPECT_EQ(read.Describe(), c.description);
    }
}

// A file may lie about where its header is, or end before it.
TEST(ExecutableHeaderTest, HeadersThatAreNotThereAreUnknown) {
    const std::string pe = Text(SmallPeHeader(0x8664, true));
    struct Case {
        const char* name;
        std::string head;
    };
    const Case cases[] = {
        {"empty", ""},
        {"plain text", "not a library at all, only some text"},
        {"MZ alone", "MZ"},
        {"PE offset past the end", WithPeOffset(pe, static_cast<std::uint32_t>(pe.size()))},
        {"PE offset at the very end of 32 bits", WithPeOffset(pe, 0xFFFFFFFFu)},
        {"file header cut short", pe.substr(0, 0x80 + 4 + 10)},
        {"no PE signature", WithPeOffset(pe, 0x40)},
        {"ELF cut before its machine", ElfHead(2, 1, 62).substr(0, 18)},
        {"ELF of no class", ElfHead(0, 1, 62)},
        {"ELF of no byte order", ElfHead(2, 3, 62)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExecutableMachine read = Velkaro::ReadExecutableMachine(c.head);
        EXPECT_EQ(read.format, Format::Unknown);
        EXPECT_EQ(read.Describe(), "not a PE or ELF file");
    }
}

// The build's own files: the running test and the simulated device it loads
// are of one machine.
TEST(ExecutableHeaderTest, TheProcessAndTheSimulatedDeviceAreOfOneMachine) {
    const ExecutableMachine process = Velkaro::ReadExecutableMachine(Velkaro::platform::ProcessImageHead(4096));
    ASSERT_NE(process.format, Format::Unknown);
    const std::vector<std::uint8_t> library = ReadBytes(SimDevicePath());
    const ExecutableMachine sim = Velkaro::ReadExecutableMachine(Text(library).substr(0, 4096));
    EXPECT_EQ(sim, process);
    EXPECT_EQ(process.is64Bit, sizeof(void*) == 8);
}

}  // namespace
}  // namespace velkaro_test

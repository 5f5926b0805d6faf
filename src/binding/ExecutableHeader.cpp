#include "binding/ExecutableHeader.h"

#include <cstdio>

namespace Velkaro {
namespace {

std::uint32_t Little(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint32_t Big(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

ExecutableMachine ReadPe(std::string_view head) {
    // The DOS header's last field gives the offset of "PE\0\0", then the file
    // header's machine, and past the file header the optional header's magic.
    constexpr std::size_t kPeOffsetField = 0x3C;
    if (head.size() < kPeOffsetField + 4) return {};
    const std::uint32_t pe = Little(head, kPeOffsetField, 4);
    constexpr std::size_t kFileHeader = 20;
    if (pe > head.size() || head.size() - pe < 4 + kFileHeader + 2) return {};
    if (head.substr(pe, 4) != std::string_view("PE\0\0", 4)) return {};
    ExecutableMachine found;
    found.format = ExecutableMachine::Format::PE;
    found.machine = static_cast<std::uint16_t>(Little(head, pe + 4, 2));
    found.is64Bit = Little(head, pe + 4 + kFileHeader, 2) == 0x20B;
    return found;
}

ExecutableMachine ReadElf(std::string_view head) {
    constexpr std::size_t kMachineField = 18;
    if (head.size() < kMachineField + 2) return {};
    const auto elfClass = static_cast<unsigned char>(head[4]);
    const auto data = static_cast<unsigned char>(head[5]);
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) return {};
    ExecutableMachine found;
    found.format = ExecutableMachine::Format::ELF;
    found.machine =
        static_cast<std::uint16_t>(data == 1 ? Little(head, kMachineField, 2) : Big(head, kMachineField, 2));
    found.is64Bit = elfClass == 2;
    return found;
}

const char* PeMachineName(std::uint16_t machine) {
    switch (machine) {
        case 0x014C:
            return "x86";
        case 0x8664:
            return "x64";
        case 0xAA64:
            return "ARM64";
        case 0x01C4:
            return "ARM";
        case 0x0200:
            return "Itanium";
        default:
            return nullptr;
    }
}

const char* ElfMachineName(std::uint16_t machine) {
    switch (machine) {
        case 3:
            return "x86";
        case 62:
            return "x86-64";
        case 40:
            return "ARM";
        case 183:
            return "AArch64";
        case 243:
            return "RISC-V";
        default:
            return nullptr;
    }
}

}  // namespace

ExecutableMachine ReadExecutableMachine(std::string_view head) {
    if (head.substr(0, 2) == "MZ") return ReadPe(head);
    if (head.substr(0, 4) ==
        "\x7F"
        "ELF")
        return ReadElf(head);
    return {};
}

std::string ExecutableMachine::Describe() const {
    if (format == Format::Unknown) return "not a PE or ELF file";
    const bool pe = format == Format::PE;
    const char* name = pe ? PeMachineName(machine) : ElfMachineName(machine);
    char number[16];
    if (pe) {
        std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(machine));
    } else {
        std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(machine));
    }
    return std::string(pe ? "PE " : "ELF ") + (name ? name : "unknown machine") + " (" + (is64Bit ? "64" : "32") +
           "-bit, machine " + number + ")";
}

}  // namespace Velkaro

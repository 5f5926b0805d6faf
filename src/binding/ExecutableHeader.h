// The machine an executable file or library is built for, read from its
// header (PE or ELF), so that a library of the wrong machine is named as such
// instead of failing to load for no visible reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Velkaro {

struct ExecutableMachine {
    enum class Format { Unknown, PE, ELF } format = Format::Unknown;
    std::uint16_t machine = 0;  // the header's machine field
    bool is64Bit = false;       // PE32+ or ELFCLASS64

    friend bool operator==(const ExecutableMachine&, const ExecutableMachine&) = default;
    // "PE x86 (32-bit, machine 0x14c)", or why the header says nothing.
    std::string Describe() const;
};

// Bytes of the file's start that the header needs at most; a PE header
// placed further in is reported as unknown.
inline constexpr std::size_t kExecutableHeadBytes = 4096;

// Reads the header at the start of `head`, the file's first bytes.
ExecutableMachine ReadExecutableMachine(std::string_view head);

}  // namespace Velkaro

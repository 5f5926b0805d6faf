// The registry export reader: any text must be read without harm, and a value
// written the way regedit writes it (quoted, or as expandable hex) must come
// back as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "platform/RegistryFile.h"

namespace {

using Velkaro::platform::LookupRegistryValue;
using Velkaro::platform::RegistryLookup;

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Text that fits on one line of the file.
std::string OneLine(FuzzedDataProvider& provider, std::size_t most) {
    std::string text = provider.ConsumeRandomLengthString(most);
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\0') c = '_';
    }
    return text;
}

// A key path of one to four components of ordinary key-name characters.
std::string KeyPath(FuzzedDataProvider& provider) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ._-";
    std::string path = "HKEY_LOCAL_MACHINE";
    int components = provider.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < components; ++i) {
        path += '\\';
        std::size_t length = provider.ConsumeIntegralInRange<std::size_t>(1, 12);
        for (std::size_t j = 0; j < length; ++j)
            path += kChars[provider.ConsumeIntegralInRange<std::size_t>(0, sizeof kChars - 2)];
    }
    return path;
}

// "hex(2):" and the bytes with their NUL, a line of 25 bytes at most, each
// continued with a backslash as regedit wraps them.
std::string HexExpandable(const std::string& value, bool utf16) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string bytes = value + '\0';
    if (utf16) {
        std::string wide;
        for (char c : bytes) {
            wide += c;
            wide += '\0';
        }
        bytes = wide;
    }
    std::string out = "hex(2):";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i > 0) out += i % 25 == 0 ? ",\\\r\n  " : ",";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

void RoundTrip(FuzzedDataProvider& provider) {
    const bool utf8Bom = provider.ConsumeBool();
    const std::string key = KeyPath(provider);
    std::string name = OneLine(provider, 24);
    if (name == "@") name.clear();  // "@" names the default value, written apart
    const std::string value = OneLine(provider, 200);
    const std::string before = OneLine(provider, 60);

    const bool regedit4 = provider.ConsumeBool();
    // regedit spells an expandable string in hex: 8-bit bytes in a REGEDIT4
    // file, UTF-16LE in a version 5 one (ASCII here, which is both).
    const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return (c & 0x80) == 0; });
    const bool asHex = provider.ConsumeBool() && (regedit4 || ascii);
    std::string file = utf8Bom ? "\xEF\xBB\xBF" : "";
    file += regedit4 ? "REGEDIT4\r\n\r\n" : "Windows Registry Editor Version 5.00\r\n\r\n";
    // A value of another key that happens to share the name changes nothing.
    file += "[HKEY_LOCAL_MACHINE\\Other]\r\n\"" + Escaped(name) + "\"=\"" + Escaped(before) + "\"\r\n\r\n";
    file += "[" + key + "]\r\n\"" + Escaped(name) +
            "\"=" + (asHex ? HexExpandable(value, !regedit4) : "\"" + Escaped(value) + "\"") + "\r\n";

    RegistryLookup found = LookupRegistryValue(file, key, name);
    FUZZ_CHECK(found.kind == RegistryLookup::Kind::Text);
    FUZZ_CHECK(found.text == value);
}

void Anything(FuzzedDataProvider& provider) {
    const std::string key = provider.ConsumeRandomLengthString(64);
    const std::string name = provider.ConsumeRandomLengthString(16);
    const std::string content = provider.ConsumeRemainingBytesAsString();
    RegistryLookup found = LookupRegistryValue(content, key, name);
    if (found.kind != RegistryLookup::Kind::Text) FUZZ_CHECK(found.text.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    if (provider.ConsumeBool()) {
        RoundTrip(provider);
    } else {
        Anything(provider);
    }
    return 0;
}

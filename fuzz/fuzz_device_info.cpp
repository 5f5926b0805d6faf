// Device information and file sizes from a device that sends fuzzed
// dictionaries: the record must be what the pairs say, a size must be read
// only when it is all digits, and a download must never trust a size the file
// does not have.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzDevice.h"

namespace {
namespace fs = std::filesystem;

using velkaro_fuzz::Text;
using velkaro_test::SimSession;

// The spellings differ in case because CheckDeviceInfo expects keys to match in any case.
// "st_size" is a key it expects to change nothing in the record.
const char* const kKeys[] = {"Model",       "model",       "MODEL",       "FSTotalBytes", "fstotalbytes",
                             "FSFreeBytes", "fsfreebytes", "FSBlockSize", "st_size",      ""};
// Must stay equal to what MakeTree() writes: CheckFileSize takes the files' true size, 4, from its
// length.
const char* const kFileContent = "data";  // every file of the device tree holds this

// Cuts at the first NUL, as a C string would be read, so the expectation is built from the same
// text the device hands out.
std::string CString(const std::string& s) { return std::string(s.c_str()); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string Lowered(std::string s) {
    for (char& c : s) c = Lower(c);
    return s;
}

// Digits only, at least one, within `limit`.
std::optional<unsigned __int128> Digits(std::string_view s, unsigned __int128 limit) {
    // Without this an empty string would pass the loop and count as zero.
    if (s.empty()) return std::nullopt;
    unsigned __int128 value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit, so value never exceeds a 64-bit limit before the next step
        // and value * 10 + 9 cannot overflow 128 bits. Leading zeros are harmless: "007" gives 7.
        if (value > limit) return std::nullopt;
    }
    return value;
}

// Kinds 0 to 5 give an absent value, 6 to 127 number-like text and the rest arbitrary text.
// Exhausted input reads as kind 0, hence absent.
Text Value(FuzzedDataProvider& provider) {
    std::uint8_t kind = provider.ConsumeIntegral<std::uint8_t>();
    if (kind < 6) return std::nullopt;
    if (kind < 128) {
        // Number-like: blanks, a sign, digits, in fuzzed amounts.
        std::string text(provider.ConsumeIntegralInRange<std::size_t>(0, 2), ' ');
        if (provider.ConsumeBool()) text += '-';
        // UINT64_MAX has 20 digits, so 22 reaches past every limit used here, while 0 leaves only
        // blanks or a bare sign.
        int digits = provider.ConsumeIntegralInRange(0, 22);
        for (int i = 0; i < digits; ++i) text += static_cast<char>('0' + provider.ConsumeIntegralInRange(0, 9));
        text += std::string(provider.ConsumeIntegralInRange<std::size_t>(0, 2), provider.ConsumeBool() ? ' ' : '\t');
        return text;
    }
    return CString(provider.ConsumeRandomLengthString(32));
}

// Hands the device a list of pairs, reads the record back through GetDeviceInfo() and compares it
// with one worked out here from the same pairs.
void CheckDeviceInfo(SimSession& session, FuzzedDataProvider& provider) {
    std::vector<std::pair<Text, Text>> pairs;
    const int count = provider.ConsumeIntegralInRange(0, 10);
    for (int i = 0; i < count; ++i) {
        std::uint8_t kind = provider.ConsumeIntegral<std::uint8_t>();
        Text key = kind < 6     ? Text()
                   : kind < 200 ? Text(kKeys[kind % std::size(kKeys)])
                                : Text(CString(provider.ConsumeRandomLengthString(16)));
        pairs.emplace_back(key, Value(provider));
    }
    session.sim.SetDeviceInfo(pairs);
    std::optional<Velkaro::SDeviceInfo> info = session.velkaro.GetDeviceInfo();
    FUZZ_CHECK(info.has_value());

    // Fields that no pair sets keep their defaults. With duplicate keys the last usable value
    // wins, since an unusable one leaves the field as it was.
    Velkaro::SDeviceInfo expected;
    for (const auto& [key, value] : pairs) {
        // An absent key or value ends the dictionary: pairs after it must have no effect, even
        // when they are well formed.
        if (!key || !value) break;
        const std::string name = Lowered(*key);
        if (name == "model") {
            // The word may stand anywhere and in any case: "my IPHONE" gives "iPhone", and every
            // other value gives "iPod".
            expected.deviceName = Lowered(*value).find("iphone") != std::string::npos ? "iPhone" : "iPod";
        } else if (name == "fstotalbytes") {
            // The total size may have blanks around it but no sign: " 42 " gives 42, while "-5"
            // leaves the field alone.
            std::string_view v = *value;
            while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
            while (!v.empty() && IsSpace(v.back())) v.remove_suffix(1);
            if (auto parsed = Digits(v, UINT64_MAX)) expected.DiskSize = static_cast<std::uint64_t>(*parsed);
        } else if (name == "fsfreebytes") {
            // Free space follows the opposite rule: a leading minus is accepted but blanks are
            // not, so " 5" is ignored.
            std::string_view v = *value;
            bool negative = !v.empty() && v.front() == '-';
            if (negative) v.remove_prefix(1);
            // A signed 64-bit value reaches one further below zero than above it, so
            // "-9223372036854775808" is accepted and the same digits without the minus are not.
            const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
            if (auto parsed = Digits(v, limit)) {
                auto magnitude = static_cast<std::uint64_t>(*parsed);
                // Negation in unsigned arithmetic stores the two's complement bits: "-1" becomes
                // UINT64_MAX, and the lowest value needs no signed negation that would overflow.
                expected.FreeDiskSpace = negative ? ~magnitude + 1 : magnitude;
            }
        }
    }
    FUZZ_CHECK(info->deviceName == expected.deviceName);
    FUZZ_CHECK(info->DiskSize == expected.DiskSize);
    FUZZ_CHECK(info->FreeDiskSpace == expected.FreeDiskSpace);
}

// A folder for downloads, in memory where the machine has one: each good
// download is flushed to disk.
const std::string& DownloadFolder() {
    // The process id keeps parallel fuzzing processes apart; CheckFileSize relies on finding
    // nothing but its own download here.
    static const std::string folder = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path path = base / ("velkaro-fuzz-get-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path.string();
    }();
    // A static initializer runs once, so the handler is registered once. It comes after folder is
    // constructed and therefore runs before folder is destroyed.
    static const bool removedAtExit = std::atexit([] {
                                          std::error_code ignored;
                                          fs::remove_all(folder, ignored);
                                      }) == 0;
    (void)removedAtExit;
    return folder;
}

void CheckFileSize(SimSession& session, FuzzedDataProvider& provider) {
    Text raw = Value(provider);
    session.sim.SetRawSize(raw);
    Velkaro::CVelkaro& velkaro = session.velkaro;

    // File sizes allow neither blanks nor a sign, unlike the values in the device dictionary: " 4"
    // is no size at all.
    std::optional<unsigned __int128> parsed = raw ? Digits(*raw, UINT64_MAX) : std::nullopt;
    std::optional<std::uint64_t> size = velkaro.GetFileSize64("/f");
    FUZZ_CHECK(size.has_value() == parsed.has_value());
    if (size) FUZZ_CHECK(*size == static_cast<std::uint64_t>(*parsed));
    // The 32-bit variant answers 0 both for no size and for one that does not fit: 4294967296
    // gives 0.
    FUZZ_CHECK(velkaro.GetFileSize("/f") == (size && *size <= UINT32_MAX ? *size : 0));

    // A size that is not the file's own must fail the download and leave
    // nothing behind: beyond its end the reads fall short, before it the
    // end-of-file check finds more data.
    const std::string destination = DownloadFolder() + "/f";
    const std::size_t actual = std::char_traits<char>::length(kFileContent);
    // Compares the number and not its text, so "4" and "004" both let the download succeed.
    const bool fits = size && *size == actual;
    FUZZ_CHECK(velkaro.GetFile("/f", destination) == fits);
    std::error_code ec;
    if (fits) {
        FUZZ_CHECK(fs::file_size(destination, ec) == *size);
        fs::remove(destination, ec);
    }
    // Holds on both paths: a good download was just removed, and a failed one must not leave a
    // partial file.
    FUZZ_CHECK(fs::is_empty(DownloadFolder(), ec));
    // The session outlives this input, so the size override is not left behind in it.
    session.sim.ClearRawSize();
}

}  // namespace

// Both checks draw from one provider, so the bytes the first consumes decide what the second sees.
// Handles are counted last, once both are done.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    SimSession& session = velkaro_fuzz::Session();
    CheckDeviceInfo(session, provider);
    CheckFileSize(session, provider);
    FUZZ_CHECK(velkaro_fuzz::Clean(session.sim));
    return 0;
}

// Directory listing over a device that lists fuzzed names in every directory:
// the result must be what the entries and the filter make of them, with every
// handle closed again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzDevice.h"

namespace {

using velkaro_fuzz::Text;

// Mixes real folders, a plain file, a missing path and starred spellings, so that listings both
// succeed and fail.
const char* const kFolders[] = {"/", "", "/DCIM", "/DCIM*", "**/a*", "/a/b", "/x*", "/nope", "/f", "*", "//DCIM/"};
const char* const kNames[] = {".", "..", "DCIM", "a", "b", "x*", "*", "f", "", "100APPLE", "a/b", "../a"};

// Names end at their first NUL on the way through the C interface.
std::string CString(const std::string& s) { return std::string(s.c_str()); }

std::string StripStars(const std::string& dir) {
    std::size_t first = dir.find_first_not_of('*');
    if (first == std::string::npos) return std::string();
    return dir.substr(first, dir.find_last_not_of('*') - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    velkaro_test::SimSession& session = velkaro_fuzz::Session();
    Velkaro::CVelkaro& velkaro = session.velkaro;

    std::uint8_t folderPick = provider.ConsumeIntegral<std::uint8_t>();
    std::string dir =
        folderPick < 224 ? kFolders[folderPick % std::size(kFolders)] : CString(provider.ConsumeRandomLengthString(32));
    // Half the time the filter stays close to 1 and 2, the values that hide something; otherwise
    // it may be any 32-bit number.
    std::int32_t types =
        provider.ConsumeBool() ? provider.ConsumeIntegralInRange(-1, 3) : provider.ConsumeIntegral<std::int32_t>();
    std::vector<Text> names;
    const int count = provider.ConsumeIntegralInRange(0, 24);
    for (int i = 0; i < count; ++i) {
        std::uint8_t kind = provider.ConsumeIntegral<std::uint8_t>();
        if (kind < 8) {
            names.emplace_back();  // the device ends the listing here
        } else if (kind < 96) {
            names.emplace_back(kNames[kind % std::size(kNames)]);
        } else {
            names.emplace_back(CString(provider.ConsumeRandomLengthString(24)));
        }
    }
    // The same names are reported for every directory, so the expectation below needs only this
    // list and the folder tree.
    session.sim.SetRawListing(names);

    std::optional<std::vector<std::string>> listed = velkaro.GetDirectoryListing(dir, types);

    const std::string stripped = StripStars(dir);
    // A listing must succeed exactly when the path without its outer stars is a directory.
    FUZZ_CHECK(listed.has_value() == velkaro.IsDirectory(stripped));
    if (listed) {
        std::vector<std::string> expected;
        for (const Text& name : names) {
            // Names after an absent entry never reach the caller, so the expectation stops here
            // too.
            if (!name) break;
            if (*name == "." || *name == "..") continue;
            // A name that leads to a real folder gains a star: "b" listed in "/a" becomes "b*",
            // since the tree has a/b.
            std::string shown = velkaro.IsDirectory(stripped + "/" + *name) ? *name + "*" : *name;
            // The filter goes by the trailing star in the text, so a name that already ends in one
            // counts as marked even if no such folder exists. Type 1 drops marked names, 2 drops
            // unmarked ones and other values keep both.
            bool marked = !shown.empty() && shown.back() == '*';
            if ((types == 1 && marked) || (types == 2 && !marked)) continue;
            expected.push_back(shown);
        }
        // Compares whole vectors, so order and duplicates must match as well.
        FUZZ_CHECK(*listed == expected);
    }
    FUZZ_CHECK(velkaro_fuzz::Clean(session.sim));
    return 0;
}

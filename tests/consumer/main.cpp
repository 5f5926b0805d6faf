// Links against the installed library and uses it: exits non-zero on a fault.
#include <velkaro/Velkaro.h>

#include <cstdio>
#include <stdexcept>

namespace {
int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "velkaro_consumer: %s\n", what);
        ++failures;
    }
}
}  // namespace

int main() {
    Velkaro::CVelkaro velkaro;
    Check(!velkaro.LoadLibraries("/nonexistent"), "LoadLibraries(\"/nonexistent\") succeeded");

    const Velkaro::FileCopyInfo info("/DCIM/100APPLE/IMG_0001.JPG", "photos", Velkaro::SourceDevice);
    Check(info.FileName().has_value() && *info.FileName() == "IMG_0001.JPG", "FileCopyInfo cut the wrong name");
    Check(info.Source() == Velkaro::SourceDevice && info.DestinationDirectory == "photos",
          "FileCopyInfo lost its arguments");

    bool rejected = false;
    try {
        const Velkaro::FileCopyInfo bad("a/b", "c", 2);
    } catch (const std::invalid_argument&) {
        rejected = true;
    }
    Check(rejected, "FileCopyInfo accepted source location 2");

    if (failures == 0) std::puts("velkaro_consumer: ok");
    return failures == 0 ? 0 : 1;
}

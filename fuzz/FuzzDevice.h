// The simulated device for the fuzz targets: loaded and connected once per
// process over a small folder tree, with the control calls that feed it raw
// names and dictionaries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velkaro/Velkaro.h"

namespace velkaro_fuzz {

using Text = std::optional<std::string>;  // absent: a null pointer for the device to hand out

class FuzzDevice {
public:
    // The connected device; the first call sets it up, or aborts.
    static FuzzDevice& Get();

    Velkaro::CVelkaro& velkaro() { return velkaro_; }

    // Every directory lists these names after "." and "..".
    void SetRawListing(const std::vector<Text>& names);
    // These pairs replace the device information.
    void SetDeviceInfo(const std::vector<std::pair<Text, Text>>& pairs);
    // This value replaces every file's st_size; absent leaves the key out.
    void SetRawSize(const Text& value);
    void ClearRawSize();

    // Handles left open or connections used after close since loading: any is a fault.
    bool Clean() const;

    FuzzDevice(const FuzzDevice&) = delete;
    FuzzDevice& operator=(const FuzzDevice&) = delete;

private:
    FuzzDevice();
    void* Symbol(const char* name) const;

    Velkaro::CVelkaro velkaro_;
    void* module_ = nullptr;
    std::string root_;
};

}  // namespace velkaro_fuzz

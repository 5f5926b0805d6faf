// What tests need of the operating system, one file a platform.
#pragma once

#include <string>

namespace velkaro_test {

// Folder of the running test executable, with a trailing separator.
std::string ExecutableDirectory();
// File name of the simulated device library on this platform.
std::string SimDeviceFileName();
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

// Points the device library's discovery where a test wants it: the default
// path (Program Files + the vendor's folder) and the registry value. Windows
// writes the real folder and registry; elsewhere the stand-ins' environment
// variables name files under `scratchFolder`. The destructor undoes it all.
class DiscoverySetup {
public:
    explicit DiscoverySetup(std::string scratchFolder);
    ~DiscoverySetup();
    DiscoverySetup(const DiscoverySetup&) = delete;
    DiscoverySetup& operator=(const DiscoverySetup&) = delete;

    // The path that discovery tries first.
    std::string DefaultPath() const;
    // Puts a copy of `library` at the default path.
    void PlaceAtDefaultPath(const std::string& library);
    void SetRegistryText(const std::string& value);
    void SetRegistryNonText();
    // The key exists without the value.
    void RemoveRegistryValue();
    void RemoveRegistryKey();

private:
    std::string scratch_;
};

}  // namespace velkaro_test

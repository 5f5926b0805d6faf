// Test platform layer outside Windows: the stand-ins' environment variables.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/TestPlatform.h"

namespace velkaro_test {
namespace fs = std::filesystem;

namespace {
const char* const kRegistryKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Mobile Device Support\\Shared";

void WriteRegistry(const std::string& file, const std::string& body) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\r\n\r\n" << body;
}

std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}
}  // namespace

std::string ExecutableDirectory() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

std::string SimDeviceFileName() { return "libvelkaro-simdevice.so"; }

void SetEnvironment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void UnsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

DiscoverySetup::DiscoverySetup(std::string scratchFolder) : scratch_(std::move(scratchFolder)) {
    fs::create_directories(scratch_ + "/ProgramFiles");
    SetEnvironment("VELKARO_PROGRAM_FILES", scratch_ + "/ProgramFiles");
    SetEnvironment("VELKARO_REGISTRY", scratch_ + "/machine.reg");
}

DiscoverySetup::~DiscoverySetup() {
    UnsetEnvironment("VELKARO_PROGRAM_FILES");
    UnsetEnvironment("VELKARO_REGISTRY");
}

std::string DiscoverySetup::DefaultPath() const {
    return scratch_ + "/ProgramFiles/Common Files/Apple/Mobile Device Support/bin/iTunesMobileDevice.dll";
}

void DiscoverySetup::PlaceAtDefaultPath(const std::string& library) {
    fs::create_directories(fs::path(DefaultPath()).parent_path());
    fs::copy_file(library, DefaultPath(), fs::copy_options::overwrite_existing);
}

void DiscoverySetup::SetRegistryText(const std::string& value) {
    WriteRegistry(scratch_ + "/machine.reg", std::string("[") + kRegistryKey + "]\r\n\"iTunesMobileDeviceDLL\"=\"" +
                                                 Escape(value) + "\"\r\n");
}

void DiscoverySetup::SetRegistryNonText() {
    WriteRegistry(scratch_ + "/machine.reg",
                  std::string("[") + kRegistryKey + "]\r\n\"iTunesMobileDeviceDLL\"=dword:00000001\r\n");
}

void DiscoverySetup::RemoveRegistryValue() {
    WriteRegistry(scratch_ + "/machine.reg", std::string("[") + kRegistryKey + "]\r\n\"Other\"=\"x\"\r\n");
}

void DiscoverySetup::RemoveRegistryKey() {
    WriteRegistry(scratch_ + "/machine.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n");
}

}  // namespace velkaro_test

/*
 * Builds a small folder tree in the temporary directory, connects one simulated session to it and
 * keeps that session for the whole process. The first Session() call runs Connected(), which makes
 * the tree before the session that serves it and aborts if the connection fails. Targets share the
 * session's state across inputs and call Clean() after their work.
 */
#include "FuzzDevice.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace velkaro_fuzz {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "fuzz device: %s\n", what.c_str());
    std::abort();
}

// Folders and files for the fuzzed names to run into.
std::string MakeTree() {
    // mkdtemp() overwrites the X's in place, so the pattern is a writable string that ends up
    // holding the real folder name.
    std::string pattern = (fs::temp_directory_path() / "velkaro-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Die("cannot make a temporary folder");
    const fs::path root(pattern);
    // Folders come first because an ofstream creates no missing parent folder.
    for (const char* folder : {"DCIM/100APPLE", "a/b", "Photos", "x*"}) fs::create_directories(root / folder);
    for (const char* file : {"f", "DCIM/100APPLE/IMG_0001.JPG", "a/c", "*"}) std::ofstream(root / file) << "data";
    return pattern;
}

velkaro_test::SimSession* Connected() {
    static std::string root;
    root = MakeTree();
    // Registered after root is constructed, so the handler runs before root is destroyed.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    });
    velkaro_test::SimSession* session = nullptr;
    try {
        session = new velkaro_test::SimSession(root);  // lives as long as the process
    } catch (const std::exception& e) {
        Die(e.what());
    }
    if (session->Connect(30) != true) Die("the simulated device did not connect");
    return session;
}

}  // namespace

velkaro_test::SimSession& Session() {
    static velkaro_test::SimSession* session = Connected();
    return *session;
}

bool Clean(const velkaro_test::SimDevice& sim) {
    return sim.OpenHandles(VelkaroSimFileHandle) == 0 && sim.OpenHandles(VelkaroSimDirectoryHandle) == 0 &&
           sim.OpenHandles(VelkaroSimDictionaryHandle) == 0 && sim.UsesAfterClose() == 0;
}

}  // namespace velkaro_fuzz

// Ctrl-C, SIGTERM and SIGHUP: the first marks the command interrupted, which
// the commands test between steps, and asks the running download to stop. A
// second one ends the process at once, removing the temporary file of the
// file being copied first.
#pragma once

#include <string>
#include <vector>

#include <velkaro/Velkaro.h>

namespace velkaro_cli {

// Installs the handlers; first thing in main, before any thread starts.
void InstallInterruptHandling();

// Set once the first stop request arrived.
bool InterruptRequested();
// Throws Interrupted once a stop request has arrived.
void ThrowIfInterrupted();

// While this lives, a stop request also cancels `velkaro`'s running download.
class CancelOnInterrupt {
public:
    explicit CancelOnInterrupt(Velkaro::CVelkaro& velkaro);
    CancelOnInterrupt(const CancelOnInterrupt&) = delete;
    CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;
    ~CancelOnInterrupt();

private:
    Velkaro::CVelkaro& velkaro_;
};

// The copies under way, for the second stop request: the library writes each
// to a temporary file ".NAME.TOKEN.part" beside its destination, which that
// request removes before the process ends.
class CopyUnderWay {
public:
    // A download to the local path `destination`.
    explicit CopyUnderWay(const std::string& destination);
    // A batch of downloads, each to its destination, all under way together;
    // `batch` outlives this.
    explicit CopyUnderWay(const std::vector<Velkaro::FileDownload>& batch);
    // An upload into the device directory `directory` under `name`.
    CopyUnderWay(Velkaro::CVelkaro& velkaro, const std::string& directory, const std::string& name);
    CopyUnderWay(const CopyUnderWay&) = delete;
    CopyUnderWay& operator=(const CopyUnderWay&) = delete;
    ~CopyUnderWay();
};

// True when `name` is the temporary name the library gives a copy to `target`.
bool IsTemporaryNameOf(const std::string& name, const std::string& target);

}  // namespace velkaro_cli

// Ctrl-C: the first one marks the command interrupted, which the commands test
// between steps, and asks the running download to stop.
#pragma once

#include <velkaro/Velkaro.h>

namespace velkaro_cli {

// Set from the interrupt handler.
bool InterruptRequested();
// Throws Interrupted once Ctrl-C has arrived.
void ThrowIfInterrupted();

// Installs the Ctrl-C handler; while this lives, the handler also cancels
// `velkaro`'s running download.
class CancelOnInterrupt {
public:
    explicit CancelOnInterrupt(Velkaro::CVelkaro& velkaro);
    CancelOnInterrupt(const CancelOnInterrupt&) = delete;
    CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;
    ~CancelOnInterrupt();

private:
    Velkaro::CVelkaro& velkaro_;
};

}  // namespace velkaro_cli

#include "Interrupt.h"

#include <atomic>

#include "Errors.h"
#include "Host.h"

namespace velkaro_cli {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<Velkaro::CVelkaro*> g_cancelTarget{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<Velkaro::CVelkaro*>::is_always_lock_free,
              "the interrupt handler may only touch lock-free atomics");

void OnInterrupt() {
    g_interrupted.store(true);
    if (Velkaro::CVelkaro* target = g_cancelTarget.load()) target->CancelFileOperation();
}

}  // namespace

bool InterruptRequested() { return g_interrupted.load(); }

void ThrowIfInterrupted() {
    if (InterruptRequested()) throw Interrupted();
}

CancelOnInterrupt::CancelOnInterrupt(Velkaro::CVelkaro& velkaro) : velkaro_(velkaro) {
    g_cancelTarget.store(&velkaro_);
    host::InstallInterruptHandler(OnInterrupt);
}

CancelOnInterrupt::~CancelOnInterrupt() {
    Velkaro::CVelkaro* self = &velkaro_;
    g_cancelTarget.compare_exchange_strong(self, nullptr);
}

}  // namespace velkaro_cli

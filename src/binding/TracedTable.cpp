// The traced entry-point table: one trampoline per entry, generated from the
// one list, so that no call site changes to be seen and explained.
#include "binding/BindingState.h"
#include "support/Reasons.h"

namespace Velkaro {
namespace {

// The library's own table, reached without a call on every device call.
const EntryPointTable& real = Binding().table;

template <Entry E, typename Fn, Fn EntryPointTable::*Real>
struct Traced;

template <Entry E, typename R, typename... A, R (*EntryPointTable::*Real)(A...)>
struct Traced<E, R (*)(A...), Real> {
    static R Call(A... args) {
        R result = (real.*Real)(args...);
        // Success is 0, except for the pairing test, which answers 1.
        const bool failed = E == Entry::AMDeviceIsPaired ? result != 1 : result != 0;
        if (failed || reasons::tracing.load(std::memory_order_relaxed))
            reasons::ObserveDeviceCall(E, static_cast<std::uint32_t>(result), failed);
        return result;
    }
};

}  // namespace

void TraceEntryPoints(BindingState& binding) {
#define VELKARO_ENTRY(result, name, params) \
    binding.traced.lpf##name =              \
        binding.table.lpf##name ? &Traced<Entry::name, name##Fn, &EntryPointTable::lpf##name>::Call : nullptr;
#include "binding/EntryPoints.inc"
#undef VELKARO_ENTRY
}

}  // namespace Velkaro

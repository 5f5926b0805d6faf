#include "session/DeviceLink.h"

#include "binding/BindingState.h"
#include "session/SessionState.h"

namespace Velkaro {

DeviceLink::DeviceLink(EntrySet needs)
    : lease_(Session().connectionLock),
      table_(Binding().table),
      connection_(Session().afcConnection.load(std::memory_order_acquire)),
      needs_(needs),
      usable_(connection_ != nullptr && table_.Resolves(needs)) {}

}  // namespace Velkaro

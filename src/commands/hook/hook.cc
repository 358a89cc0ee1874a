#include "commands/hook/hook.h"

namespace pelk::commands::hook {

// Not built yet: parsed and dispatched, does nothing.
Result<void> Args::run() && { return {}; }

}  // namespace pelk::commands::hook

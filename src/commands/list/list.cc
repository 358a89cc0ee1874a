#include "commands/list/list.h"

namespace pelk::commands::list {

// Not built yet: parsed and dispatched, does nothing.
Result<void> Args::run() && { return {}; }

}  // namespace pelk::commands::list

#include "commands/describe/describe.h"

namespace pelk::commands::describe {

// Not built yet: parsed and dispatched, does nothing.
Result<void> Args::run() && { return {}; }

}  // namespace pelk::commands::describe

#include "commands/search/search.h"

namespace pelk::commands::search {

// Not built yet: parsed and dispatched, does nothing.
Result<void> Args::run() && { return {}; }

}  // namespace pelk::commands::search

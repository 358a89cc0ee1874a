#include "commands/unused_buckets/unused_buckets.h"

namespace pelk::commands::unused_buckets {

// Not built yet: parsed and dispatched, does nothing.
Result<void> Args::run() && { return {}; }

}  // namespace pelk::commands::unused_buckets

// PoolScope: the lifetime of the oneTBB work pool for one command.
//
// A command that runs work on the pool holds a PoolScope while it runs; when
// the scope ends, the pool's worker threads are joined where the platform
// needs it (platform::kJoinPoolBeforeExit): there the workers would outlive
// main() and race the library's own teardown at process exit. Elsewhere the
// join is skipped, since it costs about a millisecond. Not copyable; main
// thread only.
#pragma once

#include <oneapi/tbb/global_control.h>

#include <new>

#include "platform/platform.h"

namespace pelk::commands {

class PoolScope {
 public:
  PoolScope() : handle_(tbb::attach{}) {}
  ~PoolScope() {
    if (platform::kJoinPoolBeforeExit) (void)tbb::finalize(handle_, std::nothrow);
  }

  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

 private:
  tbb::task_scheduler_handle handle_;
};

}  // namespace pelk::commands

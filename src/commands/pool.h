// The work pool as the commands use it.
//
// PoolScope: the lifetime of the oneTBB work pool for one command. A command
// that runs work on the pool holds a PoolScope while it runs. It sizes the
// pool to the threads the process may start: where the system sets a limit
// that could be reached (see platform::thread_headroom), the threads are
// tried first and the pool gets only those that started, down to the
// calling thread alone, so that a starved process still answers instead of
// aborting inside the pool. When the scope ends, the pool's worker threads
// are joined where the platform needs it (platform::kJoinPoolBeforeExit):
// there the workers would outlive main() and race the library's own
// teardown at process exit. Elsewhere the join is skipped, since it costs
// about a millisecond. Not copyable; main thread only.
//
// Walk: a parallel map over a list, results in input order, stopping at the
// first error; maps nested inside one walk's items share its stop.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "util/error.h"

namespace pelk::commands {

class PoolScope {
 public:
  PoolScope();
  ~PoolScope() {
    if (platform::kJoinPoolBeforeExit) (void)tbb::finalize(handle_, std::nothrow);
  }

  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

 private:
  tbb::task_scheduler_handle handle_;
};

// How many threads, up to `wanted`, the process could start now and keep
// running together: they are started, and joined again before it returns.
std::size_t startable_threads(std::size_t wanted);

class Walk {
 public:
  // Runs `item(i)` for every i in [0, count) on the pool, `grain` indices to
  // a task, and returns their results in index order. `item` returns
  // Result<T>. Once an item of this walk has failed, here or in a map nested
  // in another of its items, no item starts any more and the map fails; the
  // walk keeps the error of the item that failed first, which error() gives
  // after the outermost map has returned.
  template <class T, class Item>
  Result<std::vector<T>> map(std::size_t count, std::size_t grain, Item&& item);

  // The first failure of the walk; only after the outermost map has failed.
  Error error() && { return std::move(error_); }

 private:
  bool stopped() const { return failed_.load(std::memory_order_relaxed); }
  // The first caller wins; the others' errors are dropped.
  void record(Error error) {
    if (!failed_.exchange(true)) error_ = std::move(error);
  }

  std::atomic<bool> failed_{false};
  Error error_;  // written once, by the winner of `failed_`
};

template <class T, class Item>
Result<std::vector<T>> Walk::map(std::size_t count, std::size_t grain, Item&& item) {
  std::vector<T> results(count);
  try {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          if (stopped()) return;
                          auto result = item(i);
                          if (!result) {
                            record(std::move(result.error()));
                            return;
                          }
                          results[i] = std::move(*result);
                        }
                      });
  } catch (const std::exception& e) {
    // The pool itself failed on this thread (it could not start a worker,
    // or ran out of memory): the work is not done.
    record(Error(std::string("the work could not be run: ") + e.what()));
  }
  // Whoever stopped the walk holds the error; the outer map reads it.
  if (stopped()) return fail(Error());
  return results;
}

}  // namespace pelk::commands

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
// first error; maps nested inside one walk's items share its stop. A map
// runs on no more threads than its work asks for (threads_for): a handful
// of items is done on the calling thread, without waking the pool.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "platform/platform.h"
#include "util/error.h"

namespace pelk::commands {

class PoolScope {
 public:
  PoolScope();
  ~PoolScope() {
    if (platform::kJoinPoolBeforeExit)
      (void)tbb::finalize(handle_, std::nothrow);
  }

  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

 private:
  tbb::task_scheduler_handle handle_;
};

// How many threads, up to `wanted`, the process could start now and keep
// running together: they are started, and joined again before it returns.
std::size_t startable_threads(std::size_t wanted);

// The threads a map may have here: those of the arena it runs in, within
// the process's limit (PoolScope).
inline std::size_t pool_threads() {
  const auto arena = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  return std::min(arena,
                  tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

// The threads worth using on `count` items of which one thread should do at
// least `per_thread`: 1 below 2 * per_thread items, never more than the
// pool has.
inline std::size_t threads_for(std::size_t count, std::size_t per_thread) {
  const std::size_t wanted = count / std::max<std::size_t>(per_thread, 1);
  return std::clamp<std::size_t>(wanted, 1, pool_threads());
}

class Walk {
 public:
  // Runs `item(i)` for every i in [0, count) on the pool, `grain` indices to
  // a task, and returns their results in index order. `item` returns
  // Result<T>. Once an item of this walk has failed, here or in a map nested
  // in another of its items, no item starts any more and the map fails; the
  // walk keeps the error of the item that failed first, which error() gives
  // after the outermost map has returned.
  //
  // `threads` caps the threads of this map (0: the whole pool); with 1 the
  // items run in order on the calling thread.
  template <class T, class Item>
  Result<std::vector<T>> map(std::size_t count, std::size_t grain, Item&& item,
                             std::size_t threads = 0);

  // The first failure of the walk; only after the outermost map has failed.
  Error error() && { return std::move(error_); }

 private:
  bool stopped() const { return failed_.load(std::memory_order_relaxed); }
  // The first caller wins; the others' errors are dropped.
  void record(Error error) {
    if (!failed_.exchange(true))
      error_ = std::move(error);
  }

  std::atomic<bool> failed_{false};
  Error error_;  // written once, by the winner of `failed_`
};

template <class T, class Item>
Result<std::vector<T>> Walk::map(std::size_t count, std::size_t grain, Item&& item,
                                 std::size_t threads) {
  std::vector<T> results(count);
  auto run = [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      if (stopped())
        return;
      auto result = item(i);
      if (!result) {
        record(std::move(result.error()));
        return;
      }
      results[i] = std::move(*result);
    }
  };
  try {
    const std::size_t pool = pool_threads();
    if (threads == 1 || count <= 1) {
      run(tbb::blocked_range<std::size_t>(0, count));
    } else if (threads == 0 || threads >= pool) {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain), run);
    } else {
      // An arena of that many slots: the pool lends it only that many
      // workers, and maps nested in its items stay in it.
      tbb::task_arena arena(static_cast<int>(threads));
      arena.execute(
          [&] { tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain), run); });
    }
  } catch (const std::exception& e) {
    // The pool itself failed on this thread (it could not start a worker,
    // or ran out of memory): the work is not done.
    record(Error(std::string("the work could not be run: ") + e.what()));
  }
  // Whoever stopped the walk holds the error; the outer map reads it.
  if (stopped())
    return fail(Error());
  return results;
}

}  // namespace pelk::commands

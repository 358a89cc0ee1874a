// The work pool as the commands use it.
//
// Pool: threads that pelk starts itself and keeps waiting for work. A thread
// the system refuses (no memory for its stack, a process or thread limit
// reached, also one that other processes of the user took a moment ago) is
// simply one worker fewer: the calling thread of a map always works, so a
// map runs to its end on however many threads there are, down to the
// calling thread alone. Workers are started only as work asks for them
// (reserve), a few at first and more by those that came up, so that a
// command whose work needs one thread starts none, and one that knows early
// how many it will need has them ready when the work comes. The process's
// pool, shared(), is never stopped: its workers wait until the process ends.
//
// PoolScope: a command that runs work on the pool holds one while it runs.
// Not copyable; main thread only.
//
// Walk: a parallel map over a list, results in input order, stopping at the
// first error; maps nested inside one walk's items share its stop. A map
// runs on no more threads than its work asks for (threads_for): a handful
// of items is done on the calling thread, without waking the pool.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "commands/tuning.h"
#include "util/error.h"

namespace pelk::commands {

// One parallel map as the pool's threads see it: the indices [0, count) in
// chunks of `grain`, each chunk claimed by one thread and run as
// run(context, begin, end). `helpers` caps the pool threads that join the
// calling one. Filled in by the caller; the pool keeps the rest.
struct Job {
  std::size_t count = 0;
  std::size_t grain = 1;
  std::size_t helpers = 0;
  void (*run)(void* context, std::size_t begin, std::size_t end) = nullptr;
  void* context = nullptr;

  // Runs chunks until none is left; true when it ran at least one.
  bool work() {
    bool any = false;
    for (;;) {
      const std::size_t begin = next.fetch_add(grain, std::memory_order_relaxed);
      if (begin >= count)
        return any;
      run(context, begin, std::min(count, begin + grain));
      any = true;
    }
  }
  bool exhausted() const { return next.load(std::memory_order_relaxed) >= count; }

  std::atomic<std::size_t> next{0};
  std::size_t joined = 0;  // pool threads that took part (under the pool's lock)
  std::size_t busy = 0;    // of them, those still running chunks (under the lock)
};

class Pool {
 public:
  // How the pool starts its `place`-th worker (from 1), which runs
  // run(arg): true when it started. platform::start_thread by default;
  // tests give one that refuses.
  using Starter = bool (*)(void (*run)(void*), void* arg, std::size_t place);
  static bool start_platform_thread(void (*run)(void*), void* arg, std::size_t place);

  // A pool of up to `workers` threads besides the callers', none started.
  explicit Pool(std::size_t workers, Starter starter = &start_platform_thread)
      : starter_(starter), limit_(workers), workers_(workers) {}
  // Stops the workers and waits until they have ended.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The process's pool: a worker for each processor beyond the calling
  // thread, and where there are few processors a few more for the work that
  // waits on the system (waiting_threads).
  static Pool& shared();

  // Makes sure that `threads` - 1 workers run or are being started, as far
  // as the pool has them: the caller starts one, and each worker as it comes
  // up starts up to two more, so that many are ready about as soon as a few.
  // Returns at once. Once the system has refused a thread, no more are tried.
  void reserve(std::size_t threads);

  // The threads a map may have: the calling one and the workers that run,
  // are being started or may still be; after a refusal only those started.
  std::size_t threads() const { return 1 + workers_.load(std::memory_order_relaxed); }

  // Waits until no start is under way; how many workers run. For tests and
  // benchmarks: a map needs no wait.
  std::size_t started();

  // Runs `job` on the calling thread and on up to job.helpers workers that
  // are free; returns once every chunk has been run.
  void run(Job& job);

 private:
  static void worker_entry(void* pool);
  // Starts up to `count` of the workers that reserve() asked for. With
  // `leave`, the calling thread then goes on in a descriptor table of its
  // own (the workers begin in its own); without, it takes one itself.
  void grow(std::size_t count, bool leave = true);
  void work();

  const Starter starter_;
  const std::size_t limit_;
  std::atomic<std::size_t> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;  // workers wait here for jobs
  std::condition_variable done_;  // callers wait for their helpers, others for starts
  std::vector<Job*> jobs_;        // jobs with chunks left for helpers
  std::size_t target_ = 0;        // workers asked for
  std::size_t claimed_ = 0;       // workers started or being started
  std::size_t up_ = 0;            // workers that have come up
  std::size_t live_ = 0;          // workers not yet ended, started or being started
  std::size_t idle_ = 0;          // workers waiting on wake_
  bool refused_ = false;
  bool stop_ = false;
};

// The shared pool for a command: its workers are started as the command's
// work asks for them (Walk::map, Walk::reserve).
class PoolScope {
 public:
  PoolScope();
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;
};

// The threads a map may have on the shared pool: one a processor at the
// most.
std::size_t pool_threads();

// The threads for work that waits on the system more than it computes
// (opening and reading files that may not be cached): where there are few
// processors, more than the processors, so that some opens are under way
// while others wait; elsewhere pool_threads().
std::size_t waiting_threads();

// The threads worth using on `count` items of which one thread should do at
// least `per_thread`: 1 below 2 * per_thread items, never more than `most`
// (tuning::threads_worth).
inline std::size_t threads_for(std::size_t count, std::size_t per_thread,
                               std::size_t most = pool_threads()) {
  return tuning::threads_worth(count, per_thread, most);
}

class Walk {
 public:
  explicit Walk(Pool& pool = Pool::shared()) : pool_(pool) {}

  // Runs `item(i)` for every i in [0, count) on the pool, `grain` indices to
  // a task, and returns their results in index order. `item` returns
  // Result<T>. Once an item of this walk has failed, here or in a map nested
  // in another of its items, no item starts any more and the map fails; the
  // walk keeps the error of the item that failed first, which error() gives
  // after the outermost map has returned. An exception from an item (out of
  // memory) fails it like an error.
  //
  // `threads` caps the threads of this map (0: the whole pool); with 1 the
  // items run in order on the calling thread.
  template <class T, class Item>
  Result<std::vector<T>> map(std::size_t count, std::size_t grain, Item&& item,
                             std::size_t threads = 0);

  // Starts the workers for a map of `threads` threads that is to come, so
  // that they are ready when it begins (Pool::reserve).
  void reserve(std::size_t threads) { pool_.reserve(threads); }

  // Runs `body()` on the calling thread and on each worker, up to `threads`
  // threads in all, that is free or comes up while it runs. It starts no
  // worker itself: the work calls reserve() as it finds how many threads it
  // wants. For work that is found as it goes (a listing): `body` takes its
  // work from a source it shares with the other threads and returns once
  // none is left, so that one thread alone does all of it. It may wait for
  // work only while another thread is producing some. `body` returns
  // Result<void>; a failure, or one in a map nested in it, stops the walk
  // as in map (stopped() tells the bodies so).
  template <class Body>
  Result<void> on_threads(std::size_t threads, Body&& body);

  // True once an item or body of this walk has failed.
  bool stopped() const { return failed_.load(std::memory_order_relaxed); }

  // The first failure of the walk; only after the outermost map has failed.
  Error error() && { return std::move(error_); }

 private:
  // The first caller wins; the others' errors are dropped.
  void record(Error error) {
    if (!failed_.exchange(true))
      error_ = std::move(error);
  }
  template <class T, class Item>
  Result<std::vector<T>> run_map(std::size_t count, std::size_t grain, Item& item,
                                 std::size_t threads);
  // The error of an exception that ended an item or the map.
  static Error exception_error(std::exception_ptr exception);

  Pool& pool_;
  std::atomic<bool> failed_{false};
  Error error_;  // written once, by the winner of `failed_`
};

template <class T, class Item>
Result<std::vector<T>> Walk::map(std::size_t count, std::size_t grain, Item&& item,
                                 std::size_t threads) {
  try {
    return run_map<T>(count, grain, item, threads);
  } catch (...) {
    // No memory for the results.
    record(exception_error(std::current_exception()));
    return fail(Error());
  }
}

template <class T, class Item>
Result<std::vector<T>> Walk::run_map(std::size_t count, std::size_t grain, Item& item,
                                     std::size_t threads) {
  std::vector<T> results(count);
  struct Context {
    Walk& walk;
    Item& item;
    std::vector<T>& results;
  } context{*this, item, results};
  auto run = [](void* raw, std::size_t begin, std::size_t end) {
    Context& c = *static_cast<Context*>(raw);
    for (std::size_t i = begin; i != end; ++i) {
      if (c.walk.stopped())
        return;
      try {
        auto result = c.item(i);
        if (!result) {
          c.walk.record(std::move(result.error()));
          return;
        }
        c.results[i] = std::move(*result);
      } catch (...) {
        c.walk.record(exception_error(std::current_exception()));
        return;
      }
    }
  };
  const std::size_t all = pool_.threads();
  const std::size_t cap = threads == 0 ? all : std::min(threads, all);
  if (cap <= 1 || count <= 1) {
    run(&context, 0, count);
  } else {
    Job job;
    job.count = count;
    job.grain = std::max<std::size_t>(grain, 1);
    job.helpers = cap - 1;
    job.run = run;
    job.context = &context;
    pool_.reserve(cap);
    pool_.run(job);
  }
  // Whoever stopped the walk holds the error; the outer map reads it.
  if (stopped())
    return fail(Error());
  return results;
}

template <class Body>
Result<void> Walk::on_threads(std::size_t threads, Body&& body) {
  struct Context {
    Walk& walk;
    Body& body;
  } context{*this, body};
  auto run = [](void* raw, std::size_t, std::size_t) {
    Context& c = *static_cast<Context*>(raw);
    if (c.walk.stopped())
      return;
    try {
      auto result = c.body();
      if (!result)
        c.walk.record(std::move(result.error()));
    } catch (...) {
      c.walk.record(exception_error(std::current_exception()));
    }
  };
  const std::size_t cap = std::min(threads == 0 ? pool_.threads() : threads, pool_.threads());
  if (cap <= 1) {
    run(&context, 0, 1);
  } else {
    // One item per thread: the first that a thread claims runs the body,
    // and a thread that claims another once the work is done returns at once.
    Job job;
    job.count = cap;
    job.grain = 1;
    job.helpers = cap - 1;
    job.run = run;
    job.context = &context;
    pool_.run(job);
  }
  if (stopped())
    return fail(Error());
  return {};
}

}  // namespace pelk::commands

#include "commands/pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <oneapi/tbb/info.h>

namespace pelk::commands {

std::size_t startable_threads(std::size_t wanted) {
  const auto before = platform::live_threads();
  // The threads must all run at once to count against the limit together:
  // each waits until the last has been tried. (A mutex and a condition
  // rather than std::latch, whose wait MinGW's runtime does not always end.)
  std::mutex mutex;
  std::condition_variable changed;
  bool all_tried = false;
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      threads.emplace_back([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return all_tried; });
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  {
    const std::lock_guard lock(mutex);
    all_tried = true;
  }
  changed.notify_all();
  for (auto& thread : threads)
    thread.join();
  // The room is the pool's only once the system has released the threads
  // (a moment after they were joined); a limit it never gives back is no
  // reason to wait long.
  if (before) {
    for (int waits = 0; waits < 1000; ++waits) {
      const auto now = platform::live_threads();
      if (!now || *now <= *before)
        break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  return threads.size();
}

PoolScope::PoolScope() {
  // Only the join needs the handle: taking one sets up scheduler state of
  // its own, which every run would otherwise pay for nothing.
  if (platform::kJoinPoolBeforeExit)
    handle_ = tbb::task_scheduler_handle(tbb::attach{});
  const auto headroom = platform::thread_headroom();
  if (!headroom)
    return;
  const auto cores = static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
  const std::size_t workers = startable_threads(std::min(*headroom, cores - 1));
  // The limit stays for the rest of the process: lifting it would let the
  // pool start the workers it was refused, on whatever thread lifts it.
  static const auto* limit =
      new tbb::global_control(tbb::global_control::max_allowed_parallelism, workers + 1);
  (void)limit;
}

}  // namespace pelk::commands

// ramp: how soon pelk's work pool is ready. The process starts the pool as a
// command does and runs one map of ITEMS items, each busy for MICROS
// microseconds, on as many threads as the pool has (the processors this
// process may run on), and prints:
//
//   ramp threads=T ready_us=R map_us=M
//
// T: the threads that took part (the calling one included); R: microseconds
// from the start of the map until every one of them had taken its first item
// (about 0 on one thread); M: microseconds the whole map took. On T threads the
// map cannot take less than ITEMS * MICROS / T, so M beyond that is what the
// pool's start and hand-out cost.
//
//   ramp [ITEMS [MICROS]]      (default 130 items of 100 us: 13 ms of work)
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "commands/pool.h"

namespace {

using Clock = std::chrono::steady_clock;

long long micros_since(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t items = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 130;
  const long long micros = argc > 2 ? std::strtoll(argv[2], nullptr, 10) : 100;

  pelk::commands::PoolScope scope;
  pelk::commands::Walk walk;
  std::mutex lock;
  std::vector<long long> first_takes;  // one per thread, in the order they came
  const Clock::time_point start = Clock::now();
  auto done = walk.map<char>(items, 1, [&](std::size_t) -> pelk::Result<char> {
    thread_local bool taken = false;
    if (!taken) {
      taken = true;
      const long long at = micros_since(start);
      const std::lock_guard held(lock);
      first_takes.push_back(at);
    }
    const Clock::time_point busy = Clock::now();
    while (micros_since(busy) < micros) {
    }
    return 0;
  });
  const long long map_us = micros_since(start);
  if (!done)
    return 1;
  long long ready = 0;
  for (const long long at : first_takes)
    ready = std::max(ready, at);
  std::printf("ramp threads=%zu ready_us=%lld map_us=%lld\n", first_takes.size(), ready, map_us);
  return 0;
}

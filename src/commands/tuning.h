// The work pool's measures that the commands' tuning is given in, shared
// with the benchmark floor (bench/floor.cc), which includes this header so
// that it divides its work as pelk does. Constants and pure functions only;
// it includes nothing of pelk.
#pragma once

#include <algorithm>
#include <cstddef>

namespace pelk::commands::tuning {

// The threads worth using on `count` items of which one thread should do at
// least `per_thread`, of `available` threads: 1 below 2 * per_thread items,
// never more than `available`.
constexpr std::size_t threads_worth(std::size_t count, std::size_t per_thread,
                                    std::size_t available) {
  const std::size_t wanted = count / std::max<std::size_t>(per_thread, 1);
  return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(available, 1));
}

// Each worker takes a descriptor table of its own as it comes up
// (platform::own_descriptor_table), and the thread that starts workers goes
// on in a copy of its own (platform::leave_descriptor_table): the opens and
// closes of different threads then do not wait for each other on one table.
inline constexpr bool kDescriptorTablePerThread = true;

}  // namespace pelk::commands::tuning

// The tuning of list, in one place. The benchmark floor (bench/floor.cc)
// includes this header and divides its list as list does, so that a change
// here moves both. Constants and pure functions only; it includes nothing
// of pelk.
#pragma once

#include <algorithm>
#include <cstddef>

namespace pelk::commands::list::tuning {

// The entries of apps are handled in groups, each group by one task: its
// rows, its column widths and later its rendered lines stay with it, so that
// the workers allocate and touch that memory in parallel and the main thread
// only pieces the texts together. A group holds the apps directory open for
// its reads. On one thread the groups are large (kLargeGroup: each opens the
// directory once, and their memory, freed group by group as they are
// rendered, stays small enough to be reused); on more a few groups per
// thread (of kGroup entries at the least) keep the threads evenly busy.
inline constexpr std::size_t kGroup = 8;
inline constexpr std::size_t kLargeGroup = 256;
inline constexpr std::size_t kGroupsPerThread = 8;

// Entries read per thread at the least: a thread's start costs far more
// than a package where each start is a round of requests to another process
// (under Wine: 0.62 of the time of 16 entries a thread at 15 processors on
// 200 packages), and no more than a few packages natively.
inline constexpr std::size_t kEntriesPerThread = 4 * kGroup;

// Rows rendered per thread at the least: below that, the rows are rendered
// on the calling thread as they are written.
inline constexpr std::size_t kRenderedPerThread = 256;

// The entries of one group, for `count` entries on `threads` threads.
constexpr std::size_t group_size(std::size_t count, std::size_t threads) {
  if (threads <= 1)
    return kLargeGroup;
  return std::clamp(count / (threads * kGroupsPerThread), kGroup, kLargeGroup);
}

}  // namespace pelk::commands::list::tuning

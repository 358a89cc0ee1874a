/*
 * Runs Walk::map on the real oneTBB pool, and checks the two functions that count threads. The
 * walk tests create a PoolScope before the Walk, so the pool has its size before a map starts and
 * outlives the walk. After a failed map the error is taken from the walk, not from the map's
 * result, which holds only an empty Error.
 */
#include "commands/pool.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace pelk::commands {
namespace {

TEST(Walk, ResultsComeInIndexOrder) {
  PoolScope pool;
  Walk walk;
  auto squares =
      walk.map<std::size_t>(1000, 1, [](std::size_t i) -> Result<std::size_t> { return i * i; });
  ASSERT_TRUE(squares.has_value());
  ASSERT_EQ(squares->size(), 1000u);
  for (std::size_t i = 0; i < squares->size(); ++i)
    EXPECT_EQ((*squares)[i], i * i);

  // A count of zero runs an empty range on the calling thread: the item is not called and the map
  // succeeds.
  auto none = walk.map<int>(0, 1, [](std::size_t) -> Result<int> { return 1; });
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(Walk, AFailureStopsTheWalkAndIsTheOneReported) {
  PoolScope pool;
  Walk walk;
  std::atomic<std::size_t> started{0};
  auto result = walk.map<int>(100000, 1, [&](std::size_t i) -> Result<int> {
    ++started;
    // Only one item can fail, so the error kept does not depend on scheduling.
    if (i == 10)
      return fail("item 10 failed");
    return 0;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(std::move(walk).error().message, "item 10 failed");
  // Items already running finish, but the walk does not go on to the end.
  EXPECT_LT(started.load(), 100000u);
}

TEST(Walk, AFailureInANestedMapFailsTheOuterOne) {
  PoolScope pool;
  Walk walk;
  std::atomic<std::size_t> inner_started{0};
  auto result = walk.map<std::vector<int>>(64, 1, [&](std::size_t outer) {
    // The inner map uses the same walk, so its failure stops the other outer items too. The empty
    // error it returns cannot replace "3/5", because record keeps the first.
    return walk.map<int>(1000, 1, [&, outer](std::size_t inner) -> Result<int> {
      ++inner_started;
      if (outer == 3 && inner == 5)
        return fail("3/5");
      return static_cast<int>(inner);
    });
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(std::move(walk).error().message, "3/5");
  EXPECT_LT(inner_started.load(), 64u * 1000u);
}

TEST(ThreadsFor, OneThreadForEveryShareOfWorkWithinThePool) {
  PoolScope pool;
  // Read after the PoolScope, which may lower the limit.
  const std::size_t all = pool_threads();
  // The share is rounded down and kept between 1 and the pool: 31 / 16 gives 1, 32 / 16 gives 2. A
  // per_thread of 0 counts as 1.
  const std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> cases = {
      {0, 16, 1},
      {1, 16, 1},
      {31, 16, 1},
      {32, 16, std::min<std::size_t>(2, all)},
      {100, 0, std::min<std::size_t>(100, all)},
      {1000000, 1, all},
  };
  for (const auto& [count, per_thread, threads] : cases) {
    EXPECT_EQ(threads_for(count, per_thread), threads) << count << " / " << per_thread;
  }
}

TEST(Walk, OneThreadRunsTheItemsInOrderOnTheCallingThread) {
  PoolScope pool;
  Walk walk;
  std::vector<std::size_t> order;
  std::set<std::thread::id> threads;
  // The last argument, 1, bypasses the pool, so the items can fill the vector and the set without
  // a lock.
  auto got = walk.map<std::size_t>(
      50, 1,
      [&](std::size_t i) -> Result<std::size_t> {
        order.push_back(i);
        threads.insert(std::this_thread::get_id());
        if (i == 20)
          return fail("item 20 failed");
        return i;
      },
      1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(std::move(walk).error().message, "item 20 failed");
  // In order, and none after the failure.
  std::vector<std::size_t> expected(21);
  for (std::size_t i = 0; i < expected.size(); ++i)
    expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(Walk, AMapOnFewerThreadsUsesNoMoreAndKeepsTheOrder) {
  PoolScope pool;
  Walk walk;
  std::mutex lock;
  std::set<std::thread::id> threads;
  // A pool of more than two threads runs this in an arena of two slots; a smaller one is used
  // whole.
  auto got = walk.map<std::size_t>(
      20000, 1,
      [&](std::size_t i) -> Result<std::size_t> {
        const std::lock_guard held(lock);
        threads.insert(std::this_thread::get_id());
        return i;
      },
      2);
  ASSERT_TRUE(got.has_value());
  for (std::size_t i = 0; i < got->size(); ++i)
    ASSERT_EQ((*got)[i], i);
  // An upper bound only: the calling thread may finish before a worker joins.
  EXPECT_LE(threads.size(), 2u);
}

TEST(StartableThreads, StartsWhatItIsAskedForOnAnUnlimitedMachine) {
  EXPECT_EQ(startable_threads(0), 0u);
  // The four wait for one another, so the process must be able to hold them all at once.
  EXPECT_EQ(startable_threads(4), 4u);
}

}  // namespace
}  // namespace pelk::commands

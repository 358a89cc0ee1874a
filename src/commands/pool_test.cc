#include "commands/pool.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace pelk::commands {
namespace {

// A starter that starts the first `budget` threads it is asked for and
// refuses the rest, as a system does whose limit is reached.
std::atomic<int> budget{0};
bool start_within_budget(void (*run)(void*), void* arg, std::size_t place) {
  if (budget.fetch_sub(1) <= 0)
    return false;
  return Pool::start_platform_thread(run, arg, place);
}

// The threads that ran items of a map of `count` items, each of which waits
// (up to a few seconds) until `expected` threads have taken part.
std::set<std::thread::id> threads_of_a_map(Walk& walk, std::size_t count, std::size_t expected,
                                           std::size_t threads = 0) {
  std::mutex lock;
  std::set<std::thread::id> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto got = walk.map<int>(
      count, 1,
      [&](std::size_t) -> Result<int> {
        {
          const std::lock_guard held(lock);
          seen.insert(std::this_thread::get_id());
        }
        for (;;) {
          {
            const std::lock_guard held(lock);
            if (seen.size() >= expected || std::chrono::steady_clock::now() > deadline)
              break;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return 0;
      },
      threads);
  EXPECT_TRUE(got.has_value());
  return seen;
}

TEST(Walk, ResultsComeInIndexOrder) {
  Pool pool(7);
  pool.reserve(8);
  Walk walk(pool);
  for (const std::size_t grain : {1U, 3U, 1000U}) {
    auto squares = walk.map<std::size_t>(
        1000, grain, [](std::size_t i) -> Result<std::size_t> { return i * i; });
    ASSERT_TRUE(squares.has_value());
    ASSERT_EQ(squares->size(), 1000u);
    for (std::size_t i = 0; i < squares->size(); ++i)
      ASSERT_EQ((*squares)[i], i * i) << grain;
  }
  auto none = walk.map<int>(0, 1, [](std::size_t) -> Result<int> { return 1; });
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(Walk, AFailureStopsTheWalkAndIsTheOneReported) {
  Pool pool(3);
  pool.reserve(4);
  Walk walk(pool);
  std::atomic<std::size_t> started{0};
  auto result = walk.map<int>(100000, 1, [&](std::size_t i) -> Result<int> {
    ++started;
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
  Pool pool(3);
  pool.reserve(4);
  Walk walk(pool);
  std::atomic<std::size_t> inner_started{0};
  auto result = walk.map<std::vector<int>>(64, 1, [&](std::size_t outer) {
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

TEST(Walk, NestedMapsGiveEveryResultInOrder) {
  Pool pool(5);
  pool.reserve(6);
  Walk walk(pool);
  auto rows = walk.map<std::vector<std::size_t>>(40, 1, [&](std::size_t outer) {
    return walk.map<std::size_t>(
        outer * 10, 2,
        [outer](std::size_t inner) -> Result<std::size_t> { return outer * 1000 + inner; },
        outer % 3);
  });
  ASSERT_TRUE(rows.has_value());
  for (std::size_t outer = 0; outer < rows->size(); ++outer) {
    const auto& row = (*rows)[outer];
    ASSERT_EQ(row.size(), outer * 10);
    for (std::size_t inner = 0; inner < row.size(); ++inner)
      ASSERT_EQ(row[inner], outer * 1000 + inner);
  }
}

TEST(Walk, AnExceptionFromAnItemFailsTheWalk) {
  Pool pool(3);
  pool.reserve(4);
  for (const std::size_t threads : {1U, 0U}) {
    Walk walk(pool);
    auto result = walk.map<int>(
        1000, 1,
        [](std::size_t i) -> Result<int> {
          if (i == 700)
            throw std::bad_alloc();
          return 0;
        },
        threads);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(std::move(walk).error().message, "out of memory");
  }
}

TEST(Pool, ThreadsThatDoNotStartAreWorkersFewer) {
  // None starts, or some: the map runs to its end on those there are.
  for (const int allowed : {0, 1, 2, 4}) {
    budget = allowed;
    Pool pool(6, &start_within_budget);
    pool.reserve(7);
    EXPECT_EQ(pool.started(), static_cast<std::size_t>(allowed)) << allowed;
    EXPECT_EQ(pool.threads(), static_cast<std::size_t>(allowed) + 1);
    Walk walk(pool);
    auto squares =
        walk.map<std::size_t>(5000, 1, [](std::size_t i) -> Result<std::size_t> { return i * i; });
    ASSERT_TRUE(squares.has_value());
    for (std::size_t i = 0; i < squares->size(); ++i)
      ASSERT_EQ((*squares)[i], i * i);
    const auto seen = threads_of_a_map(walk, 200, static_cast<std::size_t>(allowed) + 1);
    EXPECT_LE(seen.size(), static_cast<std::size_t>(allowed) + 1);
    EXPECT_TRUE(seen.contains(std::this_thread::get_id()));
  }
}

TEST(Pool, StartsTheWorkersThatWorkAsksForAndEveryOneTakesPart) {
  budget = 1000;
  Pool pool(5, &start_within_budget);
  Walk walk(pool);
  // Work for one thread starts none.
  auto alone = walk.map<int>(
      1000, 1, [](std::size_t) -> Result<int> { return 0; }, 1);
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(budget.load(), 1000);
  EXPECT_EQ(pool.threads(), 6u);

  pool.reserve(3);
  EXPECT_EQ(pool.started(), 2u);
  pool.reserve(2);
  EXPECT_EQ(pool.started(), 2u);
  EXPECT_EQ(threads_of_a_map(walk, 400, 4, 4).size(), 4u);
  EXPECT_EQ(pool.started(), 3u);
  pool.reserve(100);
  EXPECT_EQ(pool.started(), 5u);
  EXPECT_EQ(threads_of_a_map(walk, 400, 6).size(), 6u);
  EXPECT_EQ(budget.load(), 1000 - 5);
}

TEST(Walk, OnThreadsRunsOnTheThreadsTheWorkStartsAndStopsAtAFailure) {
  budget = 1000;
  Pool pool(4, &start_within_budget);
  Walk walk(pool);
  // Work shared by the bodies: taken from one counter until none is left.
  std::atomic<int> next{0}, done{0};
  std::mutex lock;
  std::set<std::thread::id> seen;
  auto share = [&]() -> Result<void> {
    {
      const std::lock_guard held(lock);
      seen.insert(std::this_thread::get_id());
    }
    while (next.fetch_add(1) < 2000) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      done.fetch_add(1);
    }
    return {};
  };
  // No worker asked for: the calling thread does it all, and none starts.
  ASSERT_TRUE(walk.on_threads(5, share).has_value());
  EXPECT_EQ(done.load(), 2000);
  EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(budget.load(), 1000);

  // Workers that the work asks for while it runs join it: each body waits
  // (a few seconds at the most) until another thread has come.
  next = 0;
  done = 0;
  seen.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto joined = [&]() -> Result<void> {
    walk.reserve(5);
    for (;;) {
      {
        const std::lock_guard held(lock);
        seen.insert(std::this_thread::get_id());
        if (seen.size() >= 2 || std::chrono::steady_clock::now() > deadline)
          break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return share();
  };
  ASSERT_TRUE(walk.on_threads(5, joined).has_value());
  EXPECT_EQ(done.load(), 2000);
  EXPECT_GT(seen.size(), 1u);
  EXPECT_LE(seen.size(), 5u);

  // A failure stops the walk: the others see it and it is the one reported.
  std::atomic<int> calls{0};
  auto failed = walk.on_threads(5, [&]() -> Result<void> {
    if (calls.fetch_add(1) == 0)
      return fail("no listing");
    while (!walk.stopped())
      std::this_thread::yield();
    return {};
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(std::move(walk).error().message, "no listing");
}

TEST(ThreadsFor, OneThreadForEveryShareOfWorkWithinThePool) {
  PoolScope scope;
  const std::size_t all = pool_threads();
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
  // Work that waits may have more threads than the processors, never fewer;
  // work that computes one a processor at the most.
  const std::size_t waiting = waiting_threads();
  EXPECT_GE(waiting, all);
  // Not where the threads share one descriptor table.
  if (platform::kThreadsShareDescriptors) {
    EXPECT_EQ(waiting, all);
  }
  EXPECT_LE(all, platform::processors());
  EXPECT_EQ(threads_for(1000000, 1, waiting), waiting);
  EXPECT_EQ(threads_for(31, 16, waiting), 1u);
}

TEST(Walk, OneThreadRunsTheItemsInOrderOnTheCallingThread) {
  Pool pool(3);
  pool.reserve(4);
  Walk walk(pool);
  std::vector<std::size_t> order;
  std::set<std::thread::id> threads;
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

TEST(Walk, AMapOnFewerThreadsUsesNoMore) {
  Pool pool(5);
  pool.reserve(6);
  Walk walk(pool);
  // Each item waits a moment for a third thread, which never comes.
  std::set<std::thread::id> seen;
  std::mutex lock;
  auto got = walk.map<int>(
      400, 1,
      [&](std::size_t) -> Result<int> {
        {
          const std::lock_guard held(lock);
          seen.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        return 0;
      },
      2);
  ASSERT_TRUE(got.has_value());
  EXPECT_LE(seen.size(), 2u);
}

}  // namespace
}  // namespace pelk::commands

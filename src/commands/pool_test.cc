#include "commands/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace pelk::commands {
namespace {

TEST(Walk, ResultsComeInIndexOrder) {
  PoolScope pool;
  Walk walk;
  auto squares = walk.map<std::size_t>(
      1000, 1, [](std::size_t i) -> Result<std::size_t> { return i * i; });
  ASSERT_TRUE(squares.has_value());
  ASSERT_EQ(squares->size(), 1000u);
  for (std::size_t i = 0; i < squares->size(); ++i) EXPECT_EQ((*squares)[i], i * i);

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
    if (i == 10) return fail("item 10 failed");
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
    return walk.map<int>(1000, 1, [&, outer](std::size_t inner) -> Result<int> {
      ++inner_started;
      if (outer == 3 && inner == 5) return fail("3/5");
      return static_cast<int>(inner);
    });
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(std::move(walk).error().message, "3/5");
  EXPECT_LT(inner_started.load(), 64u * 1000u);
}

TEST(StartableThreads, StartsWhatItIsAskedForOnAnUnlimitedMachine) {
  EXPECT_EQ(startable_threads(0), 0u);
  EXPECT_EQ(startable_threads(4), 4u);
}

}  // namespace
}  // namespace pelk::commands

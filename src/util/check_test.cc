/*
 * Exercises both outcomes of PELK_CHECK: death with the expected message, and a pass without
 * effect.
 */
#include "util/check.h"

#include <gtest/gtest.h>

namespace pelk::util {
namespace {

TEST(CheckDeathTest, AFailedCheckNamesItsPlaceAndCondition) {
  const int two = 2;
  EXPECT_DEATH(PELK_CHECK(two + two == 5), "check_test\\.cc:.+: check failed: two \\+ two == 5");
}

TEST(Check, AHoldingCheckDoesNothing) {
  int evaluated = 0;
  // The increment shows that the condition is evaluated exactly once.
  PELK_CHECK(++evaluated == 1);
  EXPECT_EQ(evaluated, 1);
}

}  // namespace
}  // namespace pelk::util

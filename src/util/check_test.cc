#include "util/check.h"

#include <string>

#include <gtest/gtest.h>

namespace pelk::util {
namespace {

TEST(CheckDeathTest, AFailedCheckNamesItsPlaceAndCondition) {
  const int two = 2;
  // The expected line is spelled out: GoogleTest's regular expressions on
  // Windows have no character classes.
  const std::string expected =
      "check_test\\.cc:" + std::to_string(__LINE__ + 1) + ": check failed: two \\+ two == 5";
  EXPECT_DEATH(PELK_CHECK(two + two == 5), expected);
}

TEST(Check, AHoldingCheckDoesNothing) {
  int evaluated = 0;
  PELK_CHECK(++evaluated == 1);
  EXPECT_EQ(evaluated, 1);
}

}  // namespace
}  // namespace pelk::util

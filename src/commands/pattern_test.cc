/*
 * Checks how Pattern treats case and position in the text, and what a failed compile reports.
 */
#include "commands/pattern.h"

#include <gtest/gtest.h>

namespace pelk::commands {
namespace {

TEST(Pattern, CaseInsensitiveUnlessAskedAndUnanchored) {
  auto insensitive = Pattern::compile("GIT", false);
  ASSERT_TRUE(insensitive);
  EXPECT_TRUE(insensitive->matches("/root/buckets/main/bucket/git.json"));
  auto sensitive = Pattern::compile("GIT", true);
  ASSERT_TRUE(sensitive);
  EXPECT_FALSE(sensitive->matches("/root/buckets/main/bucket/git.json"));
  EXPECT_TRUE(sensitive->matches("/GIT/x.json"));
  // With the flag off the engine gets just "(?i)", which matches the empty string at the start of
  // the text.
  auto empty = Pattern::compile("", false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->matches("anything"));
}

TEST(Pattern, InvalidExpressionCarriesTheEngineDescription) {
  auto bad = Pattern::compile("(unclosed", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "Invalid Regex provided. See https://github.com/google/re2/wiki/Syntax for more info");
  ASSERT_EQ(bad.error().causes.size(), 1u);
  // The cause quotes the text RE2 was given, so it shows the "(?i)" that compile put in front.
  EXPECT_EQ(bad.error().causes[0], "missing ): (?i)(unclosed");
}

}  // namespace
}  // namespace pelk::commands

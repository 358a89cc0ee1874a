#include "commands/pattern.h"

#include <string_view>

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
  auto empty = Pattern::compile("", false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->matches("anything"));
}

// Only an expression of plain text matches every text that goes on from one
// it matches: an assertion or an operator may match the shorter text alone.
TEST(Pattern, MatchesEveryLongerTextOnlyWherePlain) {
  const std::string_view start = "/root/buckets/main/bucket/";
  const struct {
    const char* expression;
    bool case_sensitive;
    bool every;
  } cases[] = {
      {"main", false, true},      {"MAIN", false, true},         {"MAIN", true, false},
      {"", false, true},          {"_", false, false},           {"zzz", false, false},
      {"bucket/$", false, false}, {"bucket/\\B", false, false},  {"ma.n", false, false},
      {"main|zzz", false, false}, {"caf\xC3\xA9", false, false},
  };
  for (const auto& c : cases) {
    auto pattern = Pattern::compile(c.expression, c.case_sensitive);
    ASSERT_TRUE(pattern) << c.expression;
    EXPECT_EQ(pattern->matches_every_text_from(start), c.every) << c.expression;
  }
  // Beyond ASCII, text is plain too.
  auto accented = Pattern::compile("caf\xC3\xA9", false);
  ASSERT_TRUE(accented);
  EXPECT_TRUE(accented->matches_every_text_from("/root/CAF\xC3\x89/"));
}

// Plain text is matched as the engine matches it, whether the text is ASCII
// alone (where what it lacks can rule a match out) or not.
TEST(Pattern, PlainTextMatchesAsTheEngineHasIt) {
  const struct {
    const char* expression;
    bool case_sensitive;
    const char* text;
    bool match;
  } cases[] = {
      {"qxz", false, "/root/buckets/main/bucket/QXZ.json", true},
      {"qxz", false, "/root/buckets/main/bucket/qx-z.json", false},
      {"QXZ", true, "/root/buckets/main/bucket/qxz.json", false},
      {"QXZ", true, "/root/buckets/main/bucket/QXZ.json", true},
      {"Zz", false, "/zZ", true},
      {"a_1", false, "/A_1.json", true},
      {"a_1", false, "/a-1.json", false},
      // The Kelvin sign and the long s fold onto k and s.
      {"kiss", false, "/\xE2\x84\xAAi\xC5\xBFs.json", true},
      {"caf\xC3\xA9", false, "/CAF\xC3\x89.json", true},
      {"caf\xC3\xA9", false, "/cafe.json", false},
      {"caf\xC3\xA9", true, "/CAF\xC3\x89.json", false},
      {"", false, "/x.json", true},
      {"x", false, "", false},
  };
  for (const auto& c : cases) {
    auto pattern = Pattern::compile(c.expression, c.case_sensitive);
    ASSERT_TRUE(pattern) << c.expression;
    EXPECT_EQ(pattern->matches(c.text), c.match) << c.expression << " in " << c.text;
  }
}

TEST(Pattern, InvalidExpressionCarriesTheEngineDescription) {
  auto bad = Pattern::compile("(unclosed", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "Invalid Regex provided. See https://github.com/google/re2/wiki/Syntax for more info");
  ASSERT_EQ(bad.error().causes.size(), 1u);
  EXPECT_EQ(bad.error().causes[0], "missing ): (?i)(unclosed");
}

}  // namespace
}  // namespace pelk::commands

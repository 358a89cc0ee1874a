#include "commands/pattern.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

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

// What rules a text of ASCII alone out is what the engine itself makes of
// each plain character against each ASCII byte.
TEST(Pattern, AsciiTextIsRuledOutOnlyWhereTheEngineFindsNoMatch) {
  std::vector<std::string> characters = {"\xC3\xA9", "\xE2\x84\xAA", "\xC5\xBF"};
  for (char c = 0; c < 127; ++c) {
    if (c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      characters.emplace_back(1, c);
  }
  for (const bool case_sensitive : {false, true}) {
    for (const std::string& character : characters) {
      auto pattern = Pattern::compile(character + character, case_sensitive);
      ASSERT_TRUE(pattern);
      std::string expression = case_sensitive ? "" : "(?i)";
      expression += character;
      const re2::RE2 engine(expression);
      for (int b = 1; b < 128; ++b) {
        std::string text = "/";
        text.append(2, static_cast<char>(b));
        text += '/';
        EXPECT_EQ(pattern->matches(text), re2::RE2::PartialMatch(text, engine))
            << character << " against byte " << b << (case_sensitive ? " with case" : "");
      }
    }
  }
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

#include "json/index.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"

namespace pelk::json {
namespace {

// Whether the quick pass takes `text` as one whole value, at `level`.
bool quick_accepts(scan::Level level, std::string_view text) {
  Index index;
  if (!index.build(level, text))
    return false;
  const Tokens tokens(index, text);
  const Tokens::At end = tokens.skip_value(tokens.begin(), 0);
  return end != nullptr && tokens.done(end);
}

bool reader_accepts(std::string_view text) {
  Reader reader(text);
  return reader.skip_value() && reader.finish();
}

// The token offsets of `text` at `level`, or none when it fails.
std::vector<std::uint32_t> tokens_of(scan::Level level, std::string_view text) {
  Index index;
  if (!index.build(level, text))
    return {};
  return {index.begin(), index.end()};
}

TEST(Quick, TakesWellFormedTextsAndLeavesTheRestToTheReader) {
  const std::string long_number = std::string(1, '[').append(120, '1').append(1, ']');
  const struct {
    std::string_view text;
    bool quick;  // taken by the quick pass; else left to the reader
  } cases[] = {
      {R"({"version": "1.0", "bin": ["a.exe", ["b", "c"]], "n": null})", true},
      {" [true, false, null, 0, -0, 12, -3.25, \"\", {}, []] \n", true},
      {R"("a\"b\\c\/\b\f\n\r\t\u00e9\u0000")", true},
      {"\"caf\xC3\xA9\"", true},
      {"{\"a\":{\"b\":[{\"c\":[]}]}}", true},
      // Refused by both.
      {"", false},
      {"   ", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"[1 2]", false},
      {"[01]", false},
      {"[1.]", false},
      {"[-]", false},
      {"[.5]", false},
      {"[tru]", false},
      {"[truex]", false},
      {"[nul]", false},
      {"[true\"x\"]", false},
      {"\"a\x01\"", false},
      {"\"a\tb\"", false},
      {"\"\\x\"", false},
      {"\"\\u12G4\"", false},
      {"\"abc", false},
      {"[\"a\"\"b\"]", false},
      {"{} {}", false},
      {"[1]x", false},
      {"\\\"a\"", false},
      {"[1\\]", false},
      {"[\xC2\xA0]", false},
      {"[1\x0C]", false},
      // Control bytes outside strings, also those alike a structural byte
      // but for the bit 0x20 (',' and ':').
      {"[1,\x0C"
       "2]",
       false},
      {"{\"a\"\x1A"
       "1}",
       false},
      // Taken by the reader, left by the quick pass.
      {"[1e5]", false},
      {"[1.5E-3]", false},
      {"\"\\ud83d\\ude00\"", false},
      {long_number, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (const scan::Level level : scan::available_levels()) {
      SCOPED_TRACE(scan::name(level));
      EXPECT_EQ(quick_accepts(level, c.text), c.quick);
    }
    if (c.quick) {
      EXPECT_TRUE(reader_accepts(c.text));
    }
  }
  // What the quick pass leaves, the reader still decides.
  EXPECT_TRUE(reader_accepts("[1e5]"));
  EXPECT_TRUE(reader_accepts("\"\\ud83d\\ude00\""));
}

TEST(Quick, NestsAsDeepAsTheReaderAndNoDeeper) {
  for (const int depth : {1, 126, 127, 128, 200}) {
    const auto levels = static_cast<std::size_t>(depth);
    const std::string arrays = std::string(levels, '[').append(levels, ']');
    std::string objects;
    for (int i = 0; i < depth; ++i)
      objects += "{\"k\":";
    objects.append(1, '0').append(levels, '}');
    for (const std::string& text : {arrays, objects}) {
      EXPECT_EQ(quick_accepts(scan::level(), text), depth <= kMaxDepth) << depth;
      EXPECT_EQ(reader_accepts(text), depth <= kMaxDepth) << depth;
    }
  }
}

// Every level finds the same tokens, and refuses the same texts, wherever
// a string, an escape or a run lies against the blocks of 16, 32 and 64.
TEST(Quick, EveryLevelIndexesAlikeAtEveryOffset) {
  const std::string_view pieces[] = {
      R"("a\\")", R"("\"")", R"("\u0041")", "\"\\\\\\\"\"",     "true", "-12.5", "\"\x1f\"",
      "\"\\q\"",  "nul",     "\"x",         "\"\xE2\x82\xAC\"",
  };
  for (const std::string_view piece : pieces) {
    for (std::size_t before = 0; before < 140; ++before) {
      std::string text(1, '[');
      text.append(before, ' ').append(piece).append(", 1]");
      SCOPED_TRACE(text);
      const auto expected = tokens_of(scan::Level::kBytes, text);
      for (const scan::Level level : scan::available_levels()) {
        SCOPED_TRACE(scan::name(level));
        ASSERT_EQ(tokens_of(level, text), expected);
        ASSERT_EQ(quick_accepts(level, text), quick_accepts(scan::Level::kBytes, text));
      }
      if (quick_accepts(scan::Level::kBytes, text)) {
        ASSERT_TRUE(reader_accepts(text));
      }
    }
  }
  // Every length of one text, so that its end, and the last short block,
  // falls at every place against the blocks: within a string, an escape, a
  // run, a key.
  const std::string whole =
      R"({"a\\": "x\"y", "n": [1, -2.5, true, null], "s": "\u00e9\t", "deep": {"k": [[]]},)"
      R"( "tail": "a\\\"b" , "z": false})";
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    const std::string_view text = std::string_view(whole).substr(0, size);
    SCOPED_TRACE(text);
    const auto expected = tokens_of(scan::Level::kBytes, text);
    for (const scan::Level level : scan::available_levels()) {
      SCOPED_TRACE(scan::name(level));
      ASSERT_EQ(tokens_of(level, text), expected);
      ASSERT_EQ(quick_accepts(level, text), size == whole.size());
    }
  }
  // The tokens themselves: structural bytes, opening quotes, starts of runs.
  const std::vector<std::uint32_t> expected{0, 1, 6, 8, 9, 10, 12, 15, 16, 17, 20, 21, 25};
  EXPECT_EQ(tokens_of(scan::Level::kBytes, R"({"a\"": [1, "b"],"c":true})"), expected);
}

// The index tells a text of ASCII bytes alone, which the loader then does
// not check for UTF-8 again: any other byte, wherever it lies against the
// blocks (the last, short one included), makes it say otherwise.
TEST(Quick, TellsAsciiTextsWhereverTheOtherBytesLie) {
  for (std::size_t before = 0; before < 140; ++before) {
    for (const std::string_view piece : {"\"e\"", "\"\xC3\xA9\""}) {
      std::string text(1, '[');
      text.append(before, ' ').append(piece).append(", 1]");
      SCOPED_TRACE(text);
      for (const scan::Level level : scan::available_levels()) {
        SCOPED_TRACE(scan::name(level));
        Index index;
        ASSERT_TRUE(index.build(level, text));
        EXPECT_EQ(index.ascii(), piece == "\"e\"");
      }
    }
  }
}

TEST(Quick, StringsAreGivenAsTheyAreInTheText) {
  const std::string_view text = "{\"k\" : \"v\\n\" , \"w\": \"plain\"}";
  Index index;
  ASSERT_TRUE(index.build(text));
  const Tokens tokens(index, text);
  Tokens::At at = tokens.enter(tokens.begin(), '{', 0);
  std::string_view key, value;
  ASSERT_TRUE(at = tokens.key(at, key));
  EXPECT_EQ(key, "k");
  EXPECT_EQ(tokens.plain_string(at, value), nullptr);  // it has an escape
  ASSERT_TRUE(at = tokens.raw_string(at, value));
  EXPECT_EQ(value, "v\\n");
  ASSERT_TRUE(at = tokens.take(at, ','));
  ASSERT_TRUE(at = tokens.key(at, key));
  ASSERT_TRUE(at = tokens.plain_string(at, value));
  EXPECT_EQ(value, "plain");
  ASSERT_TRUE(at = tokens.take(at, '}'));
  EXPECT_TRUE(tokens.done(at));
}

}  // namespace
}  // namespace pelk::json

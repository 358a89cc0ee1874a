/*
 * Compares the writer's output with exact expected text, and reads each escaped literal back
 * through Reader to show that the original bytes return. The layout cases go through one helper
 * that makes the calls in the order the writer needs.
 */
#include "json/writer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"

namespace pelk::json {
namespace {

// A whole array written piece by piece.
std::string pretty_objects(const std::vector<std::vector<Member>>& objects) {
  std::string out;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    append_pretty_object(out, objects[i], i == 0);
  }
  // For an empty list the loop makes no call, so this one writes the whole array.
  append_pretty_array_end(out, objects.empty());
  return out;
}

TEST(Writer, StringLiteralEscapes) {
  // The control-byte case gives its length, 4, because a view made from a plain pointer would end
  // at the leading NUL.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"\x7f caf\xc3\xa9 \xe2\x82\xac", "\"\x7f caf\xc3\xa9 \xe2\x82\xac\""},
  };
  for (const auto& c : cases) {
    // Starting with text shows that the writer appends and keeps what was there.
    std::string out = "x=";
    append_string_literal(out, c.in);
    EXPECT_EQ(out, "x=" + std::string(c.out));
    // What is written reads back as the original text.
    Reader reader(c.out);
    std::string back;
    ASSERT_TRUE(reader.read_string(back).has_value()) << c.out;
    EXPECT_EQ(back, c.in);
  }
}

TEST(Writer, PrettyObjectsLayout) {
  EXPECT_EQ(pretty_objects({}), "[]");
  EXPECT_EQ(pretty_objects({{{"Name", "git"}, {"Notes", ""}}}),
            "[\n"
            "  {\n"
            "    \"Name\": \"git\",\n"
            "    \"Notes\": \"\"\n"
            "  }\n"
            "]");
  // The second object is written with `first` false, so a comma stands where the first had the
  // bracket.
  EXPECT_EQ(pretty_objects({{{"Name", "a\"b"}}, {{"Name", "c\\d"}, {"Version", "1.0"}}}),
            "[\n"
            "  {\n"
            "    \"Name\": \"a\\\"b\"\n"
            "  },\n"
            "  {\n"
            "    \"Name\": \"c\\\\d\",\n"
            "    \"Version\": \"1.0\"\n"
            "  }\n"
            "]");
  // One object without members, unlike the empty list above.
  EXPECT_EQ(pretty_objects({{}}), "[\n  {}\n]");
}

}  // namespace
}  // namespace pelk::json

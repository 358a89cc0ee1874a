#include "commands/list/format.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelk::commands::list {
namespace {

// Both forms of all `rows`, as list pieces them together. The table's widths
// are measured in two groups and merged, as the workers do.
std::string render_table(const std::vector<OutputPackage>& rows) {
  TableWidths first, second;
  for (std::size_t i = 0; i < rows.size(); ++i)
    (i % 2 == 0 ? first : second).measure(rows[i]);
  first.merge(second);
  std::string out;
  first.append_header(out);
  for (const auto& row : rows)
    first.append_row(out, row);
  return out;
}

std::string render_json(const std::vector<OutputPackage>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    append_json_row(out, rows[i], i == 0);
  append_json_end(out, rows.empty());
  return out;
}

struct UpdatedCase {
  std::int64_t seconds;
  std::int64_t offset;
  const char* text;
};

TEST(FormatUpdated, LocalDateTimeWithNumericOffset) {
  const UpdatedCase cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {0, -3600, "1969-12-31T23:00:00-01:00"},  // offset crosses back into 1969
      {1623776709, 3600, "2021-06-15T18:05:09+01:00"},
      {1709208000, -34200, "2024-02-29T02:30:00-09:30"},  // leap day, half-hour zone
      {951782400, 0, "2000-02-29T00:00:00+00:00"},        // century leap year
      {4107540600, 3600, "2100-03-01T00:30:00+01:00"},    // 2100 is not a leap year
      {1623776709, 3720, "2021-06-15T18:07:09+01:02"},
      {1623776709, 3659, "2021-06-15T18:06:08+01:00"},  // offset seconds not shown
      {253402300799, 0, "9999-12-31T23:59:59+00:00"},
      {253402300799, 1, "+10000-01-01T00:00:00+00:00"},
      {std::numeric_limits<std::int64_t>::max(), 0, "+292277026596-12-04T15:30:07+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto text = format_updated(c.seconds, c.offset);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(FormatUpdated, TimesOutsideTheRangeFail) {
  auto before_1970 = format_updated(-1, 7200);
  ASSERT_FALSE(before_1970.has_value());
  EXPECT_EQ(before_1970.error().message, "second time provided was later than self");

  auto too_late = format_updated(std::numeric_limits<std::int64_t>::max(), 1);
  ASSERT_FALSE(too_late.has_value());
  EXPECT_EQ(too_late.error().message, "out of range integral type conversion attempted");
}

TEST(RenderTable, NoRowsIsTheUnpaddedHeader) {
  EXPECT_EQ(render_table({}), "Name | Version | Source | Updated | Notes\n");
}

TEST(RenderTable, ColumnsTakeTheWidthOfTheRowsOnly) {
  // Versions shorter than "Version" shift the header; no note makes the
  // Notes column empty, so row lines end in " | ".
  const std::vector<OutputPackage> rows = {
      {"7zip", "24.07", "main", "2024-07-01T10:00:00+00:00", ""},
      {"vscode", "1.9", "extras", "2024-08-02T11:30:00+00:00", ""},
  };
  EXPECT_EQ(render_table(rows),
            "Name   | Version | Source | Updated                   | Notes\n"
            "7zip   | 24.07 | main   | 2024-07-01T10:00:00+00:00 | \n"
            "vscode | 1.9   | extras | 2024-08-02T11:30:00+00:00 | \n");
}

TEST(RenderTable, WidthsCountBytesAndPaddingCountsCharacters) {
  // "é" is two bytes but one character: the Name column is two wide, "é"
  // gets one space of padding and "ab" none.
  const std::vector<OutputPackage> rows = {
      {"\xC3\xA9", "1", "main", "u", "Hold"},
      {"ab", "", "https://example.org/x.json", "u", ""},
  };
  EXPECT_EQ(render_table(rows),
            "Name | Version | Source                     | Updated | Notes\n"
            "\xC3\xA9  | 1 | main                       | u | Hold\n"
            "ab |   | https://example.org/x.json | u |     \n");
}

TEST(RenderJson, EmptyAndPrettyForms) {
  EXPECT_EQ(render_json({}), "[]\n");
  const std::vector<OutputPackage> rows = {
      {"git", "2.45.2", "main", "2024-07-01T10:00:00+00:00", "Hold"},
      {"a\"b", "", "Unknown", "2024-07-01T10:00:00+00:00", ""},
  };
  EXPECT_EQ(render_json(rows),
            "[\n"
            "  {\n"
            "    \"Name\": \"git\",\n"
            "    \"Version\": \"2.45.2\",\n"
            "    \"Source\": \"main\",\n"
            "    \"Updated\": \"2024-07-01T10:00:00+00:00\",\n"
            "    \"Notes\": \"Hold\"\n"
            "  },\n"
            "  {\n"
            "    \"Name\": \"a\\\"b\",\n"
            "    \"Version\": \"\",\n"
            "    \"Source\": \"Unknown\",\n"
            "    \"Updated\": \"2024-07-01T10:00:00+00:00\",\n"
            "    \"Notes\": \"\"\n"
            "  }\n"
            "]\n");
}

}  // namespace
}  // namespace pelk::commands::list

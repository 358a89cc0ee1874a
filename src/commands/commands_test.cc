/*
 * Pins the tables generated from PELK_SUBCOMMANDS to a list written out by hand, so that a changed
 * row, name or order shows up here. The pairing of records with values is checked while compiling,
 * the order and text forms when the test runs.
 */
#include "commands/commands.h"

#include <cstddef>
#include <iterator>
#include <string_view>

#include <gtest/gtest.h>

namespace pelk::commands {
namespace {

// Each record is the payload of its own value.
static_assert(kCommandOf<search::Args> == CommandsRaw::Search);
static_assert(kCommandOf<list::Args> == CommandsRaw::List);
static_assert(kCommandOf<hook::Args> == CommandsRaw::Hook);
static_assert(kCommandOf<unused_buckets::Args> == CommandsRaw::UnusedBuckets);
static_assert(kCommandOf<describe::Args> == CommandsRaw::Describe);

TEST(CommandsRaw, ValuesAreInOrderWithTheirTextForms) {
  const struct {
    CommandsRaw command;
    std::string_view text;
  } values[] = {
      {CommandsRaw::Search, "search"},     {CommandsRaw::List, "list"},
      {CommandsRaw::Hook, "hook"},         {CommandsRaw::UnusedBuckets, "unused-buckets"},
      {CommandsRaw::Describe, "describe"},
  };
  // Must hold before the loop, which indexes both arrays by the same `i`; a subcommand added
  // without a row here stops the test.
  ASSERT_EQ(kAllCommands.size(), std::size(values));
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(kAllCommands[i], values[i].command) << values[i].text;
    EXPECT_EQ(name_of(values[i].command), values[i].text);
    // The parse result is an optional, so an empty one compares unequal and fails too.
    EXPECT_EQ(parse_command_name(values[i].text), values[i].command);
  }
  // Exactly the names: no other case, no trimming, no abbreviation.
  for (std::string_view text : {"Search", "LIST", " hook", "hook ", "unused_buckets", "unused",
                                "desc", "UnusedBuckets", ""}) {
    EXPECT_FALSE(parse_command_name(text).has_value()) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace pelk::commands

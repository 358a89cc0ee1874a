// A small JSON writer: string literals and the pretty layout of an array of
// flat objects whose values are all strings. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelk::json {

// Appends `s` as a JSON string literal: `"` and `\` escaped with a
// backslash; backspace, form feed, line feed, carriage return and tab as
// \b, \f, \n, \r, \t; other control characters as \u00XX (lower-case hex);
// every other byte, non-ASCII included, unchanged.
void append_string_literal(std::string& out, std::string_view s);

// An array of objects with string values, one member per line:
//   [
//     {
//       "key": "value",
//       ...
//     },
//     ...
//   ]
// Objects are indented two spaces, members four; an empty array is "[]" and
// an empty object "{}". No final line feed.
std::string pretty_objects(
    const std::vector<std::vector<std::pair<std::string, std::string>>>& rows);

}  // namespace pelk::json

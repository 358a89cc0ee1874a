// A small JSON writer: string literals and the pretty layout of an array of
// flat objects whose values are all strings, piece by piece. Pure functions,
// thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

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
// an empty object "{}". No final line feed. Written piece by piece, so that
// a large array is never held twice: each object in turn (`first` for the
// first one, which also opens the array), then the end of the array (`empty`
// when there was no object).
using Member = std::pair<std::string_view, std::string_view>;
void append_pretty_object(std::string& out, std::span<const Member> members, bool first);
void append_pretty_array_end(std::string& out, bool empty);

}  // namespace pelk::json

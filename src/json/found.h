// Texts that describe a JSON value in type messages ("invalid type: FOUND,
// expected ..."). found_text (reader.h) is built from these. Pure functions,
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace pelk::json {

// "string " followed by `s` in double quotes, with `"`, `\` and control
// characters escaped (\n, \r, \t, \0, others as \u{1f}).
std::string found_string_text(std::string_view s);

// The shortest digits that read back as `value`, in plain notation (never
// an exponent), with ".0" appended when there is no '.': 1.5 -> "1.5",
// 1e3 -> "1000.0", -0.0 -> "-0.0", 1e-7 -> "0.0000001".
std::string plain_float_text(double value);

}  // namespace pelk::json

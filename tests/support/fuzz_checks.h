// Helpers shared by the fuzz targets (fuzz/) and the regression test of their
// findings (src/packages/fuzz_regression_test.cc): the text a loader would
// parse, and the checks every reading must pass whatever it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "util/utf8.h"

namespace pelk::fuzz {

// Stops the run with `what`; libFuzzer keeps the input as a crash.
[[noreturn]] inline void violated(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// The text the file loader hands to a record: valid UTF-8 with its leading
// byte-order marks removed. nullopt for bytes the loader refuses to parse.
inline std::optional<std::string_view> loader_text(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!util::is_valid_utf8(text))
    return std::nullopt;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom))
    text.remove_prefix(kBom.size());
  return text;
}

// True for the messages a reading may fail with: the reader's syntax
// failures and the records' shape failures.
inline bool known_message(std::string_view m) {
  static constexpr std::string_view kSyntax[] = {
      "EOF while parsing a list",
      "EOF while parsing an object",
      "EOF while parsing a string",
      "EOF while parsing a value",
      "expected `:`",
      "expected `,` or `]`",
      "expected `,` or `}`",
      "expected ident",
      "expected value",
      "invalid escape",
      "invalid number",
      "number out of range",
      "control character (\\u0000-\\u001F) found while parsing a string",
      "key must be a string",
      "lone leading surrogate in hex escape",
      "trailing comma",
      "trailing characters",
      "unexpected end of hex escape",
      "recursion limit exceeded",
  };
  for (std::string_view known : kSyntax) {
    if (m == known)
      return true;
  }
  auto quoted_field = [&](std::string_view prefix) {
    return m.starts_with(prefix) && m.size() > prefix.size() + 1 && m.ends_with("`");
  };
  if (quoted_field("missing field `") || quoted_field("duplicate field `"))
    return true;
  if (m.starts_with("invalid type: ") && m.find(", expected ") != std::string_view::npos) {
    return true;
  }
  if (m.starts_with("data did not match any variant of untagged enum "))
    return true;
  return m.starts_with("invalid length ") &&
         m.find(", expected struct ") != std::string_view::npos &&
         (m.ends_with(" elements") || m.ends_with(" with 1 element"));
}

// What is wrong with a reading's failure, or "" when nothing is: it must
// carry one of the known messages, lie inside the text and describe itself
// with its position.
inline std::string failure_problem(const json::Failure& failure, std::string_view text) {
  if (!known_message(failure.message))
    return "unknown failure message: " + failure.message;
  if (failure.offset > text.size())
    return "failure beyond the text: " + failure.message;
  const std::string described = json::describe(failure, text);
  if (!described.starts_with(failure.message + " at line ")) {
    return "description without its position: " + described;
  }
  return "";
}

inline void check_failure(const json::Failure& failure, std::string_view text) {
  const std::string problem = failure_problem(failure, text);
  if (!problem.empty())
    violated(problem.c_str());
}

}  // namespace pelk::fuzz

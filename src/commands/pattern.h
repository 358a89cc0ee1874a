// Pattern: a compiled RE2 expression as the commands take it from the
// command line. Immutable once built; matching is thread-safe, so one
// Pattern is shared read-only by every worker. Each thread matches with a
// copy of the expression of its own, compiled at its first match: a shared
// one would have every match of every thread take the same lock (the one of
// RE2's cache of automaton states).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace re2 {
class RE2;
}

namespace pelk::commands {

class Pattern {
 public:
  // Compiles `expression`, prefixed with "(?i)" unless `case_sensitive`.
  // Fails with "Invalid Regex provided. See <syntax reference> for more
  // info", RE2's description of the fault as its cause. RE2 logs nothing.
  static Result<Pattern> compile(std::string_view expression, bool case_sensitive);

  // True when the expression matches anywhere in `text`.
  bool matches(std::string_view text) const;

  // True when the expression matches every text that begins with `start`:
  // it matches `start`, and it is plain text (letters, digits, "_" and
  // bytes beyond ASCII only), so that a match in `start` is one in any
  // text that goes on from it. False says nothing of the longer texts.
  bool matches_every_text_from(std::string_view start) const;

  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

 private:
  Pattern(std::unique_ptr<re2::RE2> re, bool plain,
          std::unique_ptr<std::array<std::uint64_t, 256>> needs_met, std::uint64_t needs);
  std::unique_ptr<re2::RE2> re_;
  std::uint64_t id_;    // tells this pattern's copies from another's
  bool plain_ = false;  // the expression is plain text
  // What a text of ASCII alone must hold to match: a bit for each of up to
  // 64 characters of a plain expression, and for each byte the bits of
  // those it matches. A text whose bytes do not meet all of `needs_` is not
  // matched; 0: every text goes to the matcher.
  std::unique_ptr<std::array<std::uint64_t, 256>> needs_met_;
  std::uint64_t needs_ = 0;
};

inline constexpr std::string_view kRegexSyntaxUrl = "https://github.com/google/re2/wiki/Syntax";

}  // namespace pelk::commands

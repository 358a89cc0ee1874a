#include "commands/pattern.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <re2/re2.h>

namespace pelk::commands {

namespace {
// For the characters of a plain expression, which of them each ASCII byte
// matches: bit k of a byte's word for the k-th character that differs in
// what it matches (at most 64 are told; nullptr: none is). An ASCII letter
// matches itself and, with case ignored, its other case, and no other
// ASCII byte; a digit or "_" only itself; a character beyond ASCII no
// ASCII byte, unless case is ignored (the Kelvin sign matches "k").
std::unique_ptr<std::array<std::uint64_t, 256>> ascii_needs(std::string_view expression,
                                                            bool case_sensitive,
                                                            std::uint64_t& needs) {
  auto met = std::make_unique<std::array<std::uint64_t, 256>>();
  std::vector<std::array<bool, 128>> told;
  std::uint64_t all = 0;
  needs = 0;
  for (std::size_t at = 0; at < expression.size(); ++at) {
    const auto byte = static_cast<unsigned char>(expression[at]);
    std::array<bool, 128> matched{};
    if (byte >= 0x80) {
      if (!case_sensitive)
        return nullptr;
      // One character: its lead byte and those that continue it.
      while (at + 1 < expression.size() &&
             (static_cast<unsigned char>(expression[at + 1]) & 0xC0) == 0x80)
        ++at;
    } else {
      matched[byte] = true;
      if (!case_sensitive && byte >= 'a' && byte <= 'z')
        matched[static_cast<std::size_t>(byte - 'a' + 'A')] = true;
      if (!case_sensitive && byte >= 'A' && byte <= 'Z')
        matched[static_cast<std::size_t>(byte - 'A' + 'a')] = true;
    }
    if (std::find(told.begin(), told.end(), matched) != told.end())
      continue;
    if (told.size() == 64)
      break;
    const std::uint64_t bit = std::uint64_t{1} << told.size();
    told.push_back(matched);
    all |= bit;
    for (std::size_t b = 0; b < matched.size(); ++b) {
      if (matched[b])
        (*met)[b] |= bit;
    }
  }
  if (all == 0)
    return nullptr;
  needs = all;
  return met;
}

}  // namespace

Result<Pattern> Pattern::compile(std::string_view expression, bool case_sensitive) {
  std::string text;
  text.reserve(expression.size() + 4);
  if (!case_sensitive)
    text += "(?i)";
  text += expression;
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(text, options);
  if (!re->ok()) {
    return fail(
        Error("Invalid Regex provided. See " + std::string(kRegexSyntaxUrl) + " for more info",
              {re->error()}));
  }
  // Nothing in it but what stands for itself: no operator, class or
  // assertion (a "$" or "\b" matches in a text and not in a longer one).
  const bool plain = std::all_of(expression.begin(), expression.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || byte == '_' || (byte >= '0' && byte <= '9') ||
           (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
  });
  std::uint64_t needs = 0;
  auto met = plain ? ascii_needs(expression, case_sensitive, needs) : nullptr;
  return Pattern(std::move(re), plain, std::move(met), needs);
}

namespace {
// Patterns compiled so far, so that each has an id of its own.
std::atomic<std::uint64_t> compiled{0};
}  // namespace

bool Pattern::matches(std::string_view text) const {
  // A text of ASCII alone that holds none of the bytes that one character
  // of a plain expression matches is not matched: each character of a
  // match of plain text matches one of the expression's on its own.
  if (needs_ != 0) {
    std::uint64_t held = 0;
    unsigned char any = 0;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      held |= (*needs_met_)[byte];
      any |= byte;
    }
    if (any < 0x80 && held != needs_)
      return false;
  }
  // The copy of the last pattern this thread matched with.
  struct Copy {
    std::uint64_t id = 0;
    std::unique_ptr<re2::RE2> re;
  };
  thread_local Copy copy;
  if (copy.id != id_) {
    // The expression compiled once already; so it does again, alike.
    copy.re = std::make_unique<re2::RE2>(re_->pattern(), re_->options());
    copy.id = id_;
  }
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *copy.re);
}

bool Pattern::matches_every_text_from(std::string_view start) const {
  return plain_ && matches(start);
}

Pattern::Pattern(std::unique_ptr<re2::RE2> re, bool plain,
                 std::unique_ptr<std::array<std::uint64_t, 256>> needs_met, std::uint64_t needs)
    : re_(std::move(re)),
      id_(compiled.fetch_add(1, std::memory_order_relaxed) + 1),
      plain_(plain),
      needs_met_(std::move(needs_met)),
      needs_(needs) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

}  // namespace pelk::commands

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
// For each character of a plain expression, the ASCII bytes that match it
// on its own (a set of 128 bits); none where that cannot be told.
std::vector<std::array<std::uint64_t, 2>> ascii_needs(std::string_view expression,
                                                      bool case_sensitive,
                                                      const RE2::Options& options) {
  // Every ASCII character, once.
  std::string all(128, '\0');
  for (std::size_t b = 0; b < all.size(); ++b)
    all[b] = static_cast<char>(b);
  std::vector<std::array<std::uint64_t, 2>> needs;
  std::vector<std::string_view> done;
  for (std::size_t at = 0; at < expression.size();) {
    // One character: its lead byte and those that continue it.
    std::size_t end = at + 1;
    while (end < expression.size() && (static_cast<unsigned char>(expression[end]) & 0xC0) == 0x80)
      ++end;
    const std::string_view character = expression.substr(at, end - at);
    at = end;
    if (std::find(done.begin(), done.end(), character) != done.end())
      continue;
    done.push_back(character);
    // The ASCII characters it matches on its own, as the expression's own
    // matcher has it.
    std::string alone = case_sensitive ? "(" : "(?i)(";
    alone += character;
    alone += ')';
    const re2::RE2 re(alone, options);
    if (!re.ok())
      return {};
    std::array<std::uint64_t, 2> need{};
    re2::StringPiece rest(all.data(), all.size());
    re2::StringPiece found;
    while (re2::RE2::FindAndConsume(&rest, re, &found)) {
      if (found.size() != 1)
        return {};
      const auto byte = static_cast<unsigned char>(found[0]);
      need[byte >> 6] |= std::uint64_t{1} << (byte & 63);
    }
    needs.push_back(need);
  }
  return needs;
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
  auto needs = plain ? ascii_needs(expression, case_sensitive, options)
                     : std::vector<std::array<std::uint64_t, 2>>{};
  return Pattern(std::move(re), plain, std::move(needs));
}

namespace {
// Patterns compiled so far, so that each has an id of its own.
std::atomic<std::uint64_t> compiled{0};

// The ASCII bytes of `text`, and whether it has any other.
struct AsciiBytes {
  std::array<std::uint64_t, 2> bits{};
  bool beyond = false;
};

AsciiBytes ascii_bytes(std::string_view text) {
  AsciiBytes seen;
  unsigned char any = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    any |= byte;
    seen.bits[(byte >> 6) & 1] |= std::uint64_t{1} << (byte & 63);
  }
  seen.beyond = any >= 0x80;
  return seen;
}
}  // namespace

bool Pattern::matches(std::string_view text) const {
  // A text of ASCII alone that holds none of the bytes that one character
  // of a plain expression matches is not matched: each character of a
  // match of plain text matches one of the expression's on its own.
  if (!needs_.empty()) {
    const AsciiBytes seen = ascii_bytes(text);
    if (!seen.beyond) {
      for (const auto& need : needs_) {
        if ((need[0] & seen.bits[0]) == 0 && (need[1] & seen.bits[1]) == 0)
          return false;
      }
    }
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

Pattern::Pattern(std::unique_ptr<re2::RE2> re, bool plain, std::vector<AsciiSet> needs)
    : re_(std::move(re)),
      id_(compiled.fetch_add(1, std::memory_order_relaxed) + 1),
      plain_(plain),
      needs_(std::move(needs)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

}  // namespace pelk::commands

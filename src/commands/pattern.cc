#include "commands/pattern.h"

#include <algorithm>
#include <atomic>

#include <re2/re2.h>

namespace pelk::commands {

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
  return Pattern(std::move(re), plain);
}

namespace {
// Patterns compiled so far, so that each has an id of its own.
std::atomic<std::uint64_t> compiled{0};
}  // namespace

bool Pattern::matches(std::string_view text) const {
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

Pattern::Pattern(std::unique_ptr<re2::RE2> re, bool plain)
    : re_(std::move(re)),
      id_(compiled.fetch_add(1, std::memory_order_relaxed) + 1),
      plain_(plain) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

}  // namespace pelk::commands

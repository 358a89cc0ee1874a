#include "commands/pattern.h"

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
  return Pattern(std::move(re));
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

Pattern::Pattern(std::unique_ptr<re2::RE2> re)
    : re_(std::move(re)), id_(compiled.fetch_add(1, std::memory_order_relaxed) + 1) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

}  // namespace pelk::commands

#include "commands/pattern.h"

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

bool Pattern::matches(std::string_view text) const {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

Pattern::Pattern(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

}  // namespace pelk::commands

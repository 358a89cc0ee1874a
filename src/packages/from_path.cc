#include "packages/from_path.h"

#include "util/utf8.h"

namespace pelk::packages::internal {

std::size_t more_byte_order_marks(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::size_t length = 0;
  while (text.substr(length).starts_with(kBom))
    length += kBom.size();
  return length;
}

Result<void> check_utf8(std::string_view text) {
  if (!util::is_valid_utf8(text))
    return fail("stream did not contain valid UTF-8");
  return {};
}

void report_parse_failure(const platform::Path::string_type& path, std::string_view text,
                          const json::Failure& failure, ReportSink report) {
  // The two lines as one text, so that a sink that keeps it whole keeps the
  // reports of other workers out of it.
  std::string lines = "Error parsing manifest: ";
  lines += platform::native_text(path);
  lines += '\n';
  lines += json::describe(failure, text);
  lines += '\n';
  report(lines);
}

}  // namespace pelk::packages::internal

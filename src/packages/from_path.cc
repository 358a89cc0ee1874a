#include "packages/from_path.h"

#include "util/utf8.h"

namespace pelk::packages::internal {

Result<std::size_t> value_start(Result<std::string>& read) {
  if (!read)
    return std::unexpected(std::move(read.error()));
  if (!util::is_valid_utf8(*read))
    return fail("stream did not contain valid UTF-8");
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::string_view rest = *read;
  std::size_t start = 0;
  while (rest.starts_with(kBom)) {
    rest.remove_prefix(kBom.size());
    start += kBom.size();
  }
  return start;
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

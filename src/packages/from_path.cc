#include "packages/from_path.h"

#include "util/utf8.h"

namespace pelk::packages {

Result<std::string> load_text(const platform::Path::string_type& path, std::size_t& bom_bytes) {
  return check_text(platform::read_file(path), bom_bytes);
}

Result<std::string> check_text(Result<std::string> text, std::size_t& bom_bytes) {
  if (!text)
    return std::unexpected(std::move(text.error()));
  if (!util::is_valid_utf8(*text))
    return fail("stream did not contain valid UTF-8");
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::string_view rest = *text;
  bom_bytes = 0;
  while (rest.starts_with(kBom)) {
    rest.remove_prefix(kBom.size());
    bom_bytes += kBom.size();
  }
  return text;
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

}  // namespace pelk::packages

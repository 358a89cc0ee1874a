// FromPath: the one way to load a JSON file into a record.
//
// A record type takes part by providing
//   static json::Expected<T> read_json(json::Reader&);   // its schema
// and a default value (T{}). from_path<T> reads the file whole, checks that it
// is UTF-8, skips leading byte-order marks and parses exactly one value:
//  - open or read failures (and invalid UTF-8) are returned as errors and
//    nothing is reported;
//  - a parse failure hands the report "Error parsing manifest: <path>" and
//    the failure's description with its position (two lines, as one text) to
//    the caller's report sink, and yields T{} as a success.
// The loader itself writes nothing anywhere.
// Thread-safe: called from many workers at once.
#pragma once

#include <string_view>

#include "json/reader.h"
#include "platform/platform.h"
#include "util/error.h"

namespace pelk::packages {

// Where the report of a file that does not parse goes: `report` is its two
// lines as one text, to be kept whole. Called on the thread that loads the
// file, so a sink given to loads on several threads is thread-safe (the
// commands give platform::write_stdout_whole).
using ReportSink = void (*)(std::string_view report);

// The file's text, read whole and UTF-8 checked; `bom_bytes` receives the
// length of its leading byte-order marks (U+FEFF, any number of them), which
// the parse skips. Errors are the read errors of from_path.
Result<std::string> load_text(const platform::Path::string_type& path, std::size_t& bom_bytes);
inline Result<std::string> load_text(const platform::Path& path, std::size_t& bom_bytes) {
  return load_text(path.native(), bom_bytes);
}

// Hands the two lines of a parse failure for `path` to `report`.
void report_parse_failure(const platform::Path::string_type& path, std::string_view text,
                          const json::Failure& failure, ReportSink report);

// The text of a file as read (or the read's error), UTF-8 checked and its
// byte-order marks counted, as load_text does after reading.
Result<std::string> check_text(Result<std::string> read, std::size_t& bom_bytes);

// Parses one record from `body`, the file's text after its byte-order marks;
// `path` gives the file's text for the report of a parse failure.
template <class T, class PathText>
T parse_record(std::string_view body, PathText&& path, ReportSink report) {
  json::Reader reader(body);
  auto record = T::read_json(reader);
  if (record) {
    auto end = reader.finish();
    if (end)
      return std::move(*record);
    report_parse_failure(path(), body, end.error(), report);
    return T{};
  }
  report_parse_failure(path(), body, record.error(), report);
  return T{};
}

// The path may be given as a Path or as the system's text.
template <class T>
Result<T> from_path(const platform::Path::string_type& path, ReportSink report) {
  std::size_t skipped = 0;
  auto text = load_text(path, skipped);
  if (!text)
    return std::unexpected(std::move(text.error()));
  return parse_record<T>(
      std::string_view(*text).substr(skipped),
      [&]() -> const platform::Path::string_type& { return path; }, report);
}

// from_path<T>(dir.entry_text(rest)), the file read relative to the open
// directory `dir` (on the thread that opened it).
template <class T>
Result<T> from_dir(const platform::OpenDir& dir, const platform::Path::string_type& rest,
                   ReportSink report) {
  std::size_t skipped = 0;
  auto text = check_text(dir.read_file(rest), skipped);
  if (!text)
    return std::unexpected(std::move(text.error()));
  return parse_record<T>(
      std::string_view(*text).substr(skipped), [&] { return dir.entry_text(rest); }, report);
}

// The same, with the file read into the memory of `buffer`: after a read
// that succeeded it holds that memory again (its text is unspecified), so
// that a caller reading many files one after another allocates about once.
// A buffer serves one thread at a time.
template <class T>
Result<T> from_dir(const platform::OpenDir& dir, const platform::Path::string_type& rest,
                   std::string& buffer, ReportSink report) {
  std::size_t skipped = 0;
  auto text = check_text(dir.read_file(rest, std::move(buffer)), skipped);
  if (!text)
    return std::unexpected(std::move(text.error()));
  T record = parse_record<T>(
      std::string_view(*text).substr(skipped), [&] { return dir.entry_text(rest); }, report);
  buffer = std::move(*text);
  return record;
}

template <class T>
Result<T> from_path(const platform::Path& path, ReportSink report) {
  return from_path<T>(path.native(), report);
}

}  // namespace pelk::packages

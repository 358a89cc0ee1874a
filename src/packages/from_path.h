// FromPath: the one way to load a JSON file into a record.
//
// A record type takes part by providing
//   static json::Expected<T> read_json(json::Reader&);   // its schema
// and a default value (T{}). A file is loaded in one of two ways:
//  - from_path<T>(path, report): the file named by its path;
//  - from_dir<T>(dir, rest, buffer, report): the file `rest` below a
//    directory held open, read into the memory of a buffer that a caller
//    reading many files one after another reuses.
// Both read the file whole with the platform's read of that kind (so a hint
// for the read, such as a size a listing gave, is one more parameter of each,
// passed on) and then do the same: check that the text is UTF-8, skip its
// leading byte-order marks (U+FEFF, any number of them) and parse exactly
// one value:
//  - open or read failures (and invalid UTF-8) are returned as errors and
//    nothing is reported;
//  - a parse failure hands the report "Error parsing manifest: <path>" and
//    the failure's description with its position (two lines, as one text) to
//    the caller's report sink, and yields T{} as a success.
// The loader itself writes nothing anywhere.
// Thread-safe: called from many workers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "platform/platform.h"
#include "util/error.h"

namespace pelk::packages {

// Where the report of a file that does not parse goes: `report` is its two
// lines as one text, to be kept whole. Called on the thread that loads the
// file, so a sink given to loads on several threads is thread-safe (the
// commands give platform::write_stdout_whole).
using ReportSink = void (*)(std::string_view report);

namespace internal {

// The length of the byte-order marks that `text` begins with.
std::size_t more_byte_order_marks(std::string_view text);
inline std::size_t byte_order_marks(std::string_view text) {
  // Nearly every text has none: one byte tells.
  return !text.empty() && text[0] == '\xEF' ? more_byte_order_marks(text) : 0;
}
// The error of text that is not UTF-8, or nothing.
Result<void> check_utf8(std::string_view text);

// A record type whose reading begins with the quick pass of json::Index
// (`static constexpr bool kQuickFirst = true;`): its loader indexes the text
// first and checks UTF-8 only where the index saw bytes beyond ASCII.
template <class T>
concept QuickFirst = T::kQuickFirst;

// Hands the two lines of a parse failure for `path` to `report`.
void report_parse_failure(const platform::Path::string_type& path, std::string_view text,
                          const json::Failure& failure, ReportSink report);

// The value of `body` read whole by `reader`, or its report.
template <class T, class PathText>
Result<T> parse_record(json::Reader& reader, std::string_view body, const PathText& path,
                       ReportSink report) {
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

// The record in the text of a file as read; `path()` gives the file's text
// for the report of a parse failure.
template <class T, class PathText>
Result<T> record_of_text(std::string_view text, const PathText& path, ReportSink report) {
  const std::string_view body = text.substr(byte_order_marks(text));
  if constexpr (QuickFirst<T>) {
    json::Index& index = json::Index::of_this_thread();
    const bool indexed = index.build(body);
    // Byte-order marks are UTF-8 of their own, so ASCII after them makes
    // the whole text UTF-8.
    if (!indexed || !index.ascii()) {
      if (auto valid = check_utf8(text); !valid)
        return std::unexpected(std::move(valid.error()));
    }
    json::Reader reader(body, indexed ? &index : nullptr);
    return parse_record<T>(reader, body, path, report);
  } else {
    if (auto valid = check_utf8(text); !valid)
      return std::unexpected(std::move(valid.error()));
    json::Reader reader(body);
    return parse_record<T>(reader, body, path, report);
  }
}

// The same for a file's read, whose error (moved out of `read`) is
// returned when it failed; the text is left in `read`.
template <class T, class PathText>
Result<T> record_of(Result<std::string>& read, const PathText& path, ReportSink report) {
  if (!read)
    return std::unexpected(std::move(read.error()));
  return record_of_text<T>(*read, path, report);
}

}  // namespace internal

// The record in the file `path` (the system's text; a Path gives it as
// native()).
template <class T>
Result<T> from_path(const platform::Path::string_type& path, ReportSink report) {
  auto read = platform::read_file(path);
  return internal::record_of<T>(
      read, [&]() -> const platform::Path::string_type& { return path; }, report);
}

// The record in the file `rest` below the open directory `dir` (on the
// thread that opened it), as from_path(dir.entry_text(rest)) loads it. The
// file is read into the memory of `buffer`; after a read that succeeded the
// buffer holds that memory again (its text is unspecified), so that a caller
// reading many files one after another allocates about once. A buffer serves
// one thread at a time. `listed_size` as for platform::read_file: the file's
// size as its directory's listing gave it, 0 when unknown.
template <class T>
Result<T> from_dir(const platform::OpenDir& dir, const platform::Path::string_type& rest,
                   std::string& buffer, ReportSink report, std::uint64_t listed_size = 0) {
  auto read = dir.read_view(rest, buffer, listed_size);
  if (!read)
    return std::unexpected(std::move(read.error()));
  return internal::record_of_text<T>(
      *read, [&] { return dir.entry_text(rest); }, report);
}

}  // namespace pelk::packages

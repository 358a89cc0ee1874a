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

// Where the value begins in the text of a file as read: after its leading
// byte-order marks. The read's error (moved out of `read`) when the read
// failed, or the error of text that is not UTF-8.
Result<std::size_t> value_start(Result<std::string>& read);

// Hands the two lines of a parse failure for `path` to `report`.
void report_parse_failure(const platform::Path::string_type& path, std::string_view text,
                          const json::Failure& failure, ReportSink report);

// The record in the text of a file as read (or the read's error), which is
// left in `read`; `path()` gives the file's text for the report of a parse
// failure.
template <class T, class PathText>
Result<T> record_of(Result<std::string>& read, const PathText& path, ReportSink report) {
  auto start = value_start(read);
  if (!start)
    return std::unexpected(std::move(start.error()));
  const std::string_view body = std::string_view(*read).substr(*start);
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
  auto read = dir.read_file(rest, std::move(buffer), listed_size);
  auto record = internal::record_of<T>(
      read, [&] { return dir.entry_text(rest); }, report);
  if (read)
    buffer = std::move(*read);
  return record;
}

}  // namespace pelk::packages

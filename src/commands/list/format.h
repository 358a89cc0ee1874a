// The rows of `list` and their two printed forms, the aligned table and the
// JSON array. Pure functions over values; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/error.h"

namespace pelk::commands::list {

// One installed package as list shows it.
struct OutputPackage {
  std::string name;
  std::string version;
  std::string source;
  std::string updated;
  std::string notes;

  friend bool operator==(const OutputPackage&, const OutputPackage&) = default;
};

// RFC 3339 local date and time of `seconds` since 1970-01-01T00:00:00 UTC
// at `offset` seconds east of UTC, e.g. "2021-06-15T18:05:09+01:00": no
// fraction, the offset always numeric (+00:00, never Z), years beyond 9999
// with a leading "+". Fails with "second time provided was later than self"
// for negative seconds and "out of range integral type conversion
// attempted" when the local time does not fit 64 bits.
Result<std::string> format_updated(std::int64_t seconds, std::int64_t offset);

// The table form: the header line "Name | Version | Source | Updated | Notes"
// and one line per row, each cell padded with spaces to its column's width
// (the largest byte length among the rows' texts; headers do not count),
// every line ended by "\n". The widths are measured over all rows first
// (from any number of groups, merged), then lines are written in any order
// and pieced together by the caller.
class TableWidths {
 public:
  void measure(const OutputPackage& row);
  void merge(const TableWidths& other);
  void append_header(std::string& out) const;
  void append_row(std::string& out, const OutputPackage& row) const;

 private:
  std::array<std::size_t, 5> widths_{};
};

// The JSON form: the rows as a pretty-printed array of objects with the keys
// "Name", "Version", "Source", "Updated", "Notes", followed by "\n"; "[]\n"
// for no rows. Written row by row (`first` for the first row of all), then
// the end.
void append_json_row(std::string& out, const OutputPackage& row, bool first);
void append_json_end(std::string& out, bool empty);

}  // namespace pelk::commands::list

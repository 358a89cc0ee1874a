/*
 * Turns installed packages into text: a timestamp formatter, an aligned table and a JSON array.
 * The table needs two passes: widths are measured over the rows, merged across groups, and only
 * then are the header and rows written. Both forms take their columns from the same header and
 * cell arrays, so a column's index means the same in each.
 */
#include "commands/list/format.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "json/writer.h"

namespace pelk::commands::list {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity where `/` truncates toward zero: -3600 / 86400 is 0, but the
// result here is -1, the day before the epoch.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0)))
    --q;
  return q;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// Proleptic Gregorian date of `days` since 1970-01-01 (H. Hinnant's
// civil_from_days, widened to 64 bits).
CivilDate civil_from_days(std::int64_t days) {
  // Shifts the epoch to 0000-03-01, so that a leap day falls at the end of its counted year. Day 0
  // becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which is 1970-01-01.
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;                                    // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Years are counted from March, so January and February belong to the next calendar year: 369 +
  // 1600 + 1 = 1970.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Needs a value from 0 to 99; 100 would give ':' as its first character.
void append_two_digits(std::string& out, std::int64_t value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// The year's magnitude in four digits at the least, zero-padded.
void append_year(std::string& out, std::int64_t year) {
  if (year > 9999) {
    out.push_back('+');
  } else if (year < 0) {
    out.push_back('-');
  }
  // Negated as unsigned, since negating the smallest signed value would overflow.
  std::uint64_t magnitude =
      year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
  std::array<char, 20> digits;  // 2^64 has 20 digits
  std::size_t n = 0;
  do {
    // Digits come out lowest first, so the array is filled from its end.
    digits[digits.size() - ++n] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (n < 4)
    out.append(4 - n, '0');
  out.append(digits.data() + digits.size() - n, n);
}

// Characters (Unicode scalar values) of UTF-8 text: the bytes that do not
// continue a sequence.
std::size_t char_count(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx: of "\xC3\xA9" only the first byte counts.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Text longer than `width` is written whole: the header "Version" over a column of width 5 gets no
// padding.
void append_cell(std::string& out, std::string_view text, std::size_t width) {
  out.append(text);
  const std::size_t chars = char_count(text);
  if (chars < width)
    out.append(width - chars, ' ');
}

constexpr std::array<std::string_view, 5> kHeaders = {"Name", "Version", "Source", "Updated",
                                                      "Notes"};

// The pointers refer into `row`, which must outlive their use. The order must match kHeaders.
std::array<const std::string*, 5> cells_of(const OutputPackage& row) {
  return {&row.name, &row.version, &row.source, &row.updated, &row.notes};
}

}  // namespace

Result<std::string> format_updated(std::int64_t seconds, std::int64_t offset) {
  if (seconds < 0)
    return fail("second time provided was later than self");
  std::int64_t local = 0;
  // Only `seconds` has been checked for sign; `local` may still be negative, as with 0 at offset
  // -3600, which gives 1969-12-31T23:00:00.
  if (__builtin_add_overflow(seconds, offset, &local)) {
    return fail("out of range integral type conversion attempted");
  }
  const std::int64_t days = floor_div(local, kSecondsPerDay);
  const std::int64_t second_of_day = local - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);

  std::string out;
  out.reserve(25);
  append_year(out, date.year);
  out.push_back('-');
  append_two_digits(out, date.month);
  out.push_back('-');
  append_two_digits(out, date.day);
  out.push_back('T');
  append_two_digits(out, second_of_day / 3600);
  out.push_back(':');
  append_two_digits(out, second_of_day / 60 % 60);
  out.push_back(':');
  append_two_digits(out, second_of_day % 60);
  // The sign is written apart so the parts below work on a magnitude: -34200 gives 9 hours and 570
  // % 60 = 30 minutes, "-09:30". Leftover seconds are dropped.
  out.push_back(offset < 0 ? '-' : '+');
  const std::uint64_t magnitude =
      offset < 0 ? 0 - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
  // Offsets are a few hours at most; anything beyond two digits of hours is
  // not a real time zone and is shown with its full hour count.
  const std::uint64_t hours = magnitude / 3600;
  if (hours >= 100) {
    out.append(std::to_string(hours));
  } else {
    append_two_digits(out, static_cast<std::int64_t>(hours));
  }
  out.push_back(':');
  append_two_digits(out, static_cast<std::int64_t>(magnitude / 60 % 60));
  return out;
}

void TableWidths::measure(const OutputPackage& row) {
  const auto cells = cells_of(row);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Taking the maximum makes the result independent of the order of rows and groups; a group
    // without rows contributes zeros.
    widths_[i] = std::max(widths_[i], cells[i]->size());
  }
}

void TableWidths::merge(const TableWidths& other) {
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    widths_[i] = std::max(widths_[i], other.widths_[i]);
  }
}

void TableWidths::append_header(std::string& out) const {
  for (std::size_t i = 0; i < kHeaders.size(); ++i) {
    if (i != 0)
      out.append(" | ");
    append_cell(out, kHeaders[i], widths_[i]);
  }
  out.push_back('\n');
}

// The last column is padded too, so a line may end in spaces. A row that was not measured can
// overrun its columns.
void TableWidths::append_row(std::string& out, const OutputPackage& row) const {
  const auto cells = cells_of(row);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i != 0)
      out.append(" | ");
    append_cell(out, *cells[i], widths_[i]);
  }
  out.push_back('\n');
}

void append_json_row(std::string& out, const OutputPackage& row, bool first) {
  const auto cells = cells_of(row);
  std::array<json::Member, 5> members;
  for (std::size_t i = 0; i < cells.size(); ++i)
    members[i] = {kHeaders[i], *cells[i]};
  json::append_pretty_object(out, members, first);
}

// With no rows this call alone produces the whole output, "[]" and the line feed.
void append_json_end(std::string& out, bool empty) {
  json::append_pretty_array_end(out, empty);
  out.push_back('\n');
}

}  // namespace pelk::commands::list

/*
 * Turns a JSON value into the short text that type messages show for what was found. found_text
 * picks a form by the alternative the value holds and hands strings and doubles to the two
 * functions above it; arrays and objects are named by kind alone, without a look at their
 * contents.
 */
#include "json/found.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/reader.h"
#include "util/utf8.h"

namespace pelk::json {
std::string found_string_text(std::string_view s) {
  std::string out = "string \"";
  out.reserve(s.size() + 10);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t cp = util::next_code_point(s, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      char hex[8];
      const auto res = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(cp), 16);
      out += "\\u{";
      out.append(hex, res.ptr);
      out += '}';
    } else {
      // The source bytes of the code point are copied as they stand, so nothing is encoded again.
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

// `value` must be finite, since the digits are found by the 'e' of the scientific form.
std::string plain_float_text(double value) {
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  std::string digits;
  for (; i < e; ++i) {
    if (sci[i] != '.')
      digits += sci[i];
  }
  std::size_t exp_start = e + 1;
  // std::from_chars takes a '-' but no '+', so a plus sign has to be stepped over.
  if (sci[exp_start] == '+')
    ++exp_start;
  long exponent = 0;
  std::from_chars(sci.data() + exp_start, sci.data() + sci.size(), exponent);
  // Number of digits before the decimal point.
  const long point = exponent + 1;
  const auto n = static_cast<long>(digits.size());
  // With 1e-07 the digits are "1" and point is -6, so six zeros follow "0."; 1e+03 has point 4 and
  // gains three zeros; 1.5e+00 has point 1 and is split after the "1".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string found_text(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "boolean `true`" : "boolean `false`";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          return "integer `" + std::to_string(v) + "`";
        } else if constexpr (std::is_same_v<T, double>) {
          return "floating point `" + plain_float_text(v) + "`";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return found_string_text(v);
        } else if constexpr (std::is_same_v<T, Array>) {
          return "sequence";
        } else {
          return "map";
        }
      },
      value.data);
}

}  // namespace pelk::json

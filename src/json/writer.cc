/*
 * Appends JSON text to a string the caller owns, which is the only state kept between calls: each
 * object call leaves the array open, and the closing call must come last.
 */
#include "json/writer.h"

namespace pelk::json {

void append_string_literal(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because where char is signed a byte such as 0xc3 would be negative and pass for a
    // control character below.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    // Copy the pending plain bytes before the escape: for `ab"c`, the quote at i = 2 copies `ab`
    // and run becomes 3.
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  out.append(s.substr(run));
  out += '"';
}

void append_pretty_object(std::string& out, std::span<const Member> members, bool first) {
  out += first ? "[\n  " : ",\n  ";
  if (members.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  for (std::size_t m = 0; m < members.size(); ++m) {
    out += m == 0 ? "\n    " : ",\n    ";
    append_string_literal(out, members[m].first);
    out += ": ";
    append_string_literal(out, members[m].second);
  }
  out += "\n  }";
}

void append_pretty_array_end(std::string& out, bool empty) {
  // With no object call before it, the opening bracket is still unwritten, so the empty form
  // supplies both.
  out += empty ? "[]" : "\n]";
}

}  // namespace pelk::json

// UTF-8 and UTF-16: validation, encoding and decoding, written once for the
// whole program. Thread-safe, no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelk::util {

// UTF-16 surrogates: a high one (U+D800 to U+DBFF) followed by a low one
// (U+DC00 to U+DFFF) encodes one code point above U+FFFF.
constexpr bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
// The code point of a high and a low surrogate.
constexpr char32_t from_surrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code_point);

// Appends the UTF-16 encoding of `code_point` (at most U+10FFFF): one unit,
// or a high and a low surrogate above U+FFFF.
template <class Units>
void append_utf16(Units& out, char32_t code_point) {
  using Unit = typename Units::value_type;
  if (code_point < 0x10000) {
    out.push_back(static_cast<Unit>(code_point));
    return;
  }
  code_point -= 0x10000;
  out.push_back(static_cast<Unit>(0xD800 + (code_point >> 10)));
  out.push_back(static_cast<Unit>(0xDC00 + (code_point & 0x3FF)));
}

// Decodes the code point that starts at valid[i] and advances `i` past it.
// `valid` must be well-formed UTF-8 from `i` on, but for a sequence that the
// end of `valid` cuts short: that one is decoded from the bytes there are
// (never reading past the end).
char32_t next_code_point(std::string_view valid, std::size_t& i);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at
// most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Returns `bytes` with every maximal ill-formed subsequence replaced by
// U+FFFD, the way lossy conversions of file names do it.
std::string utf8_lossy(std::string_view bytes);

}  // namespace pelk::util

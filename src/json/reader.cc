/*
 * Reads JSON in one forward pass, with pos_ as the cursor shared by every step. A step yields its
 * result or a Failure of message and byte offset, and callers hand the first failure up without
 * rewinding the cursor. Typed reads take one expected shape, while walk drives the number, string,
 * element and key steps over a whole value and reports events to a sink that drops them or builds
 * a Value tree. The shared first_ tells whether a comma must come before the next member, and
 * depth_ bounds nesting. A decoded key or walked string lives in key_scratch_ and lasts only until
 * the next decode there.
 */
#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "json/found.h"
#include "json/scan.h"
#include "util/utf8.h"

namespace pelk::json {
namespace {

// Which end-of-text message applies depends on what was due next: after `[1` the text ends in a
// list (a comma or bracket was due), but after `[1,` it ends where a value was due.
constexpr const char kEofValue[] = "EOF while parsing a value";
constexpr const char kEofString[] = "EOF while parsing a string";
constexpr const char kEofList[] = "EOF while parsing a list";
constexpr const char kEofObject[] = "EOF while parsing an object";
constexpr const char kExpectedValue[] = "expected value";
constexpr const char kInvalidNumber[] = "invalid number";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// `type` tells which one of u, i and d holds the number. kSigned is set only for negative integers
// other than zero, so a non-negative integer that fits is always kUnsigned, the default.
struct Reader::Number {
  enum class Type { kUnsigned, kSigned, kDouble } type = Type::kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;

  Value value() const {
    switch (type) {
      case Type::kUnsigned:
        return Value{u};
      case Type::kSigned:
        return Value{i};
      case Type::kDouble:
        break;
    }
    return Value{d};
  }
};

Position position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  Position pos;
  pos.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  pos.column = offset - line_start;
  return pos;
}

// `text` must be the text the failure came from, since the failure carries only an offset.
// Scanning for newlines here keeps line counting out of the parse itself.
std::string describe(const Failure& failure, std::string_view text) {
  const Position pos = position(text, failure.offset);
  std::string out = failure.message;
  out += " at line ";
  out += std::to_string(pos.line);
  out += " column ";
  out += std::to_string(pos.column);
  return out;
}

// Only the view is kept, so the text must outlive the reader and every undecoded string or key it
// hands out.
Reader::Reader(std::string_view text) : text_(text) {}

// For a byte that has been looked at but not taken: the offset goes one past it, as it would if
// pos_ had already moved over it. In `[1 2]` the `2` at offset 3 is reported at 4, which is its
// column counted from 1. At the end of the text there is no such byte, hence the clamp.
Failure Reader::peek_failure(const char* message) const {
  return Failure{message, std::min(pos_ + 1, text_.size())};
}

Failure Reader::failure_at(const char* message, std::size_t offset) {
  return Failure{message, offset};
}

// Takes the letters of `rest` one at a time (the first letter of the ident
// is already taken).
Expected<void> Reader::ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ == text_.size())
      return std::unexpected(failure_at(kEofValue, pos_));
    // The cursor moves before the comparison, so the offset already counts the wrong byte. What
    // follows the word is not checked here: in `truex` the `x` is left for the step after the
    // value.
    if (text_[pos_++] != expected)
      return std::unexpected(failure_at("expected ident", pos_));
  }
  return {};
}

// Scans a number starting at pos_ (a '-' or a digit) and converts it.
Expected<Reader::Number> Reader::number() {
  const std::size_t size = text_.size();
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative)
    ++pos_;
  if (pos_ == size)
    return std::unexpected(failure_at(kEofValue, pos_));
  const char first = text_[pos_++];
  if (first == '0') {
    // A leading zero must stand alone, so `01` fails at the `1`, while `0`, `0.5` and `0e1` go on.
    if (pos_ < size && is_digit(text_[pos_]))
      return std::unexpected(peek_failure(kInvalidNumber));
  } else if (is_digit(first)) {
    while (pos_ < size && is_digit(text_[pos_]))
      ++pos_;
  } else {
    return std::unexpected(failure_at(kInvalidNumber, pos_));
  }
  // int_end and mantissa_end are kept for the range check at the bottom, which works out the
  // decimal magnitude from the digits' places.
  const std::size_t int_end = pos_;
  bool is_float = false;
  if (pos_ < size && text_[pos_] == '.') {
    ++pos_;
    if (pos_ == size)
      return std::unexpected(peek_failure(kEofValue));
    if (!is_digit(text_[pos_]))
      return std::unexpected(peek_failure(kInvalidNumber));
    while (pos_ < size && is_digit(text_[pos_]))
      ++pos_;
    is_float = true;
  }
  const std::size_t mantissa_end = pos_;
  std::int64_t exponent = 0;
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    bool negative_exponent = false;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative_exponent = text_[pos_] == '-';
      ++pos_;
    }
    if (pos_ == size)
      return std::unexpected(failure_at(kEofValue, pos_));
    const char digit = text_[pos_++];
    if (!is_digit(digit))
      return std::unexpected(failure_at(kInvalidNumber, pos_));
    // The exponent is accumulated in 32 bits; once it no longer fits, a
    // number that is not zero with a positive exponent is out of range and
    // any other is zero, whatever digits follow.
    std::int32_t exp = digit - '0';
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    while (pos_ < size && is_digit(text_[pos_])) {
      const int d = text_[pos_++] - '0';
      // Tested before multiplying, as signed overflow would be undefined. With kMax 2147483647, an
      // exp of 214748364 still takes a 7 but not an 8.
      if (exp > kMax / 10 || (exp == kMax / 10 && d > kMax % 10)) {
        const std::string_view mantissa = text_.substr(start, mantissa_end - start);
        const bool zero = mantissa.find_first_of("123456789") == std::string_view::npos;
        if (!zero && !negative_exponent) {
          return std::unexpected(failure_at("number out of range", pos_));
        }
        // The remaining digits belong to the number and must be consumed, or the next step would
        // meet them as stray characters.
        while (pos_ < size && is_digit(text_[pos_]))
          ++pos_;
        Number n;
        n.type = Number::Type::kDouble;
        n.d = negative ? -0.0 : 0.0;
        return n;
      }
      exp = exp * 10 + d;
    }
    // Any exponent makes the number a double, even a whole one: `1e5` is 100000.0, not an unsigned
    // integer.
    exponent = negative_exponent ? -static_cast<std::int64_t>(exp) : exp;
    is_float = true;
  }

  const char* begin = text_.data() + start;
  const char* end = text_.data() + pos_;
  Number n;
  if (!is_float) {
    if (negative) {
      std::int64_t value = 0;
      const auto [ptr, ec] = std::from_chars(begin, end, value);
      // Zero is turned away here because an integer cannot hold the sign of `-0`; it falls through
      // and becomes the double -0.0. Integers below the 64-bit range fall through as well and are
      // rounded to a double.
      if (ec == std::errc() && ptr == end && value != 0) {
        n.type = Number::Type::kSigned;
        n.i = value;
        return n;
      }
    } else {
      std::uint64_t value = 0;
      const auto [ptr, ec] = std::from_chars(begin, end, value);
      // 18446744073709551615 is the largest value kept exact; one more makes from_chars report out
      // of range, and the digits are read again as a double.
      if (ec == std::errc() && ptr == end) {
        n.u = value;
        return n;
      }
    }
  }
  n.type = Number::Type::kDouble;
  const auto [ptr, ec] = std::from_chars(begin, end, n.d, std::chars_format::general);
  // from_chars gives the same error for too large and too small and leaves n.d unset, so the two
  // must be told apart here.
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: judge by the decimal magnitude, which is far
    // from zero either way.
    const std::string_view digits = text_.substr(start, mantissa_end - start);
    const std::size_t first_nonzero = digits.find_first_of("123456789");
    const auto int_digits = static_cast<std::int64_t>(int_end - start) - (negative ? 1 : 0);
    std::int64_t magnitude = exponent;
    if (first_nonzero != std::string_view::npos) {
      const auto at = static_cast<std::int64_t>(first_nonzero) - (negative ? 1 : 0);
      // Digits after the point are shifted by one for the '.' itself.
      const std::int64_t index = at < int_digits ? at : at - 1;
      // This is the power of ten of the first nonzero digit. `123.4e400` gives 400 + 3 - 0 - 1 =
      // 402 and is refused; `0.001e-400` has its first nonzero digit at index 3, giving -400 + 1 -
      // 3 - 1 = -403, and becomes zero. The sign is taken off both int_digits and the index, so it
      // does not shift the result.
      magnitude += int_digits - index - 1;
    }
    if (magnitude > 0)
      return std::unexpected(failure_at("number out of range", pos_));
    n.d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != end) {
    return std::unexpected(failure_at(kInvalidNumber, pos_));
  }
  return n;
}

Expected<std::uint16_t> Reader::hex4() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(failure_at(kEofString, pos_));
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = scan::hex_value(text_[pos_++]);
    if (v < 0)
      return std::unexpected(failure_at("invalid escape", pos_));
    // Each digit shifts the earlier ones up by four bits, so `00e9` goes 0, 0, 0x0e, 0xe9. Four
    // digits fill the 16 bits exactly.
    n = static_cast<std::uint16_t>((n << 4) | v);
  }
  return n;
}

// Takes the escape after a taken backslash, decoding it into `scratch` when
// kDecode (else checking it alone, with the same failures).
template <bool kDecode>
Expected<void> Reader::escape(std::string& scratch) {
  if (pos_ == text_.size())
    return std::unexpected(failure_at(kEofString, pos_));
  const char c = text_[pos_++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      if constexpr (kDecode)
        scratch.push_back(c);
      return {};
    case 'b':
      if constexpr (kDecode)
        scratch.push_back('\b');
      return {};
    case 'f':
      if constexpr (kDecode)
        scratch.push_back('\f');
      return {};
    case 'n':
      if constexpr (kDecode)
        scratch.push_back('\n');
      return {};
    case 'r':
      if constexpr (kDecode)
        scratch.push_back('\r');
      return {};
    case 't':
      if constexpr (kDecode)
        scratch.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(failure_at("invalid escape", pos_));
  }
  const auto high = hex4();
  if (!high)
    return std::unexpected(high.error());
  constexpr const char kLone[] = "lone leading surrogate in hex escape";
  // A low surrogate means something only after a high one, so it is refused when it comes first.
  if (util::is_low_surrogate(*high))
    return std::unexpected(failure_at(kLone, pos_));
  if (!util::is_high_surrogate(*high)) {
    if constexpr (kDecode)
      util::append_utf8(scratch, *high);
    return {};
  }
  for (const char expected : {'\\', 'u'}) {
    if (pos_ == text_.size())
      return std::unexpected(failure_at(kEofString, pos_));
    if (text_[pos_++] != expected) {
      return std::unexpected(failure_at("unexpected end of hex escape", pos_));
    }
  }
  const auto low = hex4();
  if (!low)
    return std::unexpected(low.error());
  if (!util::is_low_surrogate(*low))
    return std::unexpected(failure_at(kLone, pos_));
  if constexpr (kDecode)
    util::append_utf8(scratch, util::from_surrogates(*high, *low));
  return {};
}

// Reads a string whose opening quote is taken. Without escapes the result
// points into the text and `scratch` is untouched; with escapes the decoded
// string is built in `scratch` (cleared first) and `in_scratch` is set.
// Most strings have no escape: their end is found here, in line, and the rest
// is left to string_rest.
Expected<std::string_view> Reader::string(std::string& scratch, bool& in_scratch) {
  in_scratch = false;
  const std::size_t start = pos_;
  // On success pos_ stands on the closing quote: the length is measured up to it, then the cursor
  // steps over it.
  if (plain_string_end())
    return std::string_view(text_.data() + start, pos_++ - start);
  return string_rest<true>(start, scratch, in_scratch);
}

// The string begun at `start`, from its first byte at pos_ that is not plain
// (an escape, a control byte or the end of the text). Without kDecode the
// escapes are only checked, `scratch` is untouched and the result is empty.
template <bool kDecode>
Expected<std::string_view> Reader::string_rest(std::size_t start, std::string& scratch,
                                               bool& in_scratch) {
  // `start` marks the first byte not yet copied to `scratch`. For `ab\ncd` the loop copies `ab`,
  // decodes the newline behind it, moves `start` to `c`, and adds `cd` on reaching the quote.
  // Callers must pass in_scratch as false, or the old contents of `scratch` would be kept.
  for (;;) {
    if (pos_ == text_.size())
      return std::unexpected(failure_at(kEofString, pos_));
    const char c = text_[pos_];
    if (c == '"') {
      if constexpr (kDecode) {
        if (!in_scratch)
          return std::string_view(text_.data() + start, pos_++ - start);
        scratch.append(text_.data() + start, pos_ - start);
        ++pos_;
        return std::string_view(scratch);
      } else {
        ++pos_;
        return std::string_view();
      }
    }
    if (c != '\\') {
      ++pos_;
      return std::unexpected(
          failure_at("control character (\\u0000-\\u001F) found while parsing a string", pos_));
    }
    if constexpr (kDecode) {
      if (!in_scratch) {
        scratch.clear();
        in_scratch = true;
      }
      // The plain run must be copied before escape() runs, since that appends its result to the
      // end of `scratch`.
      scratch.append(text_.data() + start, pos_ - start);
    }
    ++pos_;
    if (auto ok = escape<kDecode>(scratch); !ok)
      return std::unexpected(ok.error());
    // The next plain run begins right after the escape, and the search resumes there, so an
    // escaped quote is never taken for the closing one.
    start = pos_;
    pos_ = scan::find_string_special(text_, pos_);
  }
}

Expected<void> Reader::begin_rest(char open, std::string_view expected) {
  skip_whitespace();
  if (pos_ == text_.size())
    return std::unexpected(peek_failure(kEofValue));
  if (text_[pos_] != open)
    return std::unexpected(invalid_type(expected));
  // Checked before enter(), so that a container beyond kMaxDepth is never counted as open.
  if (depth_ >= kMaxDepth)
    return std::unexpected(peek_failure("recursion limit exceeded"));
  enter();
  return {};
}

Failure Reader::end_of_text() const {
  return peek_failure(kEofValue);
}

// Builds the message for a value of the wrong type by reading that value. A malformed one
// therefore reports its own syntax failure: where a string is expected, `tru]` gives "expected
// ident". The offset lies after a scalar but on the opening bracket of an array or object, which
// is not consumed.
Failure Reader::invalid_type(std::string_view expected) {
  skip_whitespace();
  if (pos_ == text_.size())
    return peek_failure(kEofValue);
  std::string found;
  switch (text_[pos_]) {
    case 'n':
      ++pos_;
      if (auto ok = ident("ull"); !ok)
        return ok.error();
      found = found_text(Value{Null{}});
      break;
    case 't':
      ++pos_;
      if (auto ok = ident("rue"); !ok)
        return ok.error();
      found = found_text(Value{true});
      break;
    case 'f':
      ++pos_;
      if (auto ok = ident("alse"); !ok)
        return ok.error();
      found = found_text(Value{false});
      break;
    case '"': {
      ++pos_;
      bool in_scratch = false;
      // Decoding goes through key_scratch_, so a key view that lies there does not survive a found
      // string with escapes.
      auto s = string(key_scratch_, in_scratch);
      if (!s)
        return s.error();
      found = found_string_text(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (text_[pos_] != '-' && !is_digit(text_[pos_]))
        return peek_failure(kExpectedValue);
      auto n = number();
      if (!n)
        return n.error();
      found = found_text(n->value());
      break;
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return Failure{std::move(message), pos_};
}

// Steps over the byte at pos_ without looking at it, so the caller must have seen the `n` there.
Expected<bool> Reader::null_rest() {
  ++pos_;
  if (auto ok = ident("ull"); !ok)
    return std::unexpected(ok.error());
  return true;
}

Expected<bool> Reader::read_bool(std::string_view expected) {
  skip_whitespace();
  if (pos_ == text_.size())
    return std::unexpected(peek_failure(kEofValue));
  const char c = text_[pos_];
  // The byte is not taken yet, because invalid_type looks at it again to name what was found.
  if (c != 't' && c != 'f')
    return std::unexpected(invalid_type(expected));
  ++pos_;
  if (auto ok = ident(c == 't' ? "rue" : "alse"); !ok)
    return std::unexpected(ok.error());
  return c == 't';
}

// The view returned points into the text or into `scratch`, as in_scratch tells; callers that keep
// the string must copy it in the first case.
Expected<std::string_view> Reader::string_value(std::string& scratch, bool& in_scratch,
                                                std::string_view expected) {
  skip_whitespace();
  if (pos_ == text_.size())
    return std::unexpected(peek_failure(kEofValue));
  if (text_[pos_] != '"')
    return std::unexpected(invalid_type(expected));
  ++pos_;
  return string(scratch, in_scratch);
}

Expected<void> Reader::read_string(std::string& out, std::string_view expected) {
  bool in_scratch = false;
  // `out` itself serves as the scratch, so a string with escapes is decoded in place and needs no
  // copy. After a failure `out` may hold the part decoded so far.
  auto s = string_value(out, in_scratch, expected);
  if (!s)
    return std::unexpected(s.error());
  if (in_scratch)
    return {};
  // Most strings have no escape and are copied from the text whole. Short
  // ones, which fit in the string itself, are copied as fifteen bytes by
  // two fixed-size moves (the text goes on past them) rather than by a call
  // to memcpy that branches on the length; longer ones are built fresh
  // rather than assigned, which skips the checks for overlap.
  const std::string_view v = *s;
  // The bound is on the text left from the string's first byte, not on the string: near the end of
  // the text a short string takes the other branch, as fifteen bytes could not be read.
  if (v.size() <= 15 && text_.size() - static_cast<std::size_t>(v.data() - text_.data()) >= 15) {
    // The moves cover bytes 0 to 7 and 7 to 14. For a string of 3 bytes all fifteen are written,
    // and the returned size cuts the result back to 3.
    out.resize_and_overwrite(15, [&](char* p, std::size_t) {
      std::memcpy(p, v.data(), 8);
      std::memcpy(p + 7, v.data() + 7, 8);
      return v.size();
    });
  } else {
    out = std::string(v);
  }
  return {};
}

Expected<void> Reader::skip_string_rest(std::size_t start) {
  bool in_scratch = false;
  // key_scratch_ only fills the parameter: without decoding it is not written, so skipping a
  // string leaves a key held there intact.
  if (auto s = string_rest<false>(start, key_scratch_, in_scratch); !s)
    return std::unexpected(s.error());
  return {};
}

Expected<void> Reader::skip_string_other(std::string_view expected) {
  skip_whitespace();
  if (pos_ == text_.size())
    return std::unexpected(peek_failure(kEofValue));
  if (text_[pos_] != '"')
    return std::unexpected(invalid_type(expected));
  const std::size_t start = ++pos_;
  if (plain_string_end()) {
    ++pos_;
    return {};
  }
  return skip_string_rest(start);
}

// Anything but the end of the text is called a trailing comma, so callers must first know that a
// closing bracket follows the comma.
Failure Reader::after_comma_failure() const {
  if (pos_ == text_.size())
    return peek_failure(kEofValue);
  return peek_failure("trailing comma");
}

// On true, pos_ is at the first byte of the element; on false, it is still on the `]`, which the
// caller closes with leave(). A first element is not judged here: `[,` gives true, and reading the
// value then meets the comma.
Expected<bool> Reader::next_element_rest() {
  skip_whitespace();
  if (pos_ == text_.size())
    return std::unexpected(peek_failure(kEofList));
  const char c = text_[pos_];
  if (c == ']')
    return false;
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',')
    return std::unexpected(peek_failure("expected `,` or `]`"));
  ++pos_;
  skip_whitespace();
  if (pos_ == text_.size())
    return std::unexpected(peek_failure(kEofValue));
  // Checked here because the next call would otherwise see the `]` and end the array normally,
  // accepting `[1,]`.
  if (text_[pos_] == ']')
    return std::unexpected(peek_failure("trailing comma"));
  return true;
}

// Ends an array whose wanted elements have all been read. Further elements are a failure, and the
// offset moves past the comma to the next one; only `,` followed by `]` is called a trailing
// comma.
Expected<void> Reader::end_array_rest() {
  skip_whitespace();
  if (pos_ == text_.size())
    return std::unexpected(peek_failure(kEofList));
  const char c = text_[pos_];
  if (c == ']') {
    leave();
    return {};
  }
  if (c == ',') {
    ++pos_;
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      return std::unexpected(peek_failure("trailing comma"));
    }
  }
  return std::unexpected(peek_failure("trailing characters"));
}

Failure Reader::key_failure() const {
  if (pos_ == text_.size())
    return peek_failure(kEofValue);
  if (text_[pos_] == '}')
    return peek_failure("trailing comma");
  return peek_failure("key must be a string");
}

Expected<bool> Reader::key_rest(std::size_t start, std::string_view& key) {
  bool in_scratch = false;
  auto s = string_rest<true>(start, key_scratch_, in_scratch);
  if (!s)
    return std::unexpected(s.error());
  // Success here means an escape was decoded, so the key lies in key_scratch_ and must be used or
  // copied before the next decode there.
  key = *s;
  return true;
}

// Gives the key alone: the colon is left for the caller to take, and on false the `}` is left too.
// `key` is set only when the result is true.
Expected<bool> Reader::next_key_rest(std::string_view& key) {
  skip_whitespace();
  if (pos_ == text_.size())
    return std::unexpected(peek_failure(kEofObject));
  const char c = text_[pos_];
  if (c == '}')
    return false;
  if (first_) {
    first_ = false;
  } else {
    if (c != ',')
      return std::unexpected(peek_failure("expected `,` or `}`"));
    ++pos_;
    skip_whitespace();
    if (pos_ == text_.size())
      return std::unexpected(peek_failure(kEofValue));
    if (text_[pos_] == '}')
      return std::unexpected(peek_failure("trailing comma"));
  }
  if (text_[pos_] != '"')
    return std::unexpected(peek_failure("key must be a string"));
  const std::size_t start = ++pos_;
  if (plain_string_end()) {
    key = std::string_view(text_.data() + start, pos_++ - start);
    return true;
  }
  return key_rest(start, key);
}

Failure Reader::colon_failure() const {
  if (pos_ == text_.size())
    return peek_failure(kEofObject);
  return peek_failure("expected `:`");
}

Expected<void> Reader::end_object_rest() {
  skip_whitespace();
  if (pos_ == text_.size())
    return std::unexpected(peek_failure(kEofObject));
  const char c = text_[pos_];
  if (c == '}') {
    leave();
    return {};
  }
  // Any comma gives this failure, without a look at whether another key follows it.
  if (c == ',')
    return std::unexpected(peek_failure("trailing comma"));
  return std::unexpected(peek_failure("trailing characters"));
}

// Gives a place to a failure the caller has already decided on. The cursor first moves over a
// closing bracket that matches `open`, or over an array's comma, and the offset is read only after
// that. A syntax error met here does not replace the message.
Failure Reader::container_failure(Container open, std::string message) {
  skip_whitespace();
  if (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (open == Container::kArray && c == ']') {
      leave();
    } else if (open == Container::kArray && c == ',') {
      ++pos_;
      skip_whitespace();
    } else if (open == Container::kObject && c == '}') {
      leave();
    }
  }
  return Failure{std::move(message), pos_};
}

// Reads one whole value without recursion, reporting it to `sink` as a
// stream of events. The containers opened here are tracked in `open`; the
// reader's own depth bounds their number.
template <class Sink>
Expected<void> Reader::walk(Sink& sink) {
  std::array<bool, kMaxDepth + 1> open{};  // true for an object
  std::size_t count = 0;
  for (;;) {
    auto kind = peek();
    if (!kind)
      return std::unexpected(kind.error());
    switch (*kind) {
      case Kind::kNull:
        ++pos_;
        if (auto ok = ident("ull"); !ok)
          return ok;
        sink.value(Value{Null{}});
        break;
      case Kind::kTrue:
      case Kind::kFalse: {
        const bool value = *kind == Kind::kTrue;
        ++pos_;
        if (auto ok = ident(value ? "rue" : "alse"); !ok)
          return ok;
        sink.value(Value{value});
        break;
      }
      case Kind::kNumber: {
        auto n = number();
        if (!n)
          return std::unexpected(n.error());
        sink.number(*n);
        break;
      }
      case Kind::kString: {
        if constexpr (Sink::kKeepsStrings) {
          ++pos_;
          bool in_scratch = false;
          // The view may lie in key_scratch_, which the next key or string can overwrite, so a
          // sink must copy what it keeps.
          auto s = string(key_scratch_, in_scratch);
          if (!s)
            return std::unexpected(s.error());
          sink.string(*s);
        } else if (auto ok = skip_string(); !ok) {
          return ok;
        }
        break;
      }
      case Kind::kArray:
      case Kind::kObject: {
        // depth_ also counts containers the caller opened before this walk. Each entry in `open`
        // goes with one enter(), so this check also keeps `count` within the array.
        if (depth_ >= kMaxDepth)
          return std::unexpected(peek_failure("recursion limit exceeded"));
        enter();
        open[count++] = *kind == Kind::kObject;
        // From here control goes to the inner loop, not straight to peek(), because an empty
        // container has no value to read.
        sink.begin(*kind == Kind::kObject);
        break;
      }
      case Kind::kInvalid:
        return std::unexpected(peek_failure(kExpectedValue));
    }
    // Find the next value, closing the containers that end first.
    for (;;) {
      // Nothing is open, so the value is whole, be it a lone scalar or the outermost container
      // just closed. Bytes after it are not looked at; finish() does that.
      if (count == 0)
        return {};
      if (!open[count - 1]) {
        auto more = next_element();
        if (!more)
          return std::unexpected(more.error());
        if (*more)
          break;
      } else {
        std::string_view key;
        auto more = next_key(key);
        if (!more)
          return std::unexpected(more.error());
        if (*more) {
          sink.key(key);
          if (auto ok = colon(); !ok)
            return ok;
          break;
        }
      }
      leave();
      --count;
      // The loop goes round again, since the container just closed may itself be the last member
      // of its parent: `]]]` closes three levels here without reading a value.
      sink.end();
    }
  }
}

namespace {

// Has no string() because walk compiles that call only when kKeepsStrings is true; strings are
// then checked but not decoded.
struct SkipSink {
  static constexpr bool kKeepsStrings = false;
  void value(const Value&) {}
  void number(const auto&) {}
  void begin(bool) {}
  void key(std::string_view) {}
  void end() {}
};

// Builds the tree with an explicit stack. For `{"a":[1]}` the object waits in `open` with an empty
// `a`, the array is pushed above it and takes the 1, the first end() moves the array into `a`, and
// the second moves the object into `result`.
struct ValueSink {
  static constexpr bool kKeepsStrings = true;
  std::vector<Value> open;  // containers being filled, innermost last
  Value result;

  void value(Value v) {
    if (open.empty()) {
      result = std::move(v);
      return;
    }
    if (auto* array = std::get_if<Array>(&open.back().data)) {
      array->push_back(std::move(v));
    } else {
      // key() has already appended the member with an empty value, so the newest member is the one
      // to fill. This relies on walk sending a key before each value in an object.
      std::get<Object>(open.back().data).back().second = std::move(v);
    }
  }
  void number(const auto& n) { value(n.value()); }
  void string(std::string_view s) { value(Value{std::string(s)}); }
  void begin(bool object) {
    if (object) {
      open.push_back(Value{Object{}});
    } else {
      open.push_back(Value{Array{}});
    }
  }
  void key(std::string_view k) {
    // Members are appended without a lookup, so a repeated key makes a second entry.
    std::get<Object>(open.back().data).emplace_back(std::string(k), Value{});
  }
  void end() {
    Value done = std::move(open.back());
    // Popped before value() is called, which takes the back of `open` as the parent; otherwise the
    // container would be put into itself.
    open.pop_back();
    value(std::move(done));
  }
};

}  // namespace

// Skipping checks as strictly as reading: numbers are still converted, so `1e999` fails as out of
// range even though its value is dropped.
Expected<void> Reader::skip_value() {
  SkipSink sink;
  return walk(sink);
}

// On failure the partly built tree goes away with the sink, and the caller gets only the error.
Expected<Value> Reader::read_value() {
  ValueSink sink;
  if (auto ok = walk(sink); !ok)
    return std::unexpected(ok.error());
  return std::move(sink.result);
}

// Call it after the outermost value: reading one stops right behind it, so without this `{} {}`
// would pass as its first object.
Expected<void> Reader::finish() {
  skip_whitespace();
  if (pos_ < text_.size())
    return std::unexpected(peek_failure("trailing characters"));
  return {};
}

}  // namespace pelk::json

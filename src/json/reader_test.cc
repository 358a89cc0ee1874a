/*
 * Checks json::Reader by running small texts through it and comparing the values, the offsets and
 * the exact failure text with what is expected. Syntax cases go through outcome(), which reads one
 * whole value, calls finish() and turns either result into a string, so reading and skipping can
 * be held to one table. Value cases go through read(), which returns the generic Value for
 * comparison. The typed cases call the reader step by step as a record reader would: begin, next
 * element or key, colon, value, end. The nesting cases build texts of a chosen depth around the
 * limit of 127 levels.
 */
#include "json/reader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pelk::json {
namespace {

// The outcome of reading `text` as one whole value with `read` (one of the
// three whole-value operations) and then finish(): "ok" or the described
// failure.
template <class Read>
std::string outcome(std::string_view text, Read read) {
  // The reader keeps only a view of the text. Callers may still pass a temporary string, since it
  // lives until the full expression ends and the result is a string of its own.
  Reader reader(text);
  // Read failures are reported before finish() is tried, so a text with two faults gives the first
  // one. For "nullx" the read succeeds after four bytes and it is finish() that refuses the "x",
  // at column 5.
  if (auto ok = read(reader); !ok)
    return describe(ok.error(), text);
  if (auto end = reader.finish(); !end)
    return describe(end.error(), text);
  return "ok";
}

std::string read_outcome(std::string_view text) {
  // The return type is spelt out because the two returns have different forms, an unexpected and
  // an empty success, from which none could be deduced. The value read is dropped, as only success
  // or failure counts here.
  return outcome(text, [](Reader& r) -> Expected<void> {
    auto v = r.read_value();
    if (!v)
      return std::unexpected(v.error());
    return {};
  });
}

std::string skip_outcome(std::string_view text) {
  return outcome(text, [](Reader& r) { return r.skip_value(); });
}

// Both members are views, so a text may hold a zero byte if its length is given explicitly, as the
// three-byte case with a NUL between quotes does.
struct SyntaxCase {
  std::string_view text;
  std::string_view expected;
};

// Every whole-value operation must report the same failure at the same
// place.
TEST(ReaderSyntax, FailuresAndPositions) {
  const SyntaxCase cases[] = {
      // End of text before a value.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"  \r\n\t ", "EOF while parsing a value at line 2 column 2"},
      // Bytes that start no value.
      {"x", "expected value at line 1 column 1"},
      {"\n  ]", "expected value at line 2 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      // Idents: each letter taken in turn.
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"nULL", "expected ident at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"falsy", "expected ident at line 1 column 5"},
      {"True", "expected value at line 1 column 1"},
      {"nullx", "trailing characters at line 1 column 5"},
      // Numbers.
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"-.5", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-012", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e-x", "invalid number at line 1 column 4"},
      {"1E+]", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e400", "number out of range at line 1 column 8"},
      {"[123456789e301]", "number out of range at line 1 column 14"},
      // An exponent beyond 32 bits is out of range as soon as it overflows.
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"1.0x", "trailing characters at line 1 column 4"},
      {"0x10", "trailing characters at line 1 column 2"},
      // Strings.
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"abcdefghijklmnopqrstuvwxyz", "EOF while parsing a string at line 1 column 27"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {std::string_view("\"\0\"", 3),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"0123456789\x1f\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\U0041\"", "invalid escape at line 1 column 3"},
      {"\"\\'\"", "invalid escape at line 1 column 3"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\\ug000\"", "invalid escape at line 1 column 4"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\udfff\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\", "EOF while parsing a string at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u00", "EOF while parsing a string at line 1 column 11"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\\ud800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\\uzzzz\"", "invalid escape at line 1 column 10"},
      // Arrays.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1, ", "EOF while parsing a value at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,\n ]", "trailing comma at line 2 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[]]", "trailing characters at line 1 column 3"},
      // Objects.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"=1}", "expected `:` at line 1 column 5"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
      {"{\"a\\x\":1}", "invalid escape at line 1 column 5"},
      {"{\"a\":1}}", "trailing characters at line 1 column 8"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      // Failures deep inside nested values keep their own place.
      {"{\"a\": [1, {\"b\": [tru]}]}", "expected ident at line 1 column 21"},
      {"[\n  {\"a\": \"\\q\"}\n]", "invalid escape at line 2 column 11"},
  };
  for (const auto& c : cases) {
    // Adds the text to any failure message below, since the expectations themselves show only the
    // two outcomes.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_outcome(c.text), c.expected);
    EXPECT_EQ(skip_outcome(c.text), c.expected);
    // A string taken by skip_string checks its escapes without decoding
    // them, with the same failures.
    if (c.text.starts_with('"')) {
      // Limited to texts that open with a quote: on any other kind of value skip_string would
      // report an invalid type or that value's own failure, not necessarily the one in the table.
      EXPECT_EQ(outcome(c.text, [](Reader& r) { return r.skip_string(); }), c.expected);
    }
  }
}

TEST(ReaderSyntax, WhitespaceIsOnlySpaceTabLineFeedAndCarriageReturn) {
  // Each gap holds all four blanks and starts with a space followed by a tab. The reader's
  // shortcut for a single space needs a byte above the space next, so these gaps go through the
  // block scan instead.
  EXPECT_EQ(read_outcome(" \t\r\n[ \t\r\n1 \t\r\n, \t\r\n{ \t\r\n\"a\" \t\r\n: \t\r\n2 \t\r\n} "
                         "\t\r\n] \t\r\n"),
            "ok");
  // Form feed and vertical tab are below the space in value, yet must not pass as blanks: a test
  // for "not above the space" alone would wrongly skip them.
  EXPECT_EQ(read_outcome("\f1"), "expected value at line 1 column 1");
  EXPECT_EQ(read_outcome("\v1"), "expected value at line 1 column 1");
  EXPECT_EQ(read_outcome("1\f"), "trailing characters at line 1 column 2");
  // The literal is split because a hex escape takes every hex digit that follows, so the "2" would
  // otherwise join \xa0. The two bytes are a UTF-8 no-break space, which starts no value; it lies
  // at offset 3, hence column 4.
  EXPECT_EQ(read_outcome("[1,\xc2\xa0"
                         "2]"),
            "expected value at line 1 column 4");
  // A UTF-8 byte order mark is not skipped by the reader; its first byte counts as one that starts
  // no value.
  EXPECT_EQ(read_outcome("\xef\xbb\xbf{}"), "expected value at line 1 column 1");
  EXPECT_EQ(read_outcome("/* c */ 1"), "expected value at line 1 column 1");
}

TEST(ReaderPosition, LinesAndColumns) {
  const std::string_view text = "ab\ncd\n\nefg";
  const struct {
    std::size_t offset, line, column;
  } cases[] = {{0, 1, 0}, {2, 1, 2}, {3, 2, 0}, {5, 2, 2}, {6, 3, 0}, {7, 4, 0}, {10, 4, 3}};
  for (const auto& c : cases) {
    const Position pos = position(text, c.offset);
    EXPECT_EQ(pos.line, c.line) << c.offset;
    EXPECT_EQ(pos.column, c.column) << c.offset;
  }
}

// --- Values ---------------------------------------------------------------

Value read(std::string_view text) {
  Reader reader(text);
  // Meant for texts that must parse: a failure is recorded as a test failure and a null Value is
  // returned, so the caller's comparison still runs.
  auto value = reader.read_value();
  // The streamed part is evaluated only when the expectation fails. That matters because error()
  // may be called only on a result that holds no value.
  EXPECT_TRUE(value.has_value()) << text << ": " << describe(value.error(), text);
  EXPECT_TRUE(reader.finish().has_value()) << text;
  return value ? *value : Value{};
}

// Variant equality needs the same alternative as well as the same number, so the expected values
// spell out their types: unsigned 7, signed 7 and 7.0 are three different Values. A fraction or an
// exponent makes a double even of a whole number, as "1e3" shows.
TEST(ReaderValue, NumbersKeepIntegersThatFitAndReadTheRestAsDoubles) {
  EXPECT_EQ(read("0"), Value{std::uint64_t{0}});
  EXPECT_EQ(read("7"), Value{std::uint64_t{7}});
  // The largest unsigned 64-bit integer, 2^64 - 1. One more no longer fits and is expected as a
  // double below.
  EXPECT_EQ(read("18446744073709551615"), Value{std::uint64_t{18446744073709551615ULL}});
  EXPECT_EQ(read("-7"), Value{std::int64_t{-7}});
  // The lowest signed 64-bit integer, whose magnitude, 2^63, does not fit the signed type itself;
  // converting the digits as a positive signed number and negating would overflow.
  EXPECT_EQ(read("-9223372036854775808"), Value{std::numeric_limits<std::int64_t>::min()});
  // Too many digits for 64 bits, or "-0": doubles.
  EXPECT_EQ(read("18446744073709551616"), Value{18446744073709551616.0});
  EXPECT_EQ(read("-9223372036854775809"), Value{-9223372036854775809.0});
  // Negative zero compares equal to 0.0, so EXPECT_EQ could not see a lost sign. The alternative
  // is asserted first because std::get throws on another one, then the sign bit is checked.
  const Value minus_zero = read("-0");
  ASSERT_TRUE(std::holds_alternative<double>(minus_zero.data));
  EXPECT_TRUE(std::signbit(std::get<double>(minus_zero.data)));
  EXPECT_EQ(read("1.5"), Value{1.5});
  EXPECT_EQ(read("-0.25"), Value{-0.25});
  EXPECT_EQ(read("1e3"), Value{1000.0});
  EXPECT_EQ(read("1E+3"), Value{1000.0});
  EXPECT_EQ(read("25e-1"), Value{2.5});
  EXPECT_EQ(read("0.1"), Value{0.1});
  // The largest finite double, and on the next line the smallest positive subnormal one: both ends
  // of the range must be read exactly, neither refused nor rounded away.
  EXPECT_EQ(read("1.7976931348623157e308"), Value{1.7976931348623157e308});
  EXPECT_EQ(read("5e-324"), Value{5e-324});
  // Underflow reads as zero, of the number's sign; zero with any exponent is
  // zero.
  EXPECT_EQ(read("1e-400"), Value{0.0});
  // An exponent too large for 32 bits is not a failure when it is negative: the number is simply
  // zero. A huge positive exponent is a failure unless all the digits are zero, as in the last two
  // cases of this test.
  EXPECT_EQ(read("123.456e-99999999999"), Value{0.0});
  const Value tiny_negative = read("-1e-400");
  ASSERT_TRUE(std::holds_alternative<double>(tiny_negative.data));
  EXPECT_TRUE(std::signbit(std::get<double>(tiny_negative.data)));
  EXPECT_EQ(read("0e400"), Value{0.0});
  EXPECT_EQ(read("0.000e99999999999"), Value{0.0});
}

TEST(ReaderValue, StringsAreDecodedToUtf8) {
  const struct {
    std::string_view text, decoded;
  } cases[] = {
      {R"("")", ""},
      {R"("plain text that is long enough for the word loop")",
       "plain text that is long enough for the word loop"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\u0000")", std::string_view("\0", 1)},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
      {"\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\"\x7f\"", "\x7f"},
      {R"("a\nb and then a long tail after the escape")",
       "a\nb and then a long tail after the escape"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.text), Value{std::string(c.decoded)}) << c.text;
    Reader reader(c.text);
    // Starts with content so that a read_string that appended without clearing would show.
    std::string out = "stale";
    ASSERT_TRUE(reader.read_string(out).has_value()) << c.text;
    EXPECT_EQ(out, c.decoded) << c.text;
  }
}

// The end of a string, an escape or a control byte is found wherever it
// lies: in a block of 32, 16 or 8 bytes or in the bytes after the last one,
// with non-ASCII bytes (high bit set) around it that are none of those.
TEST(ReaderValue, SpecialBytesAreFoundAtEveryOffset) {
  // Every third character, from the first, takes two bytes, so 79 characters make 79 + 27 = 106
  // bytes and the longest bodies run past three blocks of 32.
  for (std::size_t length = 0; length < 80; ++length) {
    // The tail sets how many bytes follow the closing quote, from 3 to 43, so the same body is
    // searched both near the end of the text and far from it.
    for (std::size_t tail : {0u, 1u, 7u, 15u, 31u, 40u}) {
      std::string body;
      // The body is built with one byte standing for each character; the byte \xe9 is only a
      // marker here and is replaced by its two UTF-8 bytes before any reader sees it.
      for (std::size_t i = 0; i < length; ++i)
        body += (i % 3 == 0) ? '\xe9' : 'a';
      // Only valid UTF-8 reaches the reader: é is \xc3\xa9.
      std::string utf8;
      for (char c : body)
        utf8 += c == '\xe9' ? std::string("\xc3\xa9") : std::string(1, c);
      const std::string after = "," + std::string(tail, ' ') + "1]";
      SCOPED_TRACE(testing::Message() << "length " << length << ", tail " << tail);

      // The reader keeps a view of its text.
      const std::string whole = "\"" + utf8 + "\"" + after;
      Reader plain(whole);
      std::string out;
      ASSERT_TRUE(plain.read_string(out));
      EXPECT_EQ(out, utf8);
      // The body plus its two quotes: the reader stops right after the closing quote and leaves
      // the comma.
      EXPECT_EQ(plain.offset(), utf8.size() + 2);

      // The body stands on both sides of the escape, so the search must resume after the escape
      // and find the closing quote from a new starting offset.
      const std::string with_escape = "\"" + utf8 + "\\n" + utf8 + "\"" + after;
      Reader escaped(with_escape);
      ASSERT_TRUE(escaped.read_string(out));
      EXPECT_EQ(out, utf8 + "\n" + utf8);

      const std::string control = "\"" + utf8 + "\x01" + utf8 + "\"" + after;
      Reader refused(control);
      auto failed = refused.read_string(out);
      ASSERT_FALSE(failed);
      // The control byte lies at the body's size + 1, after the opening quote, and is taken before
      // the failure is made, which adds one more.
      EXPECT_EQ(failed.error().offset, utf8.size() + 2);
    }
  }
}

TEST(ReaderValue, ContainersKeepOrderAndRepeatedKeys) {
  // Object is a vector of pairs, so equality depends on order: a reader that merged the two "b"
  // members or sorted the keys would fail here. The last key also checks that escapes in keys are
  // decoded.
  const Value expected{Object{
      {"b", Value{Array{Value{Null{}}, Value{true}, Value{false}, Value{std::string("x")}}}},
      {"a", Value{Object{}}},
      {"b", Value{Array{}}},
      {"", Value{Object{{"k\n", Value{std::int64_t{-1}}}}}},
  }};
  EXPECT_EQ(read(R"( {"b": [null, true, false, "x"], "a": {}, "b": [], "": {"k\n": -1}} )"),
            expected);
  // The extra parentheses around the expected value keep the preprocessor from splitting the
  // macro's argument at the comma between the braces.
  EXPECT_EQ(read("[[[]],[{}]]"),
            (Value{Array{Value{Array{Value{Array{}}}}, Value{Array{Value{Object{}}}}}}));
}

// --- Typed operations -----------------------------------------------------

std::string failure_text(const Failure& failure, std::string_view text) {
  return describe(failure, text);
}

TEST(ReaderTyped, PeekClassifiesWithoutTaking) {
  // The kind comes from the first byte alone, so the incomplete texts "f", "[" and a lone quote
  // are classified without a failure; only reading them would find the fault.
  const struct {
    std::string_view text;
    Kind kind;
  } cases[] = {{" null", Kind::kNull}, {"true", Kind::kTrue},  {"f", Kind::kFalse},
               {"-1", Kind::kNumber},  {"9", Kind::kNumber},   {"\"", Kind::kString},
               {"[", Kind::kArray},    {"\n{", Kind::kObject}, {"x", Kind::kInvalid},
               {"]", Kind::kInvalid},  {"N", Kind::kInvalid}};
  for (const auto& c : cases) {
    Reader reader(c.text);
    auto kind = reader.peek();
    ASSERT_TRUE(kind.has_value()) << c.text;
    EXPECT_EQ(*kind, c.kind) << c.text;
    // peek() does take the whitespace in front, so the offset is that of the value's first byte
    // and not zero. The cases use only spaces and line feeds there.
    EXPECT_EQ(reader.offset(), c.text.find_first_not_of(" \n")) << c.text;
  }
  Reader empty(" \n");
  auto kind = empty.peek();
  ASSERT_FALSE(kind.has_value());
  EXPECT_EQ(failure_text(kind.error(), " \n"), "EOF while parsing a value at line 2 column 0");
}

// What the reader sees as the FOUND text of a value, taken whole, and where
// it stops: read_string on the value must fail with the invalid type.
struct TypeCase {
  std::string_view text;
  std::string_view found;
  std::size_t offset;  // where the failure lies
};

TEST(ReaderTyped, InvalidTypeDescribesTheValueFound) {
  // A scalar is taken whole, so its offset is the one after it: " true " gives 1 + 4 = 5, with the
  // trailing space left. An array or object is not taken, and the offset is that of its bracket, 2
  // for the map after two spaces. Doubles are written without an exponent and with at least one
  // decimal, so "1e3" is found as 1000.0.
  const TypeCase cases[] = {
      {"null", "null", 4},
      {" true ", "boolean `true`", 5},
      {"false", "boolean `false`", 5},
      {"7", "integer `7`", 1},
      {"-7", "integer `-7`", 2},
      {"18446744073709551615", "integer `18446744073709551615`", 20},
      {"1.5", "floating point `1.5`", 3},
      {"1e3", "floating point `1000.0`", 3},
      {"-0", "floating point `-0.0`", 2},
      {"0.0", "floating point `0.0`", 3},
      {"1e-7", "floating point `0.0000001`", 4},
      {"123456.789", "floating point `123456.789`", 10},
      {"0.1", "floating point `0.1`", 3},
      {"1e21", "floating point `1000000000000000000000.0`", 4},
      {"1.25e-3", "floating point `0.00125`", 7},
      {"[1, 2]", "sequence", 0},
      {"  {\"a\": 1}", "map", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Reader reader(c.text);
    const Failure failure = reader.invalid_type("a string");
    EXPECT_EQ(failure.message, "invalid type: " + std::string(c.found) + ", expected a string");
    EXPECT_EQ(failure.offset, c.offset);

    // read_string reports the same; found_text of the value read agrees.
    Reader typed(c.text);
    std::string out;
    auto s = typed.read_string(out);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, failure.message);
    EXPECT_EQ(s.error().offset, c.offset);
    EXPECT_EQ(found_text(read(c.text)), c.found);
  }
  // No double equals 10^300 exactly, so writing out the stored binary value would give other
  // digits after the leading ones. The expected text is the short digits padded with zeros.
  const std::string_view big = "1e300";
  EXPECT_EQ(found_text(read(big)), "floating point `1" + std::string(300, '0') + ".0`");
}

TEST(ReaderTyped, FoundStringsAreQuotedAndEscaped) {
  const struct {
    std::string_view text, found;
  } cases[] = {
      {R"("a")", R"(string "a")"},
      {R"("say \"hi\"")", R"(string "say \"hi\"")"},
      {R"("C:\\dir")", R"(string "C:\\dir")"},
      {R"("l1\nl2\r\tx")", R"(string "l1\nl2\r\tx")"},
      {R"("\u0000\u0001\u001f\b\f\u007f")", R"(string "\0\u{1}\u{1f}\u{8}\u{c}\u{7f}")"},
      {R"("it's / caf\u00e9 \u0085")", "string \"it's / caf\xc3\xa9 \\u{85}\""},
  };
  for (const auto& c : cases) {
    Reader reader(c.text);
    EXPECT_EQ(reader.invalid_type("a boolean").message,
              "invalid type: " + std::string(c.found) + ", expected a boolean")
        << c.text;
    EXPECT_EQ(found_text(read(c.text)), c.found) << c.text;
  }
}

TEST(ReaderTyped, InvalidTypeOfAMalformedValueIsItsSyntaxFailure) {
  // A value that cannot be read has no FOUND text, so the expectation passed in must not appear in
  // any of these messages.
  const SyntaxCase cases[] = {
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"tx", "expected ident at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"\"a\\q\"", "invalid escape at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"}", "expected value at line 1 column 1"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
  };
  for (const auto& c : cases) {
    Reader reader(c.text);
    EXPECT_EQ(failure_text(reader.invalid_type("a map"), c.text), c.expected) << c.text;
    Reader typed(c.text);
    // The same text must come out when a typed read meets the value, whether it is of the wrong
    // kind, as "nul", or of the right kind but misspelt, as "tx".
    auto b = typed.read_bool();
    ASSERT_FALSE(b.has_value()) << c.text;
    EXPECT_EQ(failure_text(b.error(), c.text), c.expected) << c.text;
  }
}

TEST(ReaderTyped, ScalarsAndNull) {
  Reader reader(R"([true, false, null, "s", nul])");
  ASSERT_TRUE(reader.begin_array().has_value());
  ASSERT_TRUE(*reader.next_element());
  // A false answer must leave the value untouched; the read_bool on the next line depends on it to
  // find "true".
  EXPECT_EQ(reader.null_if_present(), Expected<bool>(false));
  EXPECT_EQ(reader.read_bool(), Expected<bool>(true));
  ASSERT_TRUE(*reader.next_element());
  EXPECT_EQ(reader.read_bool(), Expected<bool>(false));
  ASSERT_TRUE(*reader.next_element());
  EXPECT_EQ(reader.null_if_present(), Expected<bool>(true));
  ASSERT_TRUE(*reader.next_element());
  EXPECT_EQ(reader.null_if_present(), Expected<bool>(false));
  std::string s;
  ASSERT_TRUE(reader.read_string(s).has_value());
  EXPECT_EQ(s, "s");
  ASSERT_TRUE(*reader.next_element());
  // The bracket after "nul" is the byte that fails to match, so this is a misspelt ident and not
  // the end of the text.
  auto misspelt = reader.null_if_present();
  ASSERT_FALSE(misspelt.has_value());
  EXPECT_EQ(misspelt.error().message, "expected ident");

  // At the end of the text null_if_present takes nothing; the value reader
  // then reports the end.
  Reader at_end(" ");
  EXPECT_EQ(at_end.null_if_present(), Expected<bool>(false));
  auto b = at_end.read_bool();
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(failure_text(b.error(), " "), "EOF while parsing a value at line 1 column 1");
}

TEST(ReaderTyped, TypeFailuresLieAtTheValue) {
  // A text starting with '{' is a record: its first member's value is read.
  enum class Read { kString, kBool, kLicense, kMap };
  // Scalars fail after the value and containers at their bracket. The 1 after "version" is at
  // offset 12 and is reported at column 13, while the empty array in the first case is at offset 6
  // and reported at column 6.
  const struct {
    std::string_view text;
    Read read;
    std::string_view expected;
  } cases[] = {
      {R"({"a": []})", Read::kString,
       "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"version": 1})", Read::kString,
       "invalid type: integer `1`, expected a string at line 1 column 13"},
      {"{\"innosetup\":\n  [true]}", Read::kBool,
       "invalid type: sequence, expected a boolean at line 2 column 2"},
      {R"("x")", Read::kLicense,
       "invalid type: string \"x\", expected struct License at line 1 column 3"},
      {R"("x")", Read::kMap, "invalid type: string \"x\", expected a map at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Reader reader(c.text);
    // Steps to the first member's value. The colon has to be taken here, since next_key leaves it
    // and a value read would stop on it.
    if (c.text.starts_with('{')) {
      ASSERT_TRUE(reader.begin_object().has_value());
      std::string_view key;
      ASSERT_EQ(reader.next_key(key), Expected<bool>(true));
      ASSERT_TRUE(reader.colon().has_value());
    }
    std::string out;
    // Starts out as a success, so a read_bool that wrongly succeeds leaves it that way and the
    // assertion after the switch catches it.
    Expected<void> read;
    switch (c.read) {
      case Read::kString:
        read = reader.read_string(out);
        break;
      case Read::kBool:
        if (auto b = reader.read_bool(); !b)
          read = std::unexpected(b.error());
        break;
      case Read::kLicense:
        // The expectation text is the caller's own and need not name a JSON kind; it must reach
        // the message unchanged.
        read = reader.begin_array("struct License");
        break;
      case Read::kMap:
        read = reader.begin_object();
        break;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(failure_text(read.error(), c.text), c.expected);
  }
}

TEST(ReaderTyped, KeysAreDecodedAndValidUntilTheNextCall) {
  // The first and last keys hold escapes and must be decoded, while the middle one is plain and
  // can be handed out as a view of the text itself.
  const std::string_view text = R"({"\u0076ersion": 1, "plain": 2, "a\"b": 3})";
  Reader reader(text);
  ASSERT_TRUE(reader.begin_object().has_value());
  std::string_view key;
  const char* keys[] = {"version", "plain", "a\"b"};
  for (const char* expected : keys) {
    ASSERT_EQ(reader.next_key(key), Expected<bool>(true));
    // Compared before colon(), because the view is valid only until the next call on the reader.
    EXPECT_EQ(key, expected);
    ASSERT_TRUE(reader.colon().has_value());
    ASSERT_TRUE(reader.skip_value().has_value());
  }
  // At the closing brace next_key returns false without taking it, so end_object still finds it.
  EXPECT_EQ(reader.next_key(key), Expected<bool>(false));
  ASSERT_TRUE(reader.end_object().has_value());
  EXPECT_TRUE(reader.finish().has_value());
}

// Drives a record-shaped reading: begin, then `reads` elements (or members)
// with skip_value, then end. Returns "ok" or the described failure.
std::string read_record(std::string_view text, bool object, int reads) {
  Reader reader(text);
  auto begun = object ? reader.begin_object() : reader.begin_array();
  if (!begun)
    return describe(begun.error(), text);
  // With fewer reads than the container has elements, the end call below has to judge what is
  // left; with more, the loop returns "ended after" and the number read.
  for (int i = 0; i < reads; ++i) {
    std::string_view key;
    auto more = object ? reader.next_key(key) : reader.next_element();
    if (!more)
      return describe(more.error(), text);
    if (!*more)
      return "ended after " + std::to_string(i);
    if (object) {
      if (auto ok = reader.colon(); !ok)
        return describe(ok.error(), text);
    }
    if (auto ok = reader.skip_value(); !ok)
      return describe(ok.error(), text);
  }
  auto ended = object ? reader.end_object() : reader.end_array();
  if (!ended)
    return describe(ended.error(), text);
  if (auto ok = reader.finish(); !ok)
    return describe(ok.error(), text);
  return "ok";
}

TEST(ReaderTyped, EndOfARecordsContainer) {
  // The two ends treat a comma differently. After two reads of "[1, 2, 3]" end_array goes past the
  // comma and the space, and the "3" at offset 7 gives trailing characters at column 8; a bracket
  // there would give a trailing comma. end_object stops at the comma itself, at offset 7 in the
  // first two-member case, and reports a trailing comma although another member follows.
  const struct {
    std::string_view text;
    bool object;
    int reads;
    std::string_view expected;
  } cases[] = {
      {"[1, 2]", false, 2, "ok"},
      {"[]", false, 0, "ok"},
      {"[1, 2]", false, 3, "ended after 2"},
      {"[1, 2, 3]", false, 2, "trailing characters at line 1 column 8"},
      {"[1, 2, ]", false, 2, "trailing comma at line 1 column 8"},
      {"[1, 2 3]", false, 2, "trailing characters at line 1 column 7"},
      {"[1, 2", false, 2, "EOF while parsing a list at line 1 column 5"},
      {"[1, 2,", false, 2, "trailing characters at line 1 column 6"},
      {"[1, 2] 3", false, 2, "trailing characters at line 1 column 8"},
      {"{\"a\": 1}", true, 1, "ok"},
      {"{\"a\": 1, \"b\": 2}", true, 1, "trailing comma at line 1 column 8"},
      {"{\"a\": 1, \"b\": 2}", true, 0, "trailing characters at line 1 column 2"},
      {"{\"a\": 1,}", true, 1, "trailing comma at line 1 column 8"},
      {"{\"a\": 1", true, 1, "EOF while parsing an object at line 1 column 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_record(c.text, c.object, c.reads), c.expected) << c.text << " " << c.reads;
  }
}

TEST(ReaderTyped, EndObjectLooksAtTheNextByteOnly) {
  // Not reached through next_key: end_object judges whatever comes next.
  const SyntaxCase cases[] = {
      {"{, \"a\": 1}", "trailing comma at line 1 column 2"},
      {"{\"a\": 1}", "trailing characters at line 1 column 2"},
      {"{ ", "EOF while parsing an object at line 1 column 2"},
  };
  for (const auto& c : cases) {
    Reader reader(c.text);
    ASSERT_TRUE(reader.begin_object().has_value());
    auto end = reader.end_object();
    ASSERT_FALSE(end.has_value()) << c.text;
    EXPECT_EQ(failure_text(end.error(), c.text), c.expected);
  }
}

TEST(ReaderTyped, FailuresOfAnOpenRecord) {
  // In the first case the space and the brace at offset 8 are taken, giving 9. In the second the
  // comma after an object's member stays, so only the space counts and the offset is 8. An array's
  // comma at offset 3 is taken along with the space after it, giving 5. A byte that is neither, or
  // the end of the text, stops the reader after the whitespace, at 3.
  const struct {
    std::string_view text;
    Reader::Container open;
    int elements;  // elements or members taken before the failure
    std::size_t offset;
  } cases[] = {
      {"{\"a\": 1 }", Reader::Container::kObject, 1, 9},  // after the closing brace
      {"{\"a\": 1 ,\"b\":2}", Reader::Container::kObject, 1, 8},
      {"[1 ]", Reader::Container::kArray, 1, 4},
      {"[1 , 2]", Reader::Container::kArray, 1, 5},  // after the comma and its whitespace
      {"[1 x", Reader::Container::kArray, 1, 3},
      {"[1 ", Reader::Container::kArray, 1, 3},
  };
  for (const auto& c : cases) {
    Reader reader(c.text);
    const bool object = c.open == Reader::Container::kObject;
    ASSERT_TRUE((object ? reader.begin_object() : reader.begin_array()).has_value());
    for (int i = 0; i < c.elements; ++i) {
      std::string_view key;
      ASSERT_EQ(object ? reader.next_key(key) : reader.next_element(), Expected<bool>(true));
      if (object) {
        ASSERT_TRUE(reader.colon().has_value());
      }
      ASSERT_TRUE(reader.skip_value().has_value());
    }
    const Failure failure = reader.container_failure(c.open, "missing field `x`");
    EXPECT_EQ(failure.message, "missing field `x`");
    EXPECT_EQ(failure.offset, c.offset) << c.text;
  }
  // failure_here stays where the reader is.
  Reader reader("{\"a\" :1}");
  ASSERT_TRUE(reader.begin_object().has_value());
  std::string_view key;
  ASSERT_EQ(reader.next_key(key), Expected<bool>(true));
  // The key with its quotes ends at offset 4. next_key must not take the space before the colon,
  // or a failure about the key would no longer lie right after it.
  EXPECT_EQ(reader.failure_here("duplicate field `a`").offset, 4u);
}

// --- Nesting --------------------------------------------------------------

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Each level adds five bytes in front, and the innermost value is a plain 0, so the nesting is
// exactly the depth asked for.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text += "{\"k\":";
  text += "0";
  text += std::string(depth, '}');
  return text;
}

TEST(ReaderDepth, HundredAndTwentySevenLevelsAndNoMore) {
  // Both functions have the same signature, so the braced list holds plain function pointers and
  // each limit is checked for reading and for skipping.
  for (const auto& read_whole : {read_outcome, skip_outcome}) {
    EXPECT_EQ(read_whole(nested_arrays(127)), "ok");
    EXPECT_EQ(read_whole(nested_arrays(128)), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(read_whole(nested_objects(127)), "ok");
    // The first 127 levels take 127 * 5 = 635 bytes, so the brace of the 128th lies at offset 635
    // and the failure just after it, at 636.
    EXPECT_EQ(read_whole(nested_objects(128)),
              "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));
    // Mixed, with the limit reached after a sibling closed.
    EXPECT_EQ(read_whole("[[]," + nested_arrays(126) + "]"), "ok");
    // The closed sibling must give its level back. The outer array is level 1, so the 127th inner
    // bracket would be level 128; it lies at offset 4 + 126 = 130, reported as 131.
    EXPECT_EQ(read_whole("[[]," + nested_arrays(127) + "]"),
              "recursion limit exceeded at line 1 column 131");
  }
}

TEST(ReaderDepth, StepwiseReadingCountsFromTheReadersDepth) {
  // Levels opened by begin_array/begin_object count towards the limit of the
  // whole-value operations.
  for (const std::size_t levels : {127u, 128u}) {
    const std::string text = nested_arrays(levels);
    Reader reader(text);
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(reader.begin_array().has_value());
      // Sees the next opening bracket as the first element, which also marks the array as begun.
      // No comma is expected before it.
      ASSERT_EQ(reader.next_element(), Expected<bool>(true));
    }
    // The mark holds the depth and the first-element state as well as the offset, so the same
    // remaining levels can be skipped and then read with the same limit.
    const Reader::Mark start = reader.mark();
    auto skipped = reader.skip_value();  // the remaining 27 or 28 levels
    if (levels == 128) {
      ASSERT_FALSE(skipped.has_value());
      EXPECT_EQ(skipped.error().message, "recursion limit exceeded");
      EXPECT_EQ(skipped.error().offset, 128u);  // just after the 128th '['
      continue;
    }
    ASSERT_TRUE(skipped.has_value());
    // Without going back, read_value would meet the closing bracket of the 100th array instead of
    // a value.
    reader.rewind(start);
    EXPECT_TRUE(reader.read_value().has_value());
    // Closes the 100 levels opened by hand; this works only if the whole-value reads restored the
    // depth and stopped right before the brackets that remain.
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(reader.end_array().has_value()) << i;
    EXPECT_TRUE(reader.finish().has_value());
  }

  // begin_array itself refuses the 128th level, without taking the bracket.
  const std::string arrays = nested_arrays(128);
  Reader stepwise(arrays);
  for (int i = 0; i < 127; ++i) {
    ASSERT_TRUE(stepwise.begin_array().has_value());
    ASSERT_EQ(stepwise.next_element(), Expected<bool>(true));
  }
  auto refused = stepwise.begin_array();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "recursion limit exceeded");
  EXPECT_EQ(refused.error().offset, 128u);
  // The failure lies after the bracket looked at, offset 127 + 1, but the reader itself stays in
  // front of it.
  EXPECT_EQ(stepwise.offset(), 127u);
  const std::string objects_text = nested_objects(128);
  Reader objects(objects_text);
  for (int i = 0; i < 127; ++i) {
    std::string_view key;
    ASSERT_TRUE(objects.begin_object().has_value());
    ASSERT_EQ(objects.next_key(key), Expected<bool>(true));
    ASSERT_TRUE(objects.colon().has_value());
  }
  auto refused_object = objects.begin_object();
  ASSERT_FALSE(refused_object.has_value());
  // The limit counts arrays and objects alike, so begin_object refuses its 128th level with the
  // same message.
  EXPECT_EQ(refused_object.error().message, "recursion limit exceeded");
}

TEST(ReaderDepth, VeryDeepTextFailsCleanly) {
  // Far beyond any machine stack if reading recursed.
  const std::string arrays(100000, '[');
  std::string objects;
  for (int i = 0; i < 100000; ++i)
    objects += "{\"a\":";
  for (const auto& read_whole : {read_outcome, skip_outcome}) {
    EXPECT_EQ(read_whole(arrays), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(read_whole(objects),
              "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));
  }
}

}  // namespace
}  // namespace pelk::json

#include "util/utf8.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace pelk::util {
namespace {

TEST(Utf8, ValidatesWellFormedAndRejectsIllFormed) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii text, longer than eight bytes", true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"abc\xE2\x82", false},       // truncated
      {"\xFF", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// The ASCII runs are taken in blocks of several sizes, and short texts and
// the ends of long ones in words that overlap: a sequence is judged wherever
// it falls in them, at the text's end included.
TEST(Utf8, JudgesASequenceAtEveryOffsetOfATextOfEverySize) {
  for (const std::size_t size :
       {2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 23u, 24u, 25u, 160u}) {
    for (std::size_t at = 0; at + 2 <= size; ++at) {
      std::string text(size, 'a');
      text.replace(at, 2, "\xC3\xA9");
      EXPECT_TRUE(is_valid_utf8(text)) << size << " " << at;
      text[at + 1] = 'a';
      EXPECT_FALSE(is_valid_utf8(text)) << size << " " << at;
      text[at] = 'a';
      text[at + 1] = '\x80';  // a continuation byte alone
      EXPECT_FALSE(is_valid_utf8(text)) << size << " " << at;
    }
  }
}
TEST(Utf8, LossyReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement, then the next byte.
  EXPECT_EQ(utf8_lossy("\xE2\x82"
                       "x"),
            "\xEF\xBF\xBD"
            "x");
  // A lead byte followed by a non-continuation byte: only the lead goes.
  EXPECT_EQ(utf8_lossy("\xC3"
                       "A"),
            "\xEF\xBF\xBD"
            "A");
}

TEST(Utf8, EncodesAndDecodesEveryLengthAtItsEdges) {
  struct Case {
    char32_t code_point;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0x00, std::string_view("\x00", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  std::string all;
  for (const Case& c : cases) {
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << static_cast<std::uint32_t>(c.code_point);
    all += c.bytes;
  }
  // Decoded back one after another, each advancing past its own bytes.
  std::size_t i = 0;
  for (const Case& c : cases) {
    ASSERT_LT(i, all.size());
    EXPECT_EQ(static_cast<std::uint32_t>(next_code_point(all, i)),
              static_cast<std::uint32_t>(c.code_point));
  }
  EXPECT_EQ(i, all.size());
}

TEST(Utf8, DecodingASequenceCutByTheEndReadsNoFurther) {
  const std::string_view cut = "a\xE2\x82";  // the first two bytes of U+20AC
  std::size_t i = 1;
  next_code_point(cut, i);
  EXPECT_EQ(i, cut.size());
}

TEST(Utf16, SurrogatesEncodeTheCodePointsAboveTheBasicPlane) {
  std::u16string out;
  append_utf16(out, 0x41);
  append_utf16(out, 0xFFFF);
  append_utf16(out, 0x1F600);
  append_utf16(out, 0x10FFFF);
  EXPECT_EQ(out, u"A\uFFFF\U0001F600\U0010FFFF");
  EXPECT_TRUE(is_high_surrogate(out[2]));
  EXPECT_TRUE(is_low_surrogate(out[3]));
  EXPECT_FALSE(is_high_surrogate(out[3]));
  EXPECT_FALSE(is_low_surrogate(out[2]));
  EXPECT_EQ(static_cast<std::uint32_t>(from_surrogates(out[2], out[3])), 0x1F600u);
  EXPECT_EQ(static_cast<std::uint32_t>(from_surrogates(out[4], out[5])), 0x10FFFFu);
}

}  // namespace
}  // namespace pelk::util

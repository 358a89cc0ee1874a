#include "commands/search/name_order.h"

#include <string_view>

#include <gtest/gtest.h>

namespace pelk::commands::search {
namespace {

struct Case {
  std::string_view a;
  std::string_view b;
  bool before;
};

// Bytes compare unsigned: UTF-8 above U+007F sorts after ASCII, upper case
// before lower case, a proper prefix first.
TEST(NameOrder, Utf8BytesInCodePointOrder) {
  const Case cases[] = {
      {"B", "a", true},         {"a", "B", false},
      {"main", "main2", true},  {"main2", "main", false},
      {"main", "main", false},  {"z", "\xc3\xa9", true},  // z < é
      {"\xc3\xa9", "z", false}, {"\xef\xbf\xbd", "\xf0\x9f\x98\x80", true},
      {"", "a", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_before<char>(c.a, c.b), c.before) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

// UTF-16 units must not compare raw: U+FFFD is the unit 0xFFFD, U+1F600 is
// the pair 0xD83D 0xDE00, yet U+FFFD sorts first by code point.
TEST(NameOrder, Utf16InCodePointOrder) {
  struct Utf16Case {
    std::u16string_view a;
    std::u16string_view b;
    bool before;
  };
  const Utf16Case cases[] = {
      {u"\uFFFD", u"\U0001F600", true},
      {u"\U0001F600", u"\uFFFD", false},
      {u"\uE000", u"\U00010000", true},
      {u"\uD7FF", u"\uE000", true},
      {u"\U00010000", u"\U0001F600", true},
      {u"B", u"a", true},
      {u"ab", u"abc", true},
      {u"abc", u"ab", false},
  };
  for (const Utf16Case& c : cases) {
    EXPECT_EQ(name_before<char16_t>(c.a, c.b), c.before);
  }
}

}  // namespace
}  // namespace pelk::commands::search

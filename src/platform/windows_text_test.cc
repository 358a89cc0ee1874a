#include "platform/windows_text.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pelk::platform::windows {
namespace {

// Wide text as UTF-16 units, whatever the width of wchar_t: a literal
// L"\U0001F600" is one unit where wchar_t has 32 bits, not two.
std::wstring units(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

TEST(PlainForm, DropsThePrefixOnlyWhereThePlainPathNamesTheSameFile) {
  struct Case {
    std::wstring_view verbatim;
    std::optional<std::wstring_view> plain;
  };
  const Case cases[] = {
      {L"\\\\?\\C:\\Users\\me\\scoop", L"C:\\Users\\me\\scoop"},
      {L"\\\\?\\z:\\tmp", L"z:\\tmp"},
      {L"\\\\?\\C:\\", L"C:\\"},
      {L"\\\\?\\C:\\apps\\7zip", L"C:\\apps\\7zip"},
      {L"\\\\?\\C:\\apps\\git.portable", L"C:\\apps\\git.portable"},
      {L"\\\\?\\C:\\apps\\CONSOLE", L"C:\\apps\\CONSOLE"},
      {L"\\\\?\\C:\\apps\\COM0x", L"C:\\apps\\COM0x"},
      {L"\\\\?\\C:\\apps\\\u00fcber", L"C:\\apps\\\u00fcber"},
      // Not drive paths.
      {L"\\\\?\\UNC\\server\\share\\scoop", std::nullopt},
      {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\scoop", std::nullopt},
      {L"\\\\.\\C:\\scoop", std::nullopt},
      {L"C:\\scoop", std::nullopt},
      {L"\\\\?\\C:", std::nullopt},
      {L"\\\\?\\1:\\scoop", std::nullopt},
      // Components that plain paths rewrite or take as devices.
      {L"\\\\?\\C:\\scoop.", std::nullopt},
      {L"\\\\?\\C:\\scoop \\apps", std::nullopt},
      {L"\\\\?\\C:\\scoop\\.\\apps", std::nullopt},
      {L"\\\\?\\C:\\scoop\\..\\apps", std::nullopt},
      {L"\\\\?\\C:\\scoop\\\\apps", std::nullopt},
      {L"\\\\?\\C:\\scoop\\", std::nullopt},
      {L"\\\\?\\C:\\apps\\CON", std::nullopt},
      {L"\\\\?\\C:\\apps\\nul.json", std::nullopt},
      {L"\\\\?\\C:\\apps\\Aux .txt", std::nullopt},
      {L"\\\\?\\C:\\apps\\com1", std::nullopt},
      {L"\\\\?\\C:\\apps\\LPT9.log", std::nullopt},
      {L"\\\\?\\C:\\apps\\COM\u00b9", std::nullopt},
      {L"\\\\?\\C:\\apps\\conout$", std::nullopt},
      {L"\\\\?\\C:\\apps\\a<b", std::nullopt},
      {L"\\\\?\\C:\\apps\\a?b", std::nullopt},
      {L"\\\\?\\C:\\apps\\a/b", std::nullopt},
      {L"\\\\?\\C:\\apps\\a:stream", std::nullopt},
      {L"\\\\?\\C:\\apps\\tab\there", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = plain_form(c.verbatim);
    const std::string shown = *to_utf8(c.verbatim, true);
    if (c.plain) {
      ASSERT_TRUE(got.has_value()) << shown;
      EXPECT_EQ(*got, *c.plain) << shown;
    } else {
      EXPECT_FALSE(got.has_value()) << shown;
    }
  }
}

TEST(PlainForm, KeepsThePrefixForPathsOfMaxPathCharactersOrMore) {
  // "C:\" and a component: a plain path holds at most kMaxPath - 1 characters.
  const std::wstring longest = L"C:\\" + std::wstring(kMaxPath - 4, L'a');
  ASSERT_EQ(longest.size(), kMaxPath - 1);
  EXPECT_EQ(plain_form(L"\\\\?\\" + longest), longest);
  EXPECT_FALSE(plain_form(L"\\\\?\\" + longest + L"a"));
}

TEST(VerbatimForm, EveryNameReachesTheFileSystemAsWritten) {
  struct Case {
    std::wstring_view path;
    std::wstring_view verbatim;
  };
  const Case cases[] = {
      // Names that plain paths would rewrite, kept as they are.
      {L"C:\\scoop\\buckets\\main\\bucket\\con.json",
       L"\\\\?\\C:\\scoop\\buckets\\main\\bucket\\con.json"},
      {L"C:\\scoop\\apps\\a.\\current/install.json",
       L"\\\\?\\C:\\scoop\\apps\\a.\\current\\install.json"},
      {L"C:\\scoop\\apps\\b ", L"\\\\?\\C:\\scoop\\apps\\b "},
      {L"C:\\scoop\\apps\\x...", L"\\\\?\\C:\\scoop\\apps\\x..."},
      {L"C:\\scoop\\apps\\...\\nul", L"\\\\?\\C:\\scoop\\apps\\...\\nul"},
      {L"z:\\tmp\\conin$", L"\\\\?\\z:\\tmp\\conin$"},
      // What the program means: either slash separates, "." and ".." are
      // resolved, never above the drive or the share.
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"C:/scoop//apps/", L"\\\\?\\C:\\scoop\\apps\\"},
      {L"C:\\scoop\\.\\apps\\..\\buckets", L"\\\\?\\C:\\scoop\\buckets"},
      {L"C:\\a\\..\\..\\b", L"\\\\?\\C:\\b"},
      {L"C:\\a.\\..", L"\\\\?\\C:\\"},
      {L"\\\\server\\share\\scoop\\con", L"\\\\?\\UNC\\server\\share\\scoop\\con"},
      {L"//server/share/../x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share\\"},
      // Verbatim and device paths already, and paths only the system can
      // complete: unchanged.
      {L"\\\\?\\C:\\scoop\\apps\\a.", L"\\\\?\\C:\\scoop\\apps\\a."},
      {L"\\\\?\\C:\\scoop\\apps/x", L"\\\\?\\C:\\scoop\\apps/x"},
      {L"\\\\.\\CON", L"\\\\.\\CON"},
      {L"//?/C:/x", L"//?/C:/x"},
      {L"\\\\server", L"\\\\server"},
      {L"\\\\server\\", L"\\\\server\\"},
      {L"scoop\\apps", L"scoop\\apps"},
      {L"C:scoop", L"C:scoop"},
      {L"\\scoop", L"\\scoop"},
      {L"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verbatim_form(c.path), c.verbatim) << *to_utf8(c.path, true);
}

TEST(VerbatimForm, HasNoLengthLimit) {
  const std::wstring deep = L"C:\\scoop\\" + std::wstring(300, L'd') + L"\\x.json";
  EXPECT_EQ(verbatim_form(deep), L"\\\\?\\" + deep);
  EXPECT_FALSE(plain_form(verbatim_form(deep)).has_value());
}

TEST(Utf16, LoneSurrogatesAreReplacedOrRejected) {
  const std::wstring pair = units(u"a\U0001F600b");  // a surrogate pair
  EXPECT_EQ(to_utf8(pair, false),
            "a\xF0\x9F\x98\x80"
            "b");
  const std::wstring lone_high = {L'a', wchar_t(0xD83D), L'b'};
  const std::wstring lone_low = {wchar_t(0xDE00), L'x'};
  const std::wstring high_at_end = {L'x', wchar_t(0xD83D)};
  const std::wstring low_then_high = {wchar_t(0xDE00), wchar_t(0xD83D)};
  EXPECT_EQ(to_utf8(lone_high, true),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8(lone_low, true), "\xEF\xBF\xBDx");
  EXPECT_EQ(to_utf8(high_at_end, true), "x\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8(low_then_high, true), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(to_utf8(lone_high, false));
  EXPECT_FALSE(to_utf8(lone_low, false));
  EXPECT_FALSE(to_utf8(high_at_end, false));
  EXPECT_FALSE(to_utf8(low_then_high, false));
  // Every length of UTF-8 sequence, at the edges of its range.
  const std::wstring edges = units(u"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF");
  const std::string edges_utf8 =
      "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf";
  EXPECT_EQ(to_utf8(edges, false), edges_utf8);
  EXPECT_EQ(to_utf16(edges_utf8), edges);

  EXPECT_EQ(to_utf16("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"), units(u"\u00e9t\u00e9 \U0001F600"));
  EXPECT_EQ(to_utf16("a\xFF"
                     "b\xE2\x82"),
            L"a\uFFFDb\uFFFD");
}

// The console is written UTF-16, so the bytes of a character cut by the end
// of one write wait for the next.
TEST(IncompleteTail, KeepsBackOnlyASequenceThatTheEndCuts) {
  struct Case {
    std::string_view bytes;
    std::size_t kept;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"\xC3\xA9", 0},  // complete: two bytes
      {"a\xC3", 1},     // two-byte lead alone
      {"\xE2\x82", 2},  // three-byte sequence, one short
      {"\xE2", 1},
      {"\xE2\x82\xAC", 0},   // complete: three bytes
      {"x\xF0\x9F\x98", 3},  // four-byte sequence, one short
      {"\xF0\x9F", 2},
      {"\xF0", 1},
      {"\xF0\x9F\x98\x80", 0},          // complete: four bytes
      {"\xF0\x9F\x98\x80\xF0\x9F", 2},  // a whole one, then a cut one
      // Not the start of a valid sequence: sent on (the lossy conversion
      // replaces it), never held back.
      {"a\x80", 0},
      {"\x80\x80\x80", 0},
      {"\x80\x80\x80\x80", 0},
      {"\xC0", 0},
      {"\xC1", 0},
      {"\xF5\x80", 0},
      {"\xFF", 0},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char b : c.bytes)
      shown += std::to_string(static_cast<unsigned char>(b)) + " ";
    EXPECT_EQ(incomplete_tail(c.bytes), c.kept) << shown;
  }
}

TEST(ConsolePiece, NeverSplitsASurrogatePair) {
  const std::wstring text = units(u"ab\U0001F600cd");  // a, b, high, low, c, d
  EXPECT_EQ(console_piece(text, 100), text.size());
  EXPECT_EQ(console_piece(text, text.size()), text.size());
  EXPECT_EQ(console_piece(text, 2), 2u);
  EXPECT_EQ(console_piece(text, 3), 2u);  // the high surrogate waits for its low one
  EXPECT_EQ(console_piece(text, 4), 4u);
  const std::wstring high_last = {L'a', wchar_t(0xD83D)};
  EXPECT_EQ(console_piece(high_last, 2), 2u);  // all of the text: nothing follows
}

}  // namespace
}  // namespace pelk::platform::windows

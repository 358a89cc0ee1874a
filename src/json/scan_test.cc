#include "json/scan.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace pelk::json::scan {
namespace {

// A static initialiser that scans, run before every initialiser of default
// priority (the level's choice among them): it scans at kBytes.
struct EarlyScan {
  Level level;
  std::size_t special;
  std::size_t other;
  EarlyScan()
      : level(scan::level()),
        special(find_string_special("a plain run of more than sixteen bytes\"", 0)),
        other(skip_blanks("                  \t\n x", 0)) {}
};
[[gnu::init_priority(101)]] const EarlyScan kEarlyScan;

// Bytes that are none of the special ones but lie next to them in value or
// share their low bits with the high bit set: a wrong mask or a wrong
// comparison takes one of them for a match.
constexpr char kNearSpecial[] = {' ',    '!',    '#',    '[',    ']',   '\x7f',
                                 '\x80', '\xa2', '\xdc', '\xe0', '\xff'};
constexpr char kSpecial[] = {'"', '\\', '\x00', '\x01', '\x0a', '\x1f'};
// Blanks, and bytes a wrong comparison would take for one.
constexpr char kBlanks[] = {' ', '\n', '\t', '\r'};
constexpr char kNearBlank[] = {'\x00', '\x0b', '\x0c', '\x1f', '!', '\xa0', '\x8a'};

// Every block size the levels use is crossed: runs of every length up to
// 79 from several starting offsets, followed by tails that leave 0 to 40
// bytes after the byte sought.
constexpr std::size_t kTails[] = {0, 1, 7, 8, 15, 16, 31, 40};
constexpr std::size_t kStarts[] = {0, 1, 5, 17};

TEST(Scan, EveryLevelFindsTheStringsSpecialBytesAtEveryOffset) {
  for (const Level level : available_levels()) {
    SCOPED_TRACE(name(level));
    for (const std::size_t start : kStarts) {
      for (std::size_t length = 0; length < 80; ++length) {
        for (const std::size_t tail : kTails) {
          std::string text(start, '"');  // before the start: not looked at
          for (std::size_t k = 0; k < length; ++k) {
            text += kNearSpecial[(k + length) % sizeof kNearSpecial];
          }
          const std::size_t at = text.size();
          // Without the byte sought: nothing is found.
          const std::string none = text + std::string(tail, 'a');
          ASSERT_EQ(find_string_special(level, none, start), none.size())
              << "start " << start << ", length " << length << ", tail " << tail;
          for (const char special : kSpecial) {
            // The first of two matches is the one found.
            std::string with = text;
            with += special;
            for (std::size_t k = 0; k < tail; ++k)
              with += k % 2 ? '"' : kNearSpecial[k % 4];
            ASSERT_EQ(find_string_special(level, with, start), at)
                << "start " << start << ", length " << length << ", tail " << tail << ", byte "
                << static_cast<int>(special);
            // The reader's scan, which looks at its first block in line.
            if (level == scan::level()) {
              ASSERT_EQ(find_string_special(with, start), at);
            }
          }
        }
      }
    }
  }
}

TEST(Scan, EveryLevelSkipsBlankRunsOfEveryLength) {
  for (const Level level : available_levels()) {
    SCOPED_TRACE(name(level));
    for (const std::size_t start : kStarts) {
      for (std::size_t length = 0; length < 80; ++length) {
        for (const std::size_t tail : kTails) {
          std::string text(start, 'x');  // before the start: not looked at
          for (std::size_t k = 0; k < length; ++k)
            text += kBlanks[(k * 3 + length) % 4];
          const std::size_t at = text.size();
          ASSERT_EQ(skip_blanks(level, text, start), at)
              << "start " << start << ", length " << length;
          for (const char other : kNearBlank) {
            std::string with = text;
            with += other;
            with.append(tail, ' ');
            ASSERT_EQ(skip_blanks(level, with, start), at)
                << "start " << start << ", length " << length << ", tail " << tail << ", byte "
                << static_cast<int>(other);
            if (level == scan::level()) {
              ASSERT_EQ(skip_blanks(with, start), at);
            }
          }
        }
      }
    }
  }
}

TEST(Scan, AScanBeforeStartUpsChoiceIsMadeAtTheByteLevel) {
  EXPECT_EQ(kEarlyScan.level, Level::kBytes);
  EXPECT_EQ(kEarlyScan.special, 38u);
  EXPECT_EQ(kEarlyScan.other, 21u);
}

TEST(Scan, TheReadersLevelIsAvailableAndHonoursTheBuildsCap) {
  const auto levels = available_levels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), Level::kBytes);
  EXPECT_TRUE(std::ranges::is_sorted(levels));
  EXPECT_NE(std::ranges::find(levels, level()), levels.end()) << name(level());
  // The level the build asked for (CMake's PELK_SCAN_LEVEL), where this
  // processor has it: the suite of a capped build must run at that level.
  const std::string_view wanted = PELK_SCAN_LEVEL;
  if (wanted == "best") {
    EXPECT_EQ(level(), levels.back()) << name(level());
  } else {
    const auto it = std::ranges::find_if(levels, [&](Level l) { return name(l) == wanted; });
    ASSERT_NE(it, levels.end()) << wanted << " is not available here";
    EXPECT_EQ(level(), *it) << name(level());
  }
  // The reader's kernels are those of its level.
  const std::string text = "  \t\nabc\\def\"";
  EXPECT_EQ(skip_blanks(text, 0), skip_blanks(level(), text, 0));
  EXPECT_EQ(find_string_special(text, 4), find_string_special(level(), text, 4));
}

#if defined(__x86_64__) && defined(__GNUC__)
TEST(Scan, AvxTwoIsAvailableExactlyWhereTheCompilersOwnCheckFindsIt) {
  __builtin_cpu_init();
  const bool has_avx2 = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0;
  EXPECT_EQ(std::ranges::find(available_levels(), Level::kAvx2) != available_levels().end(),
            has_avx2);
}
#endif

}  // namespace
}  // namespace pelk::json::scan

// json::scan: the byte-scanning kernels of the reader, level by level.
//
// Two scans take most of the reader's time: finding where a string's plain
// run ends (at '"', '\\' or a control byte below 0x20) and skipping blanks
// (' ', '\n', '\t', '\r'). Each exists at several levels:
//  - kAvx2: 32 bytes at a time (x86-64 processors with AVX2, BMI1 and
//    PCLMULQDQ);
//  - kSse2: 16 bytes at a time (every x86-64 processor);
//  - kSwar: 8 bytes at a time in a 64-bit word, on any little-endian
//    processor;
//  - kBytes: one byte at a time, anywhere.
// A level's kernel takes the bytes its blocks leave at the end of the text
// with the levels below it. Blank runs are short (the indentation of one
// line), so they have two kernels: the 16-byte one serves kSse2 and kAvx2,
// the byte loop kSwar and kBytes.
//
// The reader uses level(), chosen once at start-up: the best level this
// processor runs (platform/cpu_features.h), capped by the build (CMake's
// PELK_SCAN_LEVEL), and only a level whose kernels give the byte loop's
// answers on a known text (a level that fails this is passed over for the
// next one down). Until that choice, made by this file's static
// initialisation, the reader scans at kBytes, so a scan made by another
// static initialiser before it is still correct. The kernels with an
// explicit level are there so that tests can run every level.
//
// Pure functions over a caller's buffer; thread-safe.
#pragma once

#include <bit>
#include <cstddef>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelk::json::scan {

// The value of the hexadecimal digit `c` (either case), or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Ordered: a higher level does more bytes per step.
enum class Level { kBytes = 0, kSwar, kSse2, kAvx2 };

// "bytes", "swar", "sse2" or "avx2" (the values of PELK_SCAN_LEVEL).
std::string_view name(Level level);

// The levels this build has and this processor runs, lowest first; kBytes
// is always among them. The cap of PELK_SCAN_LEVEL does not apply here.
std::span<const Level> available_levels();

// Offset of the first byte at or after `i` that is '"', '\\' or below 0x20,
// or text.size() when there is none. `level` must be available.
std::size_t find_string_special(Level level, std::string_view text, std::size_t i);

// Offset of the first byte at or after `i` that is not a blank, or
// text.size() when there is none. `level` must be available.
std::size_t skip_blanks(Level level, std::string_view text, std::size_t i);

namespace detail {
using Kernel = std::size_t (*)(const char* data, std::size_t size, std::size_t i);
// The reader's level and its kernels: those of kBytes from constant
// initialisation on, those of the chosen level after start-up's choice.
struct Kernels {
  Level level;
  Kernel find_string_special;
  Kernel skip_blanks;
};
extern constinit Kernels current;

#if defined(__SSE2__)
// Per byte of the 16 at `p`, one bit (lowest for the first byte): set for
// '"', '\\' and bytes below 0x20.
[[gnu::always_inline]] inline unsigned special_mask_sse2(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                     _mm_setzero_si128()));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
// The same for the bytes that are not blanks.
[[gnu::always_inline]] inline unsigned other_mask_sse2(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i blank = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
  return ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
}
#endif
}  // namespace detail

// The level the reader uses (see above).
inline Level level() {
  return detail::current.level;
}

// The same at level(). Most strings and blank runs are short (a key, a gap
// of ": " or the indentation of one line), so at the 16-byte levels the first
// block is looked at here, in line, and only a longer run costs the call
// through a pointer.
[[gnu::always_inline]] inline std::size_t find_string_special(std::string_view text,
                                                              std::size_t i) {
#if defined(__SSE2__)
  if (level() >= Level::kSse2 && text.size() - i >= 16) {
    if (const unsigned mask = detail::special_mask_sse2(text.data() + i); mask != 0)
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 16;
  }
#endif
  return detail::current.find_string_special(text.data(), text.size(), i);
}
[[gnu::always_inline]] inline std::size_t skip_blanks(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  if (level() >= Level::kSse2 && text.size() - i >= 16) {
    if (const unsigned other = detail::other_mask_sse2(text.data() + i); other != 0)
      return i + static_cast<std::size_t>(std::countr_zero(other));
    i += 16;
  }
#endif
  return detail::current.skip_blanks(text.data(), text.size(), i);
}

}  // namespace pelk::json::scan

#include "json/scan.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define PELK_SCAN_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PELK_SCAN_AVX2 1
#endif

#include "platform/cpu_features.h"
#include "util/check.h"

// The best level the build allows (CMake's PELK_SCAN_LEVEL): the value of
// a Level.
#ifndef PELK_SCAN_LEVEL_CAP
#define PELK_SCAN_LEVEL_CAP 3
#endif

namespace pelk::json::scan {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

std::size_t special_bytes(const char* data, std::size_t size, std::size_t i) {
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '"' || c == '\\' || c < 0x20)
      return i;
  }
  return size;
}

// Per byte, the high bit of the word computations marks a match, and the
// lowest marked byte is always a true match (borrows only run towards
// higher bytes, which on a little-endian processor lie later in the text).
[[gnu::always_inline]] inline std::size_t special_swar(const char* data, std::size_t size,
                                                       std::size_t i) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      const std::uint64_t quote = word ^ (kOnes * '"');
      const std::uint64_t backslash = word ^ (kOnes * '\\');
      const std::uint64_t marks = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                   ((word - kOnes * 0x20) & ~word)) &
                                  kHighs;
      if (marks != 0)
        return i + static_cast<std::size_t>(std::countr_zero(marks) / 8);
      i += 8;
    }
  }
  return special_bytes(data, size, i);
}

std::size_t special_swar_kernel(const char* data, std::size_t size, std::size_t i) {
  return special_swar(data, size, i);
}

std::size_t blanks_bytes(const char* data, std::size_t size, std::size_t i) {
  while (i < size && is_blank(data[i]))
    ++i;
  return i;
}

#if defined(PELK_SCAN_SSE2)
[[gnu::always_inline]] inline std::size_t special_sse2(const char* data, std::size_t size,
                                                       std::size_t i) {
  while (i + 16 <= size) {
    if (const unsigned mask = detail::special_mask_sse2(data + i); mask != 0)
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 16;
  }
  return special_swar(data, size, i);
}

std::size_t special_sse2_kernel(const char* data, std::size_t size, std::size_t i) {
  return special_sse2(data, size, i);
}

std::size_t blanks_sse2(const char* data, std::size_t size, std::size_t i) {
  // Most gaps are short ("": " or ",\n"); long ones are indentation.
  for (int k = 0; k < 2; ++k) {
    if (i == size || !is_blank(data[i]))
      return i;
    ++i;
  }
  while (i + 16 <= size) {
    if (const unsigned other = detail::other_mask_sse2(data + i); other != 0)
      return i + static_cast<std::size_t>(std::countr_zero(other));
    i += 16;
  }
  return blanks_bytes(data, size, i);
}
#endif

#if defined(PELK_SCAN_AVX2)
// Most strings end within the first block of 32, so the loop that looks for
// the end is seldom left at a guess.
[[gnu::target("avx2")]] std::size_t special_avx2_kernel(const char* data, std::size_t size,
                                                        std::size_t i) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i high_bits = _mm256_set1_epi8(static_cast<char>(0xE0));
  const __m256i zero = _mm256_setzero_si256();
  while (i + 32 <= size) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i special = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
        _mm256_cmpeq_epi8(_mm256_and_si256(v, high_bits), zero));
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(special));
    if (mask != 0)
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 32;
  }
  return special_sse2(data, size, i);
}

#endif

detail::Kernels kernels_of(Level level) {
  switch (level) {
    case Level::kBytes:
      return {level, special_bytes, blanks_bytes};
    case Level::kSwar:
      return {level, special_swar_kernel, blanks_bytes};
#if defined(PELK_SCAN_SSE2)
    case Level::kSse2:
      return {level, special_sse2_kernel, blanks_sse2};
#endif
#if defined(PELK_SCAN_AVX2)
    case Level::kAvx2:
      return {level, special_avx2_kernel, blanks_sse2};
#endif
    default:
      break;
  }
  PELK_UNREACHABLE();
}

struct Levels {
  std::array<Level, 4> list{};
  std::size_t count = 0;
};

Levels find_levels() {
  Levels levels;
  levels.list[levels.count++] = Level::kBytes;
  levels.list[levels.count++] = Level::kSwar;
#if defined(PELK_SCAN_SSE2)
  levels.list[levels.count++] = Level::kSse2;
#endif
#if defined(PELK_SCAN_AVX2)
  if (platform::processor_runs_avx2())
    levels.list[levels.count++] = Level::kAvx2;
#endif
  return levels;
}

const Levels kAvailable = find_levels();

// True when the kernels of `level` give the known answers on an 80-byte
// text: a match in the second block of 32 and one in the last 16 bytes
// (for each kind of special byte), a run of blanks across blocks, and none.
// A few scans of 80 bytes, once per process.
bool gives_known_answers(Level level) {
  const detail::Kernels kernels = kernels_of(level);
  char text[80];
  std::memset(text, 'a', sizeof text);
  if (kernels.find_string_special(text, sizeof text, 0) != sizeof text)
    return false;
  for (const char special : {'"', '\\', '\x1f'}) {
    for (const std::size_t at : {std::size_t{70}, std::size_t{40}}) {
      text[at] = special;
      if (kernels.find_string_special(text, sizeof text, 1) != at)
        return false;
    }
    text[40] = text[70] = 'a';
  }
  std::memset(text, ' ', sizeof text);
  text[2] = '\n';
  text[21] = '\t';
  text[66] = '\r';
  if (kernels.skip_blanks(text, sizeof text, 0) != sizeof text)
    return false;
  text[67] = '}';
  return kernels.skip_blanks(text, sizeof text, 1) == 67;
}

Level choose_level() {
  for (std::size_t k = kAvailable.count; k-- > 0;) {
    const Level level = kAvailable.list[k];
    if (static_cast<int>(level) > PELK_SCAN_LEVEL_CAP)
      continue;
    if (level == Level::kBytes || gives_known_answers(level))
      return level;
  }
  return Level::kBytes;
}

bool is_available(Level level) {
  for (std::size_t k = 0; k < kAvailable.count; ++k) {
    if (kAvailable.list[k] == level)
      return true;
  }
  return false;
}

}  // namespace

std::string_view name(Level level) {
  switch (level) {
    case Level::kBytes:
      return "bytes";
    case Level::kSwar:
      return "swar";
    case Level::kSse2:
      return "sse2";
    case Level::kAvx2:
      return "avx2";
  }
  PELK_UNREACHABLE();
}

std::span<const Level> available_levels() {
  return std::span<const Level>(kAvailable.list.data(), kAvailable.count);
}

namespace detail {
constinit Kernels current{Level::kBytes, special_bytes, blanks_bytes};
}  // namespace detail

namespace {
// Start-up's choice (see scan.h).
[[maybe_unused]] const bool kChosen = [] {
  detail::current = kernels_of(choose_level());
  return true;
}();
}  // namespace

std::size_t find_string_special(Level level, std::string_view text, std::size_t i) {
  PELK_CHECK(is_available(level));
  return kernels_of(level).find_string_special(text.data(), text.size(), i);
}

std::size_t skip_blanks(Level level, std::string_view text, std::size_t i) {
  PELK_CHECK(is_available(level));
  return kernels_of(level).skip_blanks(text.data(), text.size(), i);
}

}  // namespace pelk::json::scan

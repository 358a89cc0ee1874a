#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace pelk::util {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
// Sixteen bytes as two words.
using Words16 = std::uint64_t __attribute__((vector_size(16)));

// Length of the well-formed sequence starting at s[i], or 0 when the bytes
// there are ill-formed. `bad` receives the length of the maximal ill-formed
// prefix (at least 1) in that case.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  bad = 1;
  if (b0 < 0x80)
    return 1;
  std::size_t need;
  // The lead byte narrows the range of the second byte only: E0 and F0 raise the lower bound to
  // exclude overlongs, ED lowers the upper one to exclude surrogates, and F4 lowers it to stay
  // within U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const std::uint8_t l = k == 1 ? lo : 0x80;
    const std::uint8_t h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted, so it is judged again as a possible start: E2 82 78
      // gives 2, and 78 survives.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

void append_utf8(std::string& out, char32_t code_point) {
  const char32_t c = code_point;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

char32_t next_code_point(std::string_view valid, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(valid[i]);
  std::size_t extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
  if (i + extra >= valid.size())
    extra = valid.size() - i - 1;  // cut short by the end
  // The shifted mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
  // continuation bytes.
  char32_t c = extra == 0 ? b0 : static_cast<char32_t>(b0 & (0x3F >> extra));
  for (std::size_t k = 1; k <= extra; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
  }
  i += extra + 1;
  return c;
}

namespace {

// The bytes from `p` ORed together in one word: `n` of them, 4 to 16, read
// as two words (of four bytes below eight) that overlap where they must.
std::uint64_t or_of_short(const char* p, std::size_t n) {
  if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + n - 8, sizeof b);
    return a | b;
  }
  std::uint32_t a, b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + n - 4, sizeof b);
  return a | b;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  // Names and other short texts: ASCII is told by one test.
  if (n >= 4 && n <= 16 && (or_of_short(bytes.data(), n) & kHighBits) == 0)
    return true;
  while (i < n) {
    // ASCII fast path: 64 bytes a step (in the compiler's generic vectors,
    // which every processor's vector registers take) while they last, then
    // eight.
    while (i + 64 <= n) {
      Words16 a, b, c, d;
      std::memcpy(&a, bytes.data() + i, sizeof a);
      std::memcpy(&b, bytes.data() + i + 16, sizeof b);
      std::memcpy(&c, bytes.data() + i + 32, sizeof c);
      std::memcpy(&d, bytes.data() + i + 48, sizeof d);
      const Words16 any = (a | b) | (c | d);
      if (((any[0] | any[1]) & kHighBits) != 0)
        break;
      i += 64;
    }
    while (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, bytes.data() + i, 8);
      if (chunk & kHighBits)
        break;
      i += 8;
    }
    if (i >= n)
      break;
    // The few bytes left at the end: ASCII, by the word that ends the text?
    if (n - i < 8 && n >= 8 && (or_of_short(bytes.data() + n - 8, 8) & kHighBits) == 0)
      break;
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad;
    const std::size_t len = sequence_length(bytes, i, bad);
    if (len == 0)
      return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad;
    const std::size_t len = sequence_length(bytes, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // `bad` is at least 1, so the loop advances even on ill-formed input.
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace pelk::util

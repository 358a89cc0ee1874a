#include "json/index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PELK_INDEX_AVX2 1
#endif

#include "util/check.h"

namespace pelk::json {
namespace {

// One block of 64 bytes, one bit per byte (the lowest for the first byte).
struct Masks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t control = 0;     // below 0x20
  std::uint64_t blank = 0;       // ' ', '\t', '\n', '\r'
  std::uint64_t structural = 0;  // { } [ ] : ,
};

constexpr unsigned char kQuote = 1, kBackslash = 2, kControl = 4, kBlank = 8, kStructural = 16;
constexpr auto kClassOf = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 0x20; ++c)
    classes[static_cast<std::size_t>(c)] = kControl;
  classes['"'] = kQuote;
  classes['\\'] = kBackslash;
  for (const char c : {' ', '\t', '\n', '\r'})
    classes[static_cast<unsigned char>(c)] |= kBlank;
  for (const char c : {'{', '}', '[', ']', ':', ','})
    classes[static_cast<unsigned char>(c)] = kStructural;
  return classes;
}();

Masks classify_bytes(const char* p) {
  Masks m;
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned char c = kClassOf[static_cast<unsigned char>(p[i])];
    const std::uint64_t bit = std::uint64_t{1} << i;
    m.quote |= (c & kQuote) ? bit : 0;
    m.backslash |= (c & kBackslash) ? bit : 0;
    m.control |= (c & kControl) ? bit : 0;
    m.blank |= (c & kBlank) ? bit : 0;
    m.structural |= (c & kStructural) ? bit : 0;
  }
  return m;
}

// Eight bytes in a word: the high bit of each byte that equals `c`, exactly
// (no borrow runs between bytes).
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
[[gnu::always_inline]] inline std::uint64_t equal_bytes(std::uint64_t word, unsigned char c) {
  const std::uint64_t t = word ^ (kOnes * c);
  return ~(((t & kLow7) + kLow7) | t | kLow7);
}
// The high bits of the eight bytes gathered into the low eight bits.
[[gnu::always_inline]] inline std::uint64_t gather(std::uint64_t highs) {
  return ((highs >> 7) * 0x0102040810204080ULL) >> 56;
}

Masks classify_swar(const char* p) {
  Masks m;
  for (unsigned k = 0; k < 8; ++k) {
    std::uint64_t w;
    std::memcpy(&w, p + 8 * k, sizeof w);
    const unsigned shift = 8 * k;
    const std::uint64_t folded = w | (kOnes * 0x20);
    m.quote |= gather(equal_bytes(w, '"')) << shift;
    m.backslash |= gather(equal_bytes(w, '\\')) << shift;
    m.control |= gather(~(((w & kLow7) + kOnes * 0x60) | w) & kHigh) << shift;
    m.blank |= gather(equal_bytes(w, ' ') | equal_bytes(w, '\t') | equal_bytes(w, '\n') |
                      equal_bytes(w, '\r'))
               << shift;
    // '{' and '[' are alike but for the bit 0x20, and so are '}' and ']'.
    m.structural |= gather(equal_bytes(folded, '{') | equal_bytes(folded, '}') |
                           equal_bytes(w, ':') | equal_bytes(w, ','))
                    << shift;
  }
  return m;
}

#if defined(__SSE2__)
Masks classify_sse2(const char* p) {
  Masks m;
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const auto bits = [](__m128i x) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x)));
    };
    const unsigned shift = 16 * k;
    m.quote |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))) << shift;
    m.backslash |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))) << shift;
    m.control |= bits(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                                     _mm_setzero_si128()))
                 << shift;
    m.blank |= bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                              _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                              _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))))
               << shift;
    m.structural |= bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                                   _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8(',')))))
                    << shift;
  }
  return m;
}
#endif

// True when the byte at `at` (after a backslash) makes an escape the reader
// takes without a second look: one of "\/bfnrt, or u with four hex digits
// that are no surrogate.
bool plain_escape(std::string_view text, std::size_t at) {
  if (at >= text.size())
    return false;
  switch (text[at]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  if (text.size() - at < 5)
    return false;
  unsigned unit = 0;
  for (std::size_t k = 1; k <= 4; ++k) {
    const int d = scan::hex_value(text[at + k]);
    if (d < 0)
      return false;
    unit = unit << 4 | static_cast<unsigned>(d);
  }
  return unit < 0xD800 || unit > 0xDFFF;
}

// Each bit the XOR of itself and all below it.
[[gnu::always_inline]] inline std::uint64_t shift_prefix_xor(std::uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

// The state carried from block to block, and the work on one block's masks
// that every level shares.
struct Blocks {
  std::string_view text;
  std::uint32_t* out;
  std::size_t count = 0;
  std::uint64_t escaped_next = 0;  // the next block's first byte is escaped
  std::uint64_t in_string = 0;     // all ones when a string runs on into the next block
  std::uint64_t run_next = 0;      // the block ended inside a run of other bytes

  // Takes the block whose first byte is text[base]; false when the text is
  // surely not well-formed or left to the reader.
  [[gnu::always_inline]] bool block(const Masks& m, std::size_t base) {
    std::uint64_t quotes;
    return escapes(m, base, quotes) && rest(m, base, quotes, shift_prefix_xor(quotes));
  }

  // The first half of block: its escapes checked, and its quotes that are
  // not escaped given in `quotes`. The second half takes the prefix XOR of
  // these quotes, which a level may make with an instruction of its own.
  [[gnu::always_inline]] bool escapes(const Masks& m, std::size_t base, std::uint64_t& quotes) {
    // Most blocks hold no backslash.
    if ((m.backslash | escaped_next) == 0) {
      quotes = m.quote;
      return true;
    }
    // Every backslash that is not escaped itself escapes the byte after it:
    // in each run of backslashes, those at an even distance from its start.
    // The runs are told apart by the parity of their start's position, with
    // one addition carrying each run's start to its end.
    constexpr std::uint64_t kEven = 0x5555555555555555ULL;
    const std::uint64_t backslashes = m.backslash & ~escaped_next;
    const std::uint64_t follows = backslashes << 1 | escaped_next;
    const std::uint64_t odd_starts = backslashes & ~kEven & ~follows;
    std::uint64_t even_runs;
    escaped_next = __builtin_add_overflow(odd_starts, backslashes, &even_runs) ? 1 : 0;
    const std::uint64_t escaped = (kEven ^ (even_runs << 1)) & follows;
    // Escapes of '"' and '\\' are the common ones; the others are checked
    // one by one, out of line. (Escapes outside strings fail below.)
    if (const std::uint64_t others = escaped & ~(m.quote | m.backslash);
        others != 0 && !plain_escapes(text, base, others))
      return false;
    quotes = m.quote & ~escaped;
    return true;
  }

  // True when every escape at the bits of `at` (of the block at text[base])
  // is one plain_escape takes.
  [[gnu::noinline]] static bool plain_escapes(std::string_view text, std::size_t base,
                                              std::uint64_t at) {
    for (; at != 0; at &= at - 1) {
      if (!plain_escape(text, base + static_cast<std::size_t>(std::countr_zero(at))))
        return false;
    }
    return true;
  }

  [[gnu::always_inline]] bool rest(const Masks& m, std::size_t base, std::uint64_t quotes,
                                   std::uint64_t prefix_xor) {
    // Inside a string, its opening quote included and its closing one not.
    const std::uint64_t inside = prefix_xor ^ in_string;
    in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    // No control byte in a string, nor outside one but the blanks.
    if ((m.control & (inside | ~m.blank)) != 0)
      return false;
    const std::uint64_t outside = ~inside;
    // Runs of other bytes outside strings: literals and numbers (and bytes
    // that start no value, which the walk refuses).
    const std::uint64_t other = ~(m.blank | m.structural | m.quote) & outside;
    const std::uint64_t run_starts = other & ~(other << 1 | run_next);
    run_next = other >> 63;
    std::uint64_t tokens = (m.structural & outside) | (quotes & inside) | run_starts;
    // Eight offsets are written whatever the count (the room has slack),
    // so that the count decides one branch in most blocks, not one a token.
    // (The empty asm keeps the compiler from branching again on the bits
    // left, which it would know when they run out.)
    const auto at = static_cast<std::uint32_t>(base);
    std::uint32_t* o = out + count;
    const int n = std::popcount(tokens);
    count += static_cast<std::size_t>(n);
    for (int k = 0; k < 8; ++k) {
      o[k] = at + static_cast<std::uint32_t>(std::countr_zero(tokens));
      tokens &= tokens - 1;
      __asm__("" : "+r"(tokens));
    }
    for (int k = 8; k < n; ++k) {
      o[k] = at + static_cast<std::uint32_t>(std::countr_zero(tokens));
      tokens &= tokens - 1;
    }
    return true;
  }

  // The last block, short of 64 bytes, copied into `padded` with blanks
  // after the text's end; false when there is none.
  bool pad_tail(std::size_t base, char (&padded)[64]) const {
    if (base >= text.size())
      return false;
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, text.data() + base, text.size() - base);
    return true;
  }
};

// The 64 bytes at `p` ORed together in one word: its high bits are clear
// when every byte is ASCII.
[[gnu::always_inline]] inline std::uint64_t or_of_words(const char* p) {
  std::uint64_t w[8];
  std::memcpy(w, p, sizeof w);
  return ((w[0] | w[1]) | (w[2] | w[3])) | ((w[4] | w[5]) | (w[6] | w[7]));
}

template <Masks (*kClassify)(const char*)>
std::size_t index_at(std::string_view text, std::uint32_t* out, bool& ascii) {
  Blocks blocks{text, out};
  std::uint64_t bytes = 0;
  std::size_t base = 0;
  for (; base + 64 <= text.size(); base += 64) {
    bytes |= or_of_words(text.data() + base);
    if (!blocks.block(kClassify(text.data() + base), base))
      return 0;
  }
  char padded[64];
  if (blocks.pad_tail(base, padded)) {
    bytes |= or_of_words(padded);
    if (!blocks.block(kClassify(padded), base))
      return 0;
  }
  ascii = (bytes & kHigh) == 0;
  return blocks.in_string == 0 ? blocks.count : 0;
}

#if defined(PELK_INDEX_AVX2)
// The prefix XOR as one carry-less multiplication by all ones.
[[gnu::target("pclmul"), gnu::always_inline]] inline std::uint64_t clmul_prefix_xor(
    std::uint64_t bits) {
  const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)),
                                               _mm_set1_epi8(static_cast<char>(0xFF)), 0);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

// The AVX2 level takes four masks of a block, not five: the quotes, the
// control bytes, the structural bytes, and what is no part of a run
// (blanks, structural bytes, quotes); the backslashes only in a block that
// holds one. Control bytes that are no blanks are refused anywhere, so
// they are gathered in a vector and looked at once, at the end, as are
// those found in strings.
struct Avx2Blocks {
  Blocks blocks;  // the text, the strings and the escapes
  std::uint64_t controls_in_strings = 0;
  std::uint32_t* out;
};

// The high bits of the bytes of `lo` and then `hi`.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t bits(__m256i lo, __m256i hi) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

// `base` plus the offset of the lowest bit of `bits` (64 when there is
// none), in instructions of their own: the compiler would otherwise clear
// the output before the count (needless on processors of this level) and
// gather a block's offsets into vectors.
[[gnu::target("bmi"), gnu::always_inline]] inline std::uint32_t lowest_at(std::uint64_t bits,
                                                                          std::uint64_t base) {
  std::uint64_t at;
  __asm__("tzcnt %1, %0\n\tadd %2, %0" : "=&r"(at) : "r"(bits), "r"(base) : "cc");
  return static_cast<std::uint32_t>(at);
}

// The block whose first byte is text[base], its 64 bytes loaded from `p`;
// or, with `cut` > 0, the last block of the text, short of 64 bytes by
// `cut`, loaded from the 64 bytes that end the text (`p` is `cut` bytes
// before its first byte): its masks are shifted down by `cut`, and the bytes
// past the text's end taken as blanks. (The bytes loaded before the block are
// the text's own, so the OR of the bytes and the stray control bytes may take
// them again.)
[[gnu::target("avx2,bmi,pclmul"), gnu::always_inline]] inline bool block_avx2(
    Avx2Blocks& a, const char* p, std::size_t base, __m256i& bytes, __m256i& stray,
    unsigned cut = 0) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  bytes = _mm256_or_si256(bytes, _mm256_or_si256(v0, v1));
  // The blanks and the structural bytes by their low four bits (a byte with
  // the high bit set looks up 0): a table entry that is no byte of its own low
  // bits never matches. The structural bytes are looked up with the bit 0x20
  // set, which makes '[' and ']' of '{' and '}' and leaves ':' and ',' as they
  // are; it also makes the control bytes 0x1A and 0x0C look structural, which
  // the block refuses outside strings (as every control byte but the blanks).
  const __m256i blanks =
      _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0, ' ', 0, 0, 0, 0,
                       0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0);
  const __m256i structurals =
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '{', ',', '}', 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, ':', '{', ',', '}', 0, 0);
  const __m256i q0 = _mm256_cmpeq_epi8(v0, _mm256_set1_epi8('"'));
  const __m256i q1 = _mm256_cmpeq_epi8(v1, _mm256_set1_epi8('"'));
  const __m256i b0 = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(blanks, v0), v0);
  const __m256i b1 = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(blanks, v1), v1);
  const __m256i f0 = _mm256_or_si256(v0, _mm256_set1_epi8(0x20));
  const __m256i f1 = _mm256_or_si256(v1, _mm256_set1_epi8(0x20));
  const __m256i s0 = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(structurals, f0), f0);
  const __m256i s1 = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(structurals, f1), f1);
  const __m256i c0 = _mm256_cmpeq_epi8(_mm256_min_epu8(v0, _mm256_set1_epi8(0x1F)), v0);
  const __m256i c1 = _mm256_cmpeq_epi8(_mm256_min_epu8(v1, _mm256_set1_epi8(0x1F)), v1);
  const __m256i e0 = _mm256_cmpeq_epi8(v0, _mm256_set1_epi8('\\'));
  const __m256i e1 = _mm256_cmpeq_epi8(v1, _mm256_set1_epi8('\\'));
  stray = _mm256_or_si256(
      stray, _mm256_or_si256(_mm256_andnot_si256(b0, c0), _mm256_andnot_si256(b1, c1)));
  const __m256i e = _mm256_or_si256(e0, e1);
  const bool escapes = !_mm256_testz_si256(e, e);
  Masks m;
  m.quote = bits(q0, q1) >> cut;
  m.backslash = escapes ? bits(e0, e1) >> cut : 0;
  const std::uint64_t controls = bits(c0, c1) >> cut;
  const std::uint64_t structural = bits(s0, s1) >> cut;
  std::uint64_t apart = bits(_mm256_or_si256(_mm256_or_si256(b0, s0), q0),
                             _mm256_or_si256(_mm256_or_si256(b1, s1), q1));
  if (cut != 0)
    apart = apart >> cut | ~std::uint64_t{0} << (64 - cut);
  Blocks& blocks = a.blocks;
  std::uint64_t quotes;
  if (!blocks.escapes(m, base, quotes))
    return false;
  // As Blocks::rest, with these masks.
  const std::uint64_t inside = clmul_prefix_xor(quotes) ^ blocks.in_string;
  blocks.in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
  a.controls_in_strings |= controls & inside;
  const std::uint64_t other = ~(apart | inside);
  const std::uint64_t run_starts = other & ~(other << 1 | blocks.run_next);
  blocks.run_next = other >> 63;
  std::uint64_t tokens = (structural & ~inside) | (quotes & inside) | run_starts;
  std::uint32_t* o = a.out;
  const int n = std::popcount(tokens);
  a.out += n;
  for (int k = 0; k < 8; ++k) {
    o[k] = lowest_at(tokens, base);
    tokens &= tokens - 1;
  }
  for (int k = 8; k < n; ++k) {
    o[k] = lowest_at(tokens, base);
    tokens &= tokens - 1;
  }
  return true;
}

// With BMI1's TZCNT, which counts the zeros of 0 without a branch, and
// PCLMULQDQ's carry-less multiplication.
[[gnu::target("avx2,bmi,pclmul")]] std::size_t index_avx2(std::string_view text, std::uint32_t* out,
                                                          bool& ascii) {
  Avx2Blocks a{Blocks{text, out}, 0, out};
  __m256i bytes = _mm256_setzero_si256();  // the OR of every byte, for their high bits
  __m256i stray = _mm256_setzero_si256();  // control bytes that are no blanks
  std::size_t base = 0;
  for (; base + 64 <= text.size(); base += 64) {
    if (!block_avx2(a, text.data() + base, base, bytes, stray))
      return 0;
  }
  if (base < text.size()) {
    // The last, short block: from the bytes that end the text where it has
    // 64, so that nothing is copied; else from a copy padded with blanks.
    const auto cut = static_cast<unsigned>(base + 64 - text.size());
    if (text.size() >= 64) {
      if (!block_avx2(a, text.data() + text.size() - 64, base, bytes, stray, cut))
        return 0;
    } else {
      char padded[64];
      a.blocks.pad_tail(base, padded);
      if (!block_avx2(a, padded, base, bytes, stray))
        return 0;
    }
  }
  ascii = _mm256_movemask_epi8(bytes) == 0;
  if (a.blocks.in_string != 0 || a.controls_in_strings != 0 || !_mm256_testz_si256(stray, stray))
    return 0;
  return static_cast<std::size_t>(a.out - out);
}
#endif

// The tokens of `text` written to `out` (room for text.size() + 72), or 0
// when the text fails. A text of no tokens fails too: it holds no value.
// `ascii` tells whether every byte was ASCII (when the text did not fail).
std::size_t index_text(scan::Level level, std::string_view text, std::uint32_t* out, bool& ascii) {
  switch (level) {
    case scan::Level::kBytes:
      return index_at<classify_bytes>(text, out, ascii);
    case scan::Level::kSwar:
      return index_at<classify_swar>(text, out, ascii);
#if defined(__SSE2__)
    case scan::Level::kSse2:
      return index_at<classify_sse2>(text, out, ascii);
#endif
#if defined(PELK_INDEX_AVX2)
    case scan::Level::kAvx2:
      return index_avx2(text, out, ascii);
#endif
    default:
      break;
  }
  PELK_UNREACHABLE();
}

}  // namespace

bool Index::build(std::string_view text) {
  return build(scan::level(), text);
}

bool Index::build(scan::Level level, std::string_view text) {
  count_ = 0;
  ascii_ = false;
  if (text.size() > kMaxText)
    return false;
  const std::size_t room = text.size() + 72;
  if (capacity_ < room) {
    tokens_.reset(new std::uint32_t[room]);
    capacity_ = room;
  }
  bool ascii = false;
  count_ = index_text(level, text, tokens_.get(), ascii);
  ascii_ = count_ != 0 && ascii;
  return count_ != 0;
}

Index& Index::of_this_thread() {
  thread_local Index index;
  return index;
}

Tokens::At Tokens::raw_string(At at, std::string_view& content) const {
  if (peek(at) != '"')
    return nullptr;
  const std::size_t open = *at++;
  // Only blanks lie between the closing quote and the next token.
  std::size_t close = at != end_ ? *at : text_.size();
  do {
    --close;
  } while (text_[close] != '"');
  content = std::string_view(text_.data() + open + 1, close - open - 1);
  return at;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?, then a byte that ends the run. Exponents and
// long numbers are left to the reader, which judges their range.
Tokens::At Tokens::number(At at) const {
  if (at == end_)
    return nullptr;
  const std::size_t start = *at;
  const std::size_t size = std::min(text_.size(), start + 100);
  std::size_t p = start;
  const auto digit = [&](std::size_t i) { return i < size && text_[i] >= '0' && text_[i] <= '9'; };
  if (p < size && text_[p] == '-')
    ++p;
  if (!digit(p))
    return nullptr;
  if (text_[p++] != '0') {
    while (digit(p))
      ++p;
  }
  if (p < size && text_[p] == '.') {
    ++p;
    if (!digit(p))
      return nullptr;
    while (digit(p))
      ++p;
  }
  if (p == size && size != text_.size())
    return nullptr;  // too long
  return ends_run(p) ? at + 1 : nullptr;
}

Tokens::At Tokens::skip_value(At at, int depth) const {
  // The containers opened here, innermost last: true for an object.
  std::array<bool, kMaxDepth + 1> open;
  int count = 0;
  for (;;) {
    switch (peek(at)) {
      case '"':
        ++at;
        break;
      case 't':
      case 'f':
        at = boolean(at);
        break;
      case 'n':
        at = null(at);
        break;
      case '[':
      case '{': {
        const bool object = peek(at) == '{';
        if (depth + count >= kMaxDepth)
          return nullptr;
        ++at;
        if (peek(at) == (object ? '}' : ']')) {
          ++at;
          break;
        }
        open[static_cast<std::size_t>(count++)] = object;
        if (object && !(at = skip_key(at)))
          return nullptr;
        continue;
      }
      default:
        at = number(at);
        break;
    }
    if (at == nullptr)
      return nullptr;
    // After a value: the next one, or the ends of the containers it closes.
    for (;;) {
      if (count == 0)
        return at;
      const bool object = open[static_cast<std::size_t>(count - 1)];
      if (peek(at) == ',') {
        ++at;
        if (object && !(at = skip_key(at)))
          return nullptr;
        break;
      }
      if (peek(at) != (object ? '}' : ']'))
        return nullptr;
      ++at;
      --count;
    }
  }
}

}  // namespace pelk::json

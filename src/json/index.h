// json::Index and json::Tokens: a quick validating pass over a whole text,
// for readings that need only to know that a text is surely one well-formed
// value of some shape (and what a few of its strings hold), and that leave
// everything else to json::Reader.
//
// Index::build looks at the text 64 bytes at a time, at the scan level of
// json/scan.h, as structural indexing does: it finds the quotes that are not
// escaped, the strings they enclose (a prefix XOR over the quote bits), and,
// outside strings, the structural bytes ({ } [ ] : ,) and the first byte of
// every other run of bytes that are not blanks (a literal or a number). It
// checks the strings on the way (no byte below 0x20; escapes of the reader's
// set; a \u escape of four hex digits that is no surrogate) and keeps the
// offsets of the tokens in order: structural bytes, opening quotes, starts
// of runs. Tokens walks them as a reading asks: the grammar, the literals
// and numbers, and nesting up to kMaxDepth levels are checked there.
//
// The pass is sure, not complete: what it accepts the reader accepts, with
// the same strings. It gives up (false) on whatever the reader refuses, and
// on what it leaves to the reader: a text longer than kMaxText bytes, a
// number with an exponent or longer than 100 bytes, a surrogate escape, a
// string with escapes whose content is asked for. The caller then runs the
// reader, which gives a failure its message and place.
//
// The text must be valid UTF-8, as for the reader, when its tokens are
// walked; any bytes may be indexed, and a text of ASCII bytes alone is told
// as such (so that a loader may index first and check UTF-8 only where the
// index saw other bytes). An Index serves one thread at a time; Tokens walk
// one index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "json/scan.h"

namespace pelk::json {

// Arrays and objects nest at most this many levels, the outermost counting
// as the first (for the reader as for this pass).
inline constexpr int kMaxDepth = 127;

class Index {
 public:
  // Texts longer than this go to the reader alone, so that an index never
  // holds more than four times this many bytes.
  static constexpr std::size_t kMaxText = std::size_t{1} << 20;

  // Indexes `text` (at scan::level(), or at `level`, which must be
  // available); false when the text is surely not well-formed JSON or when
  // this pass leaves it to the reader. The text must outlive the index's
  // use by Tokens.
  bool build(std::string_view text);
  bool build(scan::Level level, std::string_view text);

  // True after a build that took its text when every byte of the text is
  // ASCII, and so the text valid UTF-8 (which a loader need not check
  // again).
  bool ascii() const { return ascii_; }

  // The index of the calling thread, reused from text to text.
  static Index& of_this_thread();

  const std::uint32_t* begin() const { return tokens_.get(); }
  const std::uint32_t* end() const { return tokens_.get() + count_; }

 private:
  std::unique_ptr<std::uint32_t[]> tokens_;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  bool ascii_ = false;
};

namespace detail {
// Per byte: it ends a literal or a number (a blank, a structural byte or a
// quote).
inline constexpr auto kEndsRun = [] {
  std::array<bool, 256> ends{};
  for (const char c : {' ', '\t', '\n', '\r', '{', '}', '[', ']', ':', ',', '"'})
    ends[static_cast<unsigned char>(c)] = true;
  return ends;
}();
}  // namespace detail

// A walk over the tokens of an indexed text. A place in the walk is an At,
// which every operation takes by value: it gives the place after what it
// took, or null when the text is to be left to the reader (and the walk
// ends). `depth` is the number of arrays and objects open around a value.
class Tokens {
 public:
  using At = const std::uint32_t*;

  Tokens(const Index& index, std::string_view text)
      : text_(text), begin_(index.begin()), end_(index.end()) {}

  At begin() const { return begin_; }
  // True when every token lies before `at`.
  bool done(At at) const { return at == end_; }
  // The first byte of the token at `at`, or '\0' after the last.
  char peek(At at) const { return at != end_ ? text_[*at] : '\0'; }

  // Takes the structural byte `c`.
  At take(At at, char c) const { return peek(at) == c ? at + 1 : nullptr; }
  // Takes "[" or "{" (`open`) into one more level, within kMaxDepth.
  At enter(At at, char open, int depth) const {
    return depth < kMaxDepth ? take(at, open) : nullptr;
  }

  // Takes a string, whatever it holds (the index checked it).
  At skip_string(At at) const { return take(at, '"'); }
  // Takes a string and gives its bytes as they are in the text (escapes
  // not decoded).
  At raw_string(At at, std::string_view& content) const;
  // Takes a string without escapes and gives its content.
  At plain_string(At at, std::string_view& content) const {
    at = raw_string(at, content);
    return at != nullptr && !has_escape(content) ? at : nullptr;
  }
  // Takes a key and its ":", giving the key's bytes as raw_string does.
  [[gnu::always_inline]] At key(At at, std::string_view& raw) const {
    if (peek(at) != '"' || at + 1 == end_)
      return nullptr;
    // Nearly always the colon follows the closing quote.
    const std::size_t open = at[0], colon = at[1];
    if (text_[colon] == ':' && text_[colon - 1] == '"') {
      raw = std::string_view(text_.data() + open + 1, colon - open - 2);
      return at + 2;
    }
    // (Through a copy, which keeps the caller's key out of memory.)
    std::string_view spaced;
    at = raw_string(at, spaced);
    raw = spaced;
    return at != nullptr ? take(at, ':') : nullptr;
  }
  // The number of bytes of the text from `p` (a byte of it) to its end.
  std::size_t readable_from(const char* p) const {
    return static_cast<std::size_t>(text_.data() + text_.size() - p);
  }
  static bool has_escape(std::string_view raw) {
    return std::memchr(raw.data(), '\\', raw.size()) != nullptr;
  }

  At null(At at) const { return literal(at, "null"); }
  At boolean(At at) const { return literal(at, peek(at) == 't' ? "true" : "false"); }
  // Takes one whole value of any kind.
  At skip_value(At at, int depth) const;

 private:
  At literal(At at, std::string_view word) const {
    if (at == end_)
      return nullptr;
    const std::size_t p = *at;
    if (text_.size() - p < word.size() || std::memcmp(text_.data() + p, word.data(), word.size()))
      return nullptr;
    return ends_run(p + word.size()) ? at + 1 : nullptr;
  }
  At number(At at) const;
  At skip_key(At at) const {
    at = skip_string(at);
    return at != nullptr ? take(at, ':') : nullptr;
  }
  bool ends_run(std::size_t p) const {
    return p == text_.size() || detail::kEndsRun[static_cast<unsigned char>(text_[p])];
  }

  std::string_view text_;
  At begin_;
  At end_;
};

}  // namespace pelk::json

// json::Reader: a strict, one-pass JSON pull reader over a UTF-8 buffer.
//
// The reader knows nothing of the records built on it. Callers drive it value
// by value: peek at the next value, read a scalar, or step into an array or an
// object; typed readers (packages/record.h) are written on these operations.
//
// Every failure is a json::Failure: a description and the byte offset at
// which the reader detected it. Positions follow two rules:
//  - a failure detected while looking at a byte not yet taken ("peek"
//    failures: expected value, trailing characters, expected `,` or `]`, EOF
//    while parsing a value, recursion limit exceeded, ...) is placed just
//    after that byte (offset of the byte + 1, capped at the text's end);
//  - a failure detected after taking bytes (a misspelt ident, an invalid
//    escape, a number out of range, and the caller's own failures made with
//    failure_here()) is placed at the current offset.
// position() turns an offset into the 1-based line and the 0-based column
// (bytes since the last line feed).
//
// Nesting: arrays and objects may nest kMaxDepth (127) levels, the outermost
// counting as the first; stepping into the next level fails with "recursion
// limit exceeded" and no level is ever entered beyond it. Skipping a value
// and reading one whole observe the same limit and never recurse on the
// machine stack.
//
// The buffer must be valid UTF-8 (the loader checks that before parsing) and
// must outlive the reader. Not thread-safe; one reader per thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/index.h"
#include "json/scan.h"

namespace pelk::json {

struct Failure {
  std::string message;
  std::size_t offset = 0;
  friend bool operator==(const Failure&, const Failure&) = default;
};

template <class T>
using Expected = std::expected<T, Failure>;

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line (from 1) and column (bytes from the start of that line) of `offset`.
Position position(std::string_view text, std::size_t offset);

// "<message> at line L column C".
std::string describe(const Failure& failure, std::string_view text);

// A generic JSON value, used where a value must be kept whole (free-form
// objects). Integers that fit 64 bits stay integers (unsigned when not
// negative, signed when negative); every other number is a double. Objects
// keep their members in document order, repeats included.
struct Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;
struct Null {
  friend bool operator==(Null, Null) = default;
};
struct Value {
  std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data;

  // Constructors rather than aggregate initialisation, spelt the same
  // (Value{}, Value{x}, {x}): clang with libstdc++ cannot instantiate
  // std::pair<std::string, Value> for an aggregate Value, because checking
  // the pair's default constructor needs Value's destructor, which needs the
  // complete pair.
  Value() noexcept {}
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value>) Value(T&& value)
      : data(std::forward<T>(value)) {}  // NOLINT: converts like the aggregate

  friend bool operator==(const Value&, const Value&) = default;
};

// The FOUND text of a value in type messages: "null", "boolean `true`",
// "integer `7`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string found_text(const Value& value);

// Kind of the next value, judged from its first byte.
enum class Kind { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject, kInvalid };

class Reader {
 public:
  explicit Reader(std::string_view text);
  // A reader whose quick pass is already made (by a loader that indexes
  // first, for what the index tells of the bytes): `index` is the index of
  // `text` when Index::build took it, null when it did not. take_whole walks
  // that index, or takes nothing, without indexing again.
  Reader(std::string_view text, const Index* index) : text_(text), index_(index), indexed_(true) {}

  // The kind of a value that starts with byte `c`.
  static constexpr Kind kind_of(char c) { return kKindOf[static_cast<unsigned char>(c)]; }

  // The quick pass (json/index.h) on the whole text, when nothing of it is
  // taken yet: accept(tokens, tokens.begin()) walks its tokens, and when the
  // text is surely well-formed and `accept` takes every token, the reader
  // takes the whole text and this returns true. Otherwise nothing is taken
  // and the reading is the reader's own.
  template <class Accept>
  bool take_whole(Accept&& accept) {
    if (pos_ != 0 || depth_ != 0)
      return false;
    const Index* index = index_;
    if (!indexed_) {
      Index& own = Index::of_this_thread();
      if (own.build(text_))
        index = &own;
    }
    if (index == nullptr)
      return false;
    const Tokens tokens(*index, text_);
    const Tokens::At end = accept(tokens, tokens.begin());
    if (end == nullptr || !tokens.done(end))
      return false;
    pos_ = text_.size();
    return true;
  }

  // Skips whitespace and returns the kind of the next value without taking
  // any of it. Fails with "EOF while parsing a value" at the end of the text.
  // kInvalid means a byte that starts no value (reading it fails with
  // "expected value").
  [[gnu::always_inline]] Expected<Kind> peek() {
    skip_whitespace();
    if (pos_ == text_.size())
      return std::unexpected(end_of_text());
    return kKindOf[static_cast<unsigned char>(text_[pos_])];
  }

  // The failure "invalid type: FOUND, expected <expected>" for the next
  // value: a null, boolean, number or string is taken whole to describe it
  // (so the failure lies after it); an array or object is not taken (the
  // failure lies at its opening bracket). A malformed scalar yields its own
  // syntax failure instead, a byte that starts no value "expected value".
  Failure invalid_type(std::string_view expected);

  // Takes `null` when the next value is one (true), else takes nothing
  // (false). A misspelt null fails with "expected ident".
  [[gnu::always_inline]] Expected<bool> null_if_present() {
    skip_whitespace();
    if (pos_ == text_.size() || text_[pos_] != 'n')
      return false;
    return null_rest();
  }

  // Scalars. When the next value has another kind, these fail with
  // invalid_type(expected) for the given expectation text.
  Expected<bool> read_bool(std::string_view expected = "a boolean");
  // Appends the decoded string to `out` (cleared first).
  Expected<void> read_string(std::string& out, std::string_view expected = "a string");
  // Takes the next string as read_string does (the same failures), keeping
  // nothing of it. Invalidates the last key.
  [[gnu::always_inline]] Expected<void> skip_string(std::string_view expected = "a string") {
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      const std::size_t start = ++pos_;
      if (plain_string_end()) {
        ++pos_;
        return {};
      }
      return skip_string_rest(start);
    }
    return skip_string_other(expected);
  }

  // Arrays. begin_array takes "[" (or fails with invalid_type(expected));
  // next_element returns true when another element follows (after taking a
  // separating ","), false at "]" (not taken); end_array takes "]", failing
  // with "trailing characters" (or "trailing comma") when more elements
  // remain.
  [[gnu::always_inline]] Expected<void> begin_array(std::string_view expected = "a sequence") {
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == '[' && depth_ < kMaxDepth) {
      enter();
      return {};
    }
    return begin_rest('[', expected);
  }
  [[gnu::always_inline]] Expected<bool> next_element() {
    skip_whitespace();
    if (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ']')
        return false;
      if (first_) {
        first_ = false;
        return true;
      }
      if (c == ',') {
        ++pos_;
        skip_whitespace();
        if (pos_ < text_.size() && text_[pos_] != ']')
          return true;
        return std::unexpected(after_comma_failure());
      }
    }
    return next_element_rest();
  }
  [[gnu::always_inline]] Expected<void> end_array() {
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      leave();
      return {};
    }
    return end_array_rest();
  }

  // Objects. next_key returns the next decoded key (valid until the next
  // call on this reader), or nullopt-like false at "}" (not taken). The ":"
  // is not taken by next_key: call colon() before reading the member's
  // value, so that a failure about the key itself lies right after the key.
  [[gnu::always_inline]] Expected<void> begin_object(std::string_view expected = "a map") {
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == '{' && depth_ < kMaxDepth) {
      enter();
      return {};
    }
    return begin_rest('{', expected);
  }
  [[gnu::always_inline]] Expected<bool> next_key(std::string_view& key) {
    skip_whitespace();
    if (pos_ == text_.size())
      return next_key_rest(key);
    const char c = text_[pos_];
    if (c == '}')
      return false;
    if (first_) {
      first_ = false;
    } else if (c == ',') {
      ++pos_;
      skip_whitespace();
    } else {
      return next_key_rest(key);
    }
    // A plain key is set from the text in place.
    if (pos_ < text_.size() && text_[pos_] == '"') {
      const std::size_t start = ++pos_;
      if (plain_string_end()) {
        key = std::string_view(text_.data() + start, pos_++ - start);
        return true;
      }
      return key_rest(start, key);
    }
    return std::unexpected(key_failure());
  }
  [[gnu::always_inline]] Expected<void> colon() {
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == ':') {
      ++pos_;
      return {};
    }
    return std::unexpected(colon_failure());
  }
  [[gnu::always_inline]] Expected<void> end_object() {
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      leave();
      return {};
    }
    return end_object_rest();
  }

  // Skips the next value whole, checking that it is well-formed.
  Expected<void> skip_value();

  // Reads the next value whole into a generic value.
  Expected<Value> read_value();

  // A reading position to come back to: rewind(mark()) undoes whatever was
  // taken since, a reading that failed half-way included, so that several
  // readings can be tried on the next value without buffering it.
  struct Mark {
    std::size_t pos;
    int depth;
    bool first;
  };
  Mark mark() const { return {pos_, depth_, first_}; }
  void rewind(const Mark& m) {
    pos_ = m.pos;
    depth_ = m.depth;
    first_ = m.first;
  }

  // Checks that only whitespace remains; fails with "trailing characters".
  Expected<void> finish();

  // A failure with the caller's message at the current offset.
  Failure failure_here(std::string message) const { return Failure{std::move(message), pos_}; }

  // The failure of a record that fails for a reason of its own (a missing,
  // repeated or unmatched field, an invalid length) while its container is
  // still open: whitespace is taken, then the container's closing bracket if
  // it comes next (for an array, a "," instead is taken with the whitespace
  // after it), and the failure lies at the offset reached.
  enum class Container { kArray, kObject };
  Failure container_failure(Container open, std::string message);

  std::size_t offset() const { return pos_; }
  // The number of bytes from `p` to the end of the text when `p` points
  // into it (as the key of next_key does when it holds no escape), else 0.
  std::size_t readable_from(const char* p) const {
    const char* end = text_.data() + text_.size();
    return std::less_equal<>{}(text_.data(), p) && std::less_equal<>{}(p, end)
               ? static_cast<std::size_t>(end - p)
               : 0;
  }

 private:
  struct Number;
  Failure peek_failure(const char* message) const;
  static Failure failure_at(const char* message, std::size_t offset);
  // Takes the whitespace in front of the next token. Most tokens follow
  // another at once, and most gaps of one byte are the space after a ":",
  // so those cases are decided here by a byte or two, which the next token
  // waits for less than for a block scan.
  [[gnu::always_inline]] void skip_whitespace() {
    if (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\t' && c != '\r'))
        return;
      if (c == ' ' && text_.size() - pos_ > 1 && text_[pos_ + 1] > ' ') {
        ++pos_;
        return;
      }
    }
    pos_ = scan::skip_blanks(text_, pos_);
  }
  Expected<void> ident(std::string_view rest);
  // The out-of-line parts of null_if_present() and colon().
  Expected<bool> null_rest();
  Failure colon_failure() const;
  // "EOF while parsing a value", for peek().
  Failure end_of_text() const;

  // The kind of the value that starts with a byte.
  static constexpr std::array<Kind, 256> kKindOf = [] {
    std::array<Kind, 256> kinds{};
    kinds.fill(Kind::kInvalid);
    kinds['n'] = Kind::kNull;
    kinds['t'] = Kind::kTrue;
    kinds['f'] = Kind::kFalse;
    kinds['"'] = Kind::kString;
    kinds['['] = Kind::kArray;
    kinds['{'] = Kind::kObject;
    kinds['-'] = Kind::kNumber;
    for (unsigned char c = '0'; c <= '9'; ++c)
      kinds[c] = Kind::kNumber;
    return kinds;
  }();
  Expected<Number> number();
  // In line in each reader operation that takes a string (defined and used
  // in reader.cc only).
  [[gnu::always_inline]] inline Expected<std::string_view> string(std::string& scratch,
                                                                  bool& in_scratch);
  // The next value as a string (its opening quote, then string()), or the
  // failure invalid_type(expected) when it is none.
  [[gnu::always_inline]] inline Expected<std::string_view> string_value(std::string& scratch,
                                                                        bool& in_scratch,
                                                                        std::string_view expected);
  // The in-line part of string(): finds the next special byte from pos_
  // and tells whether it is the closing quote (pos_ left on it).
  [[gnu::always_inline]] bool plain_string_end() {
    pos_ = scan::find_string_special(text_, pos_);
    return pos_ < text_.size() && text_[pos_] == '"';
  }
  // The operations above are in line for their common path; what that path
  // leaves is done out of line by these, each the whole operation from the
  // state that path found (taking whitespace again takes nothing).
  Expected<void> skip_string_rest(std::size_t start);
  Expected<void> skip_string_other(std::string_view expected);
  Expected<void> begin_rest(char open, std::string_view expected);
  Expected<bool> next_element_rest();
  Expected<void> end_array_rest();
  Expected<bool> next_key_rest(std::string_view& key);
  Expected<void> end_object_rest();
  // A plain key's end not found in line (from `start`, its first byte).
  Expected<bool> key_rest(std::size_t start, std::string_view& key);
  // After a taken ",": the end of the text, a closing bracket, or (for an
  // object) a byte that starts no key.
  Failure after_comma_failure() const;
  Failure key_failure() const;
  template <bool kDecode>
  Expected<std::string_view> string_rest(std::size_t start, std::string& scratch, bool& in_scratch);
  template <bool kDecode>
  Expected<void> escape(std::string& scratch);
  Expected<std::uint16_t> hex4();
  // Steps into the container whose opening bracket is at pos_ (depth_ is
  // below kMaxDepth), or out of the one whose closing bracket is.
  [[gnu::always_inline]] void enter() {
    ++pos_;
    first_stack_[static_cast<std::size_t>(depth_)] = first_ ? 1 : 0;
    ++depth_;
    first_ = true;
  }
  [[gnu::always_inline]] void leave() {
    ++pos_;
    if (depth_ > 0) {
      --depth_;
      first_ = first_stack_[static_cast<std::size_t>(depth_)] != 0;
    }
  }
  template <class Sink>
  Expected<void> walk(Sink& sink);

  std::string_view text_;
  const Index* index_ = nullptr;  // the quick pass's index, when made before
  bool indexed_ = false;          // the quick pass is made (index_ null: it failed)
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool first_ = true;  // no element or member taken yet in the innermost container
  // first_ of each enclosing container, indexed by its depth: an entry is
  // read only after the step in that wrote it, so it is left unset here
  // (clearing it cost as much as a short text's reading).
  std::array<unsigned char, kMaxDepth + 1> first_stack_;
  std::string key_scratch_;
};

}  // namespace pelk::json

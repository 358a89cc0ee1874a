// The record reading rule: how every JSON record of a package file is read.
//
// A record type takes part by specialising Schema<T>: its name (as used in
// messages) and its fields in declaration order, each a key and a member
// pointer. A field is required when its member is neither a std::optional nor
// a Boxed. The generic reader below then reads the record from a JSON object:
//  - keys are matched byte for byte after unescaping; unknown keys are
//    skipped with their value;
//  - a key met a second time fails with "duplicate field `KEY`", decided
//    when the key is met, before its value;
//  - null leaves an optional field empty;
//  - at the closing brace a required field not seen fails with
//    "missing field `KEY`";
// or from a JSON array holding the values of all fields in declaration order
// ("invalid length N, expected struct NAME with M elements" when short, the
// reader's "trailing characters" when long). Any other value fails with
// "invalid type: FOUND, expected struct NAME".
//
// Field values are read by Codec<T>::read(reader, out, container), where
// `container` is the kind of the innermost record being read: the failures
// that belong to a record rather than to a value (missing, duplicate, invalid
// length, unmatched union) are placed with json::Reader::container_failure.
// Codec<T>::check(reader, container) takes the same value by the same rule,
// with the same failures, and keeps nothing: a caller that needs one
// field of a large record reads that one (RecordReader::read_one) and checks
// the rest, without building what it would throw away.
// Codec<T>::accept(tokens, at, depth) is the same rule on the tokens of
// json::Index's quick pass: it takes the value only where check would
// succeed (and gives null also where the pass leaves the value to the
// reader), so that a reading may try it first and fall back to the reader.
// Codec<T>::accept_into(tokens, at, depth, out), where a codec has it, is
// accept that also reads the value into `out`, as read would (a record
// whose every field has it is read whole so: RecordReader::accept_read).
// A record is itself a field type; the codecs of the others are in codecs.h
// (strings, booleans, optional values, lists, free-form objects,
// enumerations) and union_codec.h (values of several forms), which a file of
// schemas includes as its fields need.
//
// Everything here is stateless; reading touches only the reader and the
// record being filled, so any number of threads read at once.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/reader.h"
#include "packages/boxed.h"

namespace pelk::packages {

using Container = json::Reader::Container;

// One field of a record schema.
template <class Record, class Member>
struct Field {
  using Type = Member;
  std::string_view key;
  Member Record::*member;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
  return {key, member};
}

// Specialised per record: `static constexpr std::string_view kName` and
// `static constexpr std::tuple<Field...> kFields`, keys in declaration order.
template <class T>
struct Schema;

template <class T>
concept RecordType = requires {
  Schema<T>::kName;
  Schema<T>::kFields;
};

// Specialised per field type: its static read and check (see above).
template <class T>
struct Codec;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsOptional<Boxed<T>> : std::true_type {};

template <std::size_t N>
struct FixedText {
  std::array<char, N> data{};
  constexpr std::string_view view() const { return {data.data(), N}; }
};

template <std::size_t N>
constexpr FixedText<N + 7> struct_text(std::string_view name) {
  FixedText<N + 7> out;
  constexpr std::string_view prefix = "struct ";
  for (std::size_t i = 0; i < prefix.size(); ++i)
    out.data[i] = prefix[i];
  for (std::size_t i = 0; i < N; ++i)
    out.data[prefix.size() + i] = name[i];
  return out;
}

// The first 16 bytes of a key as two words, the first byte lowest, zero
// past the key's end: the form in which keys are hashed and compared.
struct KeyWords {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};

constexpr KeyWords words_of_bytes(std::string_view key) {
  KeyWords w;
  for (std::size_t i = 0; i < key.size() && i < 16; ++i) {
    const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(key[i]));
    (i < 8 ? w.lo : w.hi) |= byte << (8 * (i % 8));
  }
  return w;
}

// For each key length up to 16, the bits of its bytes in the two words.
inline constexpr auto kKeyBits = [] {
  std::array<KeyWords, 17> bits{};
  for (std::size_t n = 0; n <= 16; ++n) {
    for (std::size_t i = 0; i < n; ++i)
      (i < 8 ? bits[n].lo : bits[n].hi) |= std::uint64_t{0xFF} << (8 * (i % 8));
  }
  return bits;
}();

// The same from 16 bytes that may be read at `p`, of which the key's `n`
// come first.
[[gnu::always_inline]] inline KeyWords words_at(const char* p, std::size_t n) {
  KeyWords w;
  std::memcpy(&w.lo, p, sizeof w.lo);
  std::memcpy(&w.hi, p + 8, sizeof w.hi);
  if constexpr (std::endian::native == std::endian::big) {
    w.lo = std::byteswap(w.lo);
    w.hi = std::byteswap(w.hi);
  }
  // The bits of the key's bytes, by a lookup rather than a branch on the
  // length (which varies from key to key as the processor cannot foresee).
  const KeyWords& keep = kKeyBits[n < 16 ? n : 16];
  w.lo &= keep.lo;
  w.hi &= keep.hi;
  return w;
}

// Not constexpr: reaching either during constant evaluation fails the build,
// and the compiler's message names the one reached.
void no_perfect_seed_for_these_keys();
void not_a_field_of_this_record();

// A collision-free table from key to field index: one hash, one load of
// the slot, one comparison of two words, without a branch on the key's
// length. A slot holds its key's words with the length in the top byte
// (free in keys of up to 15 bytes; longer ones are compared whole after).
// The hash is of the first word and the length, multiplied once by the
// seed (and of the second word too where two keys share the first); the
// slot is taken from the high bits of the product, the best mixed ones.
// The seed is picked at compile time to make the table perfect for the
// record's keys.
template <std::size_t N>
struct KeyTable {
  static constexpr std::size_t kSlots = std::bit_ceil(N * 2 + 1);
  static constexpr int kShift = 64 - std::countr_zero(kSlots);
  // What no key's words and length make (an empty slot).
  struct Slot {
    std::uint64_t lo = ~std::uint64_t{0};
    std::uint64_t tagged = ~std::uint64_t{0};
  };
  std::array<Slot, kSlots> slots{};
  std::array<std::int8_t, kSlots> fields{};  // the field index of a slot's key, -1 when empty
  std::uint64_t seed = 0;
  bool both_words = false;  // whether the hash takes the second word
  bool long_keys = false;   // whether some key is longer than 15 bytes
  std::array<std::string_view, N> keys{};

  static constexpr std::uint64_t tag(const KeyWords& w, std::size_t n) {
    return w.hi | std::uint64_t{n} << 56;
  }

  constexpr std::size_t slot_of(const KeyWords& w, std::size_t n, std::uint64_t with) const {
    if constexpr (N == 0) {
      return 0;
    } else {
      const std::uint64_t words = both_words ? w.lo ^ std::rotl(w.hi, 29) : w.lo;
      return ((words ^ n) * with) >> kShift;
    }
  }

  constexpr explicit KeyTable(const std::array<std::string_view, N>& k) : keys(k) {
    std::array<KeyWords, N> words{};
    for (std::size_t i = 0; i < N; ++i) {
      words[i] = words_of_bytes(keys[i]);
      long_keys = long_keys || keys[i].size() > 15;
      for (std::size_t j = 0; j < i; ++j)
        both_words = both_words || (keys[i].size() == keys[j].size() && words[i].lo == words[j].lo);
    }
    for (std::uint64_t candidate = 0x9E3779B97F4A7C15ULL;
         candidate < 0x9E3779B97F4A7C15ULL + 2000000u; candidate += 2) {
      std::array<std::int8_t, kSlots> trial{};
      for (auto& f : trial)
        f = -1;
      bool perfect = true;
      for (std::size_t i = 0; i < N && perfect; ++i) {
        auto& slot = trial[slot_of(words[i], keys[i].size(), candidate)];
        if (slot >= 0)
          perfect = false;
        slot = static_cast<std::int8_t>(i);
      }
      if (perfect) {
        fields = trial;
        seed = candidate;
        for (std::size_t i = 0; i < N; ++i)
          slots[slot_of(words[i], keys[i].size(), seed)] =
              Slot{words[i].lo, tag(words[i], keys[i].size())};
        return;
      }
    }
    // Two keys alike in length and in their first 16 bytes leave no perfect
    // seed; constant evaluation stops here.
    no_perfect_seed_for_these_keys();
  }

  // Index of the key of `n` bytes at `p` whose words are `w`, or -1.
  [[gnu::always_inline]] constexpr int find_words(const char* p, std::size_t n,
                                                  const KeyWords& w) const {
    if constexpr (N == 0) {
      return -1;
    } else {
      if (!long_keys && n > 15)
        return -1;
      const std::size_t at = slot_of(w, n, seed);
      const Slot& slot = slots[at];
      if (((slot.lo ^ w.lo) | (slot.tagged ^ tag(w, n))) != 0)
        return -1;
      const int field = fields[at];
      // A key longer than 15 bytes leaves its last byte of the first 16 out
      // of the comparison, and its bytes after them.
      if (long_keys && (n > 15 || keys[static_cast<std::size_t>(field)].size() > 15) &&
          (field < 0 || std::string_view(p, n) != keys[static_cast<std::size_t>(field)]))
        return -1;
      return field;
    }
  }

  // Index of `key`, or -1 when the record has no such key.
  constexpr int find(std::string_view key) const {
    if (std::is_constant_evaluated())
      return find_words(key.data(), key.size(), words_of_bytes(key));
    if (key.size() >= 16)
      return find_words(key.data(), key.size(), words_at(key.data(), key.size()));
    char padded[16] = {};
    std::memcpy(padded, key.data(), key.size());
    return find_words(key.data(), key.size(), words_at(padded, key.size()));
  }

  // The same for a key after which at least `readable` bytes of memory from
  // its first byte may be read.
  [[gnu::always_inline]] int find(std::string_view key, std::size_t readable) const {
    if (readable < 16)
      return find(key);
    return find_words(key.data(), key.size(), words_at(key.data(), key.size()));
  }
};

// True when Codec<T> takes any JSON string as a whole value of T without
// looking into it (a string, an optional string, a union with a string
// form): a record's quick reading then takes such a field's string token
// itself.
template <class T>
constexpr bool takes_any_string() {
  if constexpr (requires { Codec<T>::kTakesAnyString; })
    return Codec<T>::kTakesAnyString;
  else
    return false;
}

template <class Fields, std::size_t... I>
constexpr auto field_keys(const Fields& fields, std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(fields).key...};
}

std::string invalid_length_message(std::size_t given, std::string_view name, std::size_t fields);

}  // namespace detail

// The reading of one record type, built from its schema at compile time.
template <RecordType T>
class RecordReader {
  using S = Schema<T>;
  static constexpr std::size_t kCount =
      std::tuple_size_v<std::remove_cvref_t<decltype(S::kFields)>>;
  static_assert(kCount <= 64, "the seen-field set is one 64-bit word");
  using FieldReader = json::Expected<void> (*)(json::Reader&, T&, Container);
  using FieldChecker = json::Expected<void> (*)(json::Reader&, Container);

  template <std::size_t I>
  using MemberOf = typename std::remove_cvref_t<decltype(std::get<I>(S::kFields))>::Type;

  template <std::size_t I>
  static json::Expected<void> read_field(json::Reader& reader, T& out, Container container) {
    return Codec<MemberOf<I>>::read(reader, out.*(std::get<I>(S::kFields).member), container);
  }

  template <std::size_t I>
  static json::Expected<void> check_field(json::Reader& reader, Container container) {
    return Codec<MemberOf<I>>::check(reader, container);
  }

  template <std::size_t... I>
  static constexpr std::array<FieldReader, kCount> make_readers(std::index_sequence<I...>) {
    return {&read_field<I>...};
  }

  template <std::size_t... I>
  static constexpr std::array<FieldChecker, kCount> make_checkers(std::index_sequence<I...>) {
    return {&check_field<I>...};
  }

  template <std::size_t... I>
  static constexpr std::uint64_t make_required(std::index_sequence<I...>) {
    std::uint64_t mask = 0;
    ((mask |= detail::IsOptional<MemberOf<I>>::value ? 0 : std::uint64_t{1} << I), ...);
    return mask;
  }

  static constexpr auto kIndices = std::make_index_sequence<kCount>{};
  static constexpr std::array<FieldReader, kCount> kReaders = make_readers(kIndices);
  static constexpr std::array<FieldChecker, kCount> kCheckers = make_checkers(kIndices);
  static constexpr detail::KeyTable<kCount> kTable{detail::field_keys(S::kFields, kIndices)};
  static constexpr std::uint64_t kRequired = make_required(kIndices);
  template <std::size_t... I>
  static constexpr std::uint64_t make_any_string(std::index_sequence<I...>) {
    return ((detail::takes_any_string<MemberOf<I>>() ? std::uint64_t{1} << I : 0) | ... | 0);
  }
  // The fields whose value a string token is whatever it holds.
  static constexpr std::uint64_t kAnyString = make_any_string(kIndices);
  static constexpr auto kExpected = detail::struct_text<S::kName.size()>(S::kName);

  // Where a reading puts the fields it meets: the whole record into `out`,
  // or, with `out` null, nowhere (each field is checked only).
  struct Whole {
    T* out;
    json::Expected<void> operator()(json::Reader& reader, std::size_t index,
                                    Container container) const {
      if (out != nullptr)
        return kReaders[index](reader, *out, container);
      return kCheckers[index](reader, container);
    }
  };
  // The field I alone into `out`; the others are checked only.
  template <std::size_t I>
  struct One {
    MemberOf<I>* out;
    json::Expected<void> operator()(json::Reader& reader, std::size_t index,
                                    Container container) const {
      if (index == I)
        return Codec<MemberOf<I>>::read(reader, *out, container);
      return kCheckers[index](reader, container);
    }
  };

  // The same two on the quick pass's tokens: every field accepted, or the
  // string field I taken into `out` (unescaped strings only).
  using At = json::Tokens::At;
  // The field's accept chosen by a switch, so that the small ones are in
  // line (a call through a table of pointers, as the reader's fields take,
  // costs here a branch the processor seldom foresees, at every member).
  // Fields of one type share one accept: each field is taken by the first
  // of its type, so that the switch has one case for each type.
  template <std::size_t I, std::size_t... J>
  static constexpr std::uint8_t first_alike(std::index_sequence<J...>) {
    std::size_t first = I;
    ((first = std::is_same_v<MemberOf<J>, MemberOf<I>> && J < first ? J : first), ...);
    return static_cast<std::uint8_t>(first);
  }
  template <std::size_t... I>
  static constexpr std::array<std::uint8_t, kCount> make_alike(std::index_sequence<I...>) {
    return {first_alike<I>(std::index_sequence<I...>{})...};
  }
  static constexpr std::array<std::uint8_t, kCount> kAlike = make_alike(kIndices);

  template <std::size_t... I>
  static At accept_field_at([[maybe_unused]] const json::Tokens& in, [[maybe_unused]] At at,
                            [[maybe_unused]] int depth, [[maybe_unused]] std::size_t index,
                            std::index_sequence<I...>) {
    At out = nullptr;
    if constexpr (kCount != 0) {
      const std::size_t first = kAlike[index];
      (void)((kAlike[I] == I && first == I ? (out = Codec<MemberOf<I>>::accept(in, at, depth), true)
                                           : false) ||
             ...);
    }
    return out;
  }
  struct AcceptWhole {
    static constexpr std::uint64_t kStrings = kAnyString;
    At operator()(const json::Tokens& in, At at, int depth, std::size_t index) const {
      return accept_field_at(in, at, depth, index, kIndices);
    }
  };
  template <std::size_t I>
  struct AcceptOne {
    static constexpr std::uint64_t kStrings = kAnyString & ~(std::uint64_t{1} << I);
    MemberOf<I>* out;
    At operator()(const json::Tokens& in, At at, int depth, std::size_t index) const {
      if (index == I)
        return Codec<MemberOf<I>>::accept_into(in, at, *out);
      return accept_field_at(in, at, depth, index, kIndices);
    }
  };

  // The whole record read into `out` on the tokens: each field by its
  // codec's accept_into (which fills the field where accept would take the
  // value; what it leaves, the reader reads).
  template <std::size_t... I>
  static At read_field_at([[maybe_unused]] const json::Tokens& in, [[maybe_unused]] At at,
                          [[maybe_unused]] int depth, [[maybe_unused]] std::size_t index,
                          [[maybe_unused]] T& out, std::index_sequence<I...>) {
    At taken = nullptr;
    (void)((index == I ? (taken = Codec<MemberOf<I>>::accept_into(
                              in, at, depth, out.*(std::get<I>(S::kFields).member)),
                          true)
                       : false) ||
           ...);
    return taken;
  }
  struct AcceptRead {
    static constexpr std::uint64_t kStrings = 0;
    T* out;
    At operator()(const json::Tokens& in, At at, int depth, std::size_t index) const {
      return read_field_at(in, at, depth, index, *out, kIndices);
    }
  };

  template <class Take>
  static At accept_object(const json::Tokens& in, At at, int depth, const Take& take) {
    if (!(at = in.enter(at, '{', depth)))
      return nullptr;
    if (const At closed = in.take(at, '}'))
      return kRequired == 0 ? closed : nullptr;
    std::uint64_t seen = 0;
    for (;;) {
      std::string_view key;
      if (!(at = in.key(at, key)))
        return nullptr;
      const int index = kTable.find(key, in.readable_from(key.data()));
      if (index < 0) {
        // An escaped key may name a field once decoded: the reader decides.
        if (json::Tokens::has_escape(key))
          return nullptr;
        at = in.skip_value(at, depth + 1);
      } else {
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (seen & bit)
          return nullptr;
        seen |= bit;
        // Most values are strings: those of the fields that take any string
        // are taken here, without a call. (The value's first byte is asked
        // first: it is known well before the key's field is.)
        if (in.peek(at) == '"' && (Take::kStrings & bit) != 0)
          ++at;
        else
          at = take(in, at, depth + 1, static_cast<std::size_t>(index));
      }
      if (at == nullptr)
        return nullptr;
      if (const At next = in.take(at, ',')) {
        at = next;
        continue;
      }
      return (kRequired & ~seen) == 0 ? in.take(at, '}') : nullptr;
    }
  }

  template <class Take>
  static At accept_array(const json::Tokens& in, At at, int depth, const Take& take) {
    if (!(at = in.enter(at, '[', depth)))
      return nullptr;
    for (std::size_t i = 0; i < kCount; ++i) {
      if (i != 0 && !(at = in.take(at, ',')))
        return nullptr;
      if (!(at = take(in, at, depth + 1, i)))
        return nullptr;
    }
    return in.take(at, ']');
  }

  template <class Take>
  static At accept_any(const json::Tokens& in, At at, int depth, const Take& take) {
    const char c = in.peek(at);
    if (c == '{')
      return accept_object(in, at, depth, take);
    return c == '[' ? accept_array(in, at, depth, take) : nullptr;
  }

  template <class Take>
  static json::Expected<void> read_object(json::Reader& reader, const Take& take) {
    if (auto begun = reader.begin_object(kExpected.view()); !begun)
      return begun;
    std::uint64_t seen = 0;
    std::string_view key;
    for (;;) {
      auto more = reader.next_key(key);
      if (!more)
        return std::unexpected(std::move(more.error()));
      if (!*more)
        break;
      const int index = kTable.find(key, reader.readable_from(key.data()));
      if (index < 0) {
        if (auto colon = reader.colon(); !colon)
          return colon;
        if (auto skipped = reader.skip_value(); !skipped)
          return skipped;
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << index;
      if (seen & bit) {
        return std::unexpected(reader.container_failure(
            Container::kObject, "duplicate field `" + std::string(key) + "`"));
      }
      seen |= bit;
      if (auto colon = reader.colon(); !colon)
        return colon;
      if (auto read = take(reader, static_cast<std::size_t>(index), Container::kObject); !read)
        return read;
    }
    if (const std::uint64_t missing = kRequired & ~seen; missing != 0) {
      const std::string_view name =
          kTable.keys[static_cast<std::size_t>(std::countr_zero(missing))];
      return std::unexpected(reader.container_failure(Container::kObject,
                                                      "missing field `" + std::string(name) + "`"));
    }
    return reader.end_object();
  }

  template <class Take>
  static json::Expected<void> read_array(json::Reader& reader, const Take& take) {
    if (auto begun = reader.begin_array(kExpected.view()); !begun)
      return begun;
    for (std::size_t i = 0; i < kCount; ++i) {
      auto more = reader.next_element();
      if (!more)
        return std::unexpected(std::move(more.error()));
      if (!*more) {
        return std::unexpected(reader.container_failure(
            Container::kArray, detail::invalid_length_message(i, S::kName, kCount)));
      }
      if (auto read = take(reader, i, Container::kArray); !read)
        return read;
    }
    return reader.end_array();
  }

  template <class Take>
  static json::Expected<void> read_any(json::Reader& reader, const Take& take) {
    auto kind = reader.peek();
    if (!kind)
      return std::unexpected(std::move(kind.error()));
    if (*kind == json::Kind::kObject)
      return read_object(reader, take);
    if (*kind == json::Kind::kArray)
      return read_array(reader, take);
    return std::unexpected(reader.invalid_type(kExpected.view()));
  }

 public:
  static json::Expected<void> read(json::Reader& reader, T& out) {
    return read_any(reader, Whole{&out});
  }

  // Takes the record by the same rule, keeping nothing.
  static json::Expected<void> check(json::Reader& reader) {
    return read_any(reader, Whole{nullptr});
  }

  // Takes the record by the same rule, with the same failures, keeping only
  // its field I (see field_index), read into `out`; `out` is left as it is
  // when the record does not give the field.
  template <std::size_t I>
  static json::Expected<void> read_one(json::Reader& reader, MemberOf<I>& out) {
    return read_any(reader, One<I>{&out});
  }

  // check and read_one on the quick pass's tokens (see Codec::accept).
  static At accept(const json::Tokens& in, At at, int depth) {
    return accept_any(in, at, depth, AcceptWhole{});
  }
  template <std::size_t I>
  static At accept_one(const json::Tokens& in, At at, int depth, MemberOf<I>& out) {
    return accept_any(in, at, depth, AcceptOne<I>{&out});
  }
  // read on the quick pass's tokens: the record taken and read into `out`,
  // or null where accept would give null or a field's codec leaves its value
  // to the reader (`out` is then partly filled, for the caller to reset).
  // Every field's codec has an accept_into.
  static At accept_read(const json::Tokens& in, At at, int depth, T& out) {
    return accept_any(in, at, depth, AcceptRead{&out});
  }

  // The index of the field with this key, for read_one. A key that is not a
  // field of T fails the build.
  static consteval std::size_t field_index(std::string_view key) {
    const int index = kTable.find(key);
    if (index < 0)
      detail::not_a_field_of_this_record();
    return static_cast<std::size_t>(index);
  }
};

// Reads one whole record of type T from the reader's next value.
template <RecordType T>
json::Expected<T> read_record(json::Reader& reader) {
  json::Expected<T> out{std::in_place};  // built where it is returned, never moved
  if (auto read = RecordReader<T>::read(reader, *out); !read) {
    out = std::unexpected(std::move(read.error()));
  }
  return out;
}

template <RecordType T>
struct Codec<T> {
  static constexpr bool kTakesAnyString = false;
  static json::Expected<void> read(json::Reader& reader, T& out, Container) {
    return RecordReader<T>::read(reader, out);
  }
  static json::Expected<void> check(json::Reader& reader, Container) {
    return RecordReader<T>::check(reader);
  }
  static json::Tokens::At accept(const json::Tokens& in, json::Tokens::At at, int depth) {
    return RecordReader<T>::accept(in, at, depth);
  }
};

}  // namespace pelk::packages

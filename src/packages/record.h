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
// Unions are types with a `value` std::variant and a `kUnionName`; their
// variants are tried in order on the value, each as if on a copy of it, the
// first that reads wins, and none reading fails with "data did not match any variant of
// untagged enum NAME". Enumerations specialise EnumSchema<E>.
//
// Field values are read by Codec<T>::read(reader, out, container), where
// `container` is the kind of the innermost record being read: the failures
// that belong to a record rather than to a value (missing, duplicate, invalid
// length, unmatched union) are placed with json::Reader::container_failure.
// Codec<T>::check(reader, container) takes the same value by the same rule,
// with the same failures, and keeps nothing: a caller that needs a few
// fields of a large record reads those (RecordReader::read_only) and checks
// the rest, without building what it would throw away.
//
// Everything here is stateless; reading touches only the reader and the
// record being filled, so any number of threads read at once.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/reader.h"
#include "packages/boxed.h"

namespace pelk::packages {

using Container = json::Reader::Container;

// A free-form JSON object: a JSON null is held as an empty value; a repeated
// key keeps its last value. (manifest::FreeFormObject names the same type.)
using FreeFormObject = std::map<std::string, std::optional<json::Value>>;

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

// Specialised per enumeration: `static constexpr std::string_view kName` and
// `static constexpr std::array<std::string_view, N> kValues`, the JSON
// spelling of each enumerator in the order of its underlying value.
template <class E>
struct EnumSchema;

template <class T>
concept RecordType = requires {
  Schema<T>::kName;
  Schema<T>::kFields;
};

template <class T>
concept UnionType = requires(T u) {
  T::kUnionName;
  u.value.index();
};

template <class E>
concept EnumType = std::is_enum_v<E> && requires {
  EnumSchema<E>::kName;
  EnumSchema<E>::kValues;
};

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
  for (std::size_t i = 0; i < prefix.size(); ++i) out.data[i] = prefix[i];
  for (std::size_t i = 0; i < N; ++i) out.data[prefix.size() + i] = name[i];
  return out;
}

// Hash of a key from its length and three of its bytes; KeyTable picks a
// seed at compile time that makes it perfect for a record's keys.
constexpr std::uint32_t key_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = (static_cast<std::uint32_t>(key.size()) + 1) * 0x9E3779B1u;
  if (!key.empty()) {
    h = (h ^ static_cast<unsigned char>(key.front())) * seed;
    h = (h ^ static_cast<unsigned char>(key[key.size() / 2])) * seed;
    h = (h ^ static_cast<unsigned char>(key.back())) * seed;
  }
  return h ^ (h >> 15);
}

void no_perfect_seed_for_these_keys();  // not constexpr: reaching it fails the build

// a == b for texts of equal length. Keys are short: up to 16 bytes they are
// compared with two overlapping word loads each, not a call to memcmp.
[[gnu::always_inline]] constexpr bool same_length_equal(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (std::is_constant_evaluated() || n > 16) return a == b;
  if (n >= 4) {
    auto same = [&]<class Word>(Word) {
      Word x, y, u, v;
      std::memcpy(&x, a.data(), sizeof x);
      std::memcpy(&y, b.data(), sizeof y);
      std::memcpy(&u, a.data() + n - sizeof u, sizeof u);
      std::memcpy(&v, b.data() + n - sizeof v, sizeof v);
      return ((x ^ y) | (u ^ v)) == 0;
    };
    return n >= 8 ? same(std::uint64_t{}) : same(std::uint32_t{});
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A collision-free table from key to field index: one hash, one comparison.
template <std::size_t N>
struct KeyTable {
  static constexpr std::size_t kSlots = std::bit_ceil(N * 4 + 1);
  std::array<std::string_view, N> keys{};
  std::array<std::uint8_t, kSlots> slots{};  // field index + 1; 0 is empty
  std::uint32_t seed = 0;

  constexpr explicit KeyTable(const std::array<std::string_view, N>& k) : keys(k) {
    for (std::uint32_t candidate = 0x01000193u; candidate < 0x01000193u + 200000u; candidate += 2) {
      std::array<std::uint8_t, kSlots> trial{};
      bool perfect = true;
      for (std::size_t i = 0; i < N && perfect; ++i) {
        auto& slot = trial[key_hash(keys[i], candidate) & (kSlots - 1)];
        if (slot != 0) perfect = false;
        slot = static_cast<std::uint8_t>(i + 1);
      }
      if (perfect) {
        slots = trial;
        seed = candidate;
        return;
      }
    }
    // Two keys alike in length and in their first, middle and last bytes
    // leave no perfect seed; constant evaluation stops here.
    no_perfect_seed_for_these_keys();
  }

  // Index of `key`, or -1 when the record has no such key.
  [[gnu::always_inline]] constexpr int find(std::string_view key) const {
    if constexpr (N == 0) {
      return -1;
    } else {
      const int index = static_cast<int>(slots[key_hash(key, seed) & (kSlots - 1)]) - 1;
      if (index < 0) return -1;
      const std::string_view candidate = keys[static_cast<std::size_t>(index)];
      return candidate.size() == key.size() && same_length_equal(candidate, key) ? index : -1;
    }
  }
};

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
  static constexpr auto kExpected = detail::struct_text<S::kName.size()>(S::kName);

  // Field `index` into `out` when it is kept, else checked only.
  static json::Expected<void> take_field(json::Reader& reader, std::size_t index, T* out,
                                         std::uint64_t keep, Container container) {
    if (out != nullptr && ((keep >> index) & 1) != 0) {
      return kReaders[index](reader, *out, container);
    }
    return kCheckers[index](reader, container);
  }

  static json::Expected<void> read_object(json::Reader& reader, T* out, std::uint64_t keep) {
    if (auto begun = reader.begin_object(kExpected.view()); !begun) return begun;
    std::uint64_t seen = 0;
    std::string_view key;
    for (;;) {
      auto more = reader.next_key(key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      const int index = kTable.find(key);
      if (index < 0) {
        if (auto colon = reader.colon(); !colon) return colon;
        if (auto skipped = reader.skip_value(); !skipped) return skipped;
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << index;
      if (seen & bit) {
        return std::unexpected(reader.container_failure(
            Container::kObject, "duplicate field `" + std::string(key) + "`"));
      }
      seen |= bit;
      if (auto colon = reader.colon(); !colon) return colon;
      if (auto read =
              take_field(reader, static_cast<std::size_t>(index), out, keep, Container::kObject);
          !read) {
        return read;
      }
    }
    if (const std::uint64_t missing = kRequired & ~seen; missing != 0) {
      const std::string_view name =
          kTable.keys[static_cast<std::size_t>(std::countr_zero(missing))];
      return std::unexpected(
          reader.container_failure(Container::kObject, "missing field `" + std::string(name) + "`"));
    }
    return reader.end_object();
  }

  static json::Expected<void> read_array(json::Reader& reader, T* out, std::uint64_t keep) {
    if (auto begun = reader.begin_array(kExpected.view()); !begun) return begun;
    for (std::size_t i = 0; i < kCount; ++i) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        return std::unexpected(reader.container_failure(
            Container::kArray, detail::invalid_length_message(i, S::kName, kCount)));
      }
      if (auto read = take_field(reader, i, out, keep, Container::kArray); !read) return read;
    }
    return reader.end_array();
  }

  static json::Expected<void> read_any(json::Reader& reader, T* out, std::uint64_t keep) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == json::Kind::kObject) return read_object(reader, out, keep);
    if (*kind == json::Kind::kArray) return read_array(reader, out, keep);
    return std::unexpected(reader.invalid_type(kExpected.view()));
  }

 public:
  static json::Expected<void> read(json::Reader& reader, T& out) {
    return read_any(reader, &out, ~std::uint64_t{0});
  }

  // Takes the record by the same rule, keeping nothing.
  static json::Expected<void> check(json::Reader& reader) {
    return read_any(reader, nullptr, 0);
  }

  // Reads the fields in `keep` (a mask of field indices, see fields()) into
  // `out` and checks the others, which stay as they are in `out`.
  static json::Expected<void> read_only(json::Reader& reader, T& out, std::uint64_t keep) {
    return read_any(reader, &out, keep);
  }

  // The mask of the fields with these keys, for read_only.
  static consteval std::uint64_t fields(std::initializer_list<std::string_view> keys) {
    std::uint64_t mask = 0;
    for (std::string_view key : keys) {
      const int index = kTable.find(key);
      if (index < 0) detail::no_perfect_seed_for_these_keys();  // not a key of T
      mask |= std::uint64_t{1} << index;
    }
    return mask;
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

// ---- Codecs: how each field type is read. ----

template <>
struct Codec<std::string> {
  static json::Expected<void> read(json::Reader& reader, std::string& out, Container) {
    return reader.read_string(out, "a string");
  }
  static json::Expected<void> check(json::Reader& reader, Container) {
    return reader.skip_string("a string");
  }
};

template <>
struct Codec<bool> {
  static json::Expected<void> read(json::Reader& reader, bool& out, Container) {
    auto value = reader.read_bool("a boolean");
    if (!value) return std::unexpected(std::move(value.error()));
    out = *value;
    return {};
  }
  static json::Expected<void> check(json::Reader& reader, Container container) {
    bool ignored = false;
    return read(reader, ignored, container);
  }
};

// An optional field: null leaves it empty, anything else is its value.
template <class Optional>
requires detail::IsOptional<Optional>::value struct Codec<Optional> {
  using Value = std::remove_cvref_t<decltype(*std::declval<Optional&>())>;

  static json::Expected<void> read(json::Reader& reader, Optional& out, Container container) {
    auto null = reader.null_if_present();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) {
      out.reset();
      return {};
    }
    return Codec<Value>::read(reader, out.emplace(), container);
  }
  static json::Expected<void> check(json::Reader& reader, Container container) {
    auto null = reader.null_if_present();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return {};
    return Codec<Value>::check(reader, container);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static json::Expected<void> read(json::Reader& reader, std::vector<T>& out, Container) {
    if (auto begun = reader.begin_array("a sequence"); !begun) return begun;
    out.clear();
    for (;;) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      // Most lists are short: room for a few at once spares the regrowths.
      if (out.empty()) out.reserve(4);
      if (auto read = Codec<T>::read(reader, out.emplace_back(), Container::kArray); !read) {
        return read;
      }
    }
    return reader.end_array();
  }
  static json::Expected<void> check(json::Reader& reader, Container) {
    if (auto begun = reader.begin_array("a sequence"); !begun) return begun;
    for (;;) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto read = Codec<T>::check(reader, Container::kArray); !read) return read;
    }
    return reader.end_array();
  }
};

template <>
struct Codec<FreeFormObject> {
  static json::Expected<void> read(json::Reader& reader, FreeFormObject& out, Container);
  static json::Expected<void> check(json::Reader& reader, Container);
};

template <RecordType T>
struct Codec<T> {
  static json::Expected<void> read(json::Reader& reader, T& out, Container) {
    return RecordReader<T>::read(reader, out);
  }
  static json::Expected<void> check(json::Reader& reader, Container) {
    return RecordReader<T>::check(reader);
  }
};

namespace detail {
// An enumeration value: a string naming one of `values`, or an object with
// one member whose key names it and whose value is null. Gives its index.
json::Expected<std::size_t> read_enum(json::Reader& reader,
                                      std::span<const std::string_view> values,
                                      std::string_view name);
}  // namespace detail

template <EnumType E>
struct Codec<E> {
  static json::Expected<void> read(json::Reader& reader, E& out, Container) {
    auto index = detail::read_enum(reader, EnumSchema<E>::kValues, EnumSchema<E>::kName);
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<E>(*index);
    return {};
  }
  static json::Expected<void> check(json::Reader& reader, Container container) {
    E ignored{};
    return read(reader, ignored, container);
  }
};

namespace detail {
std::string no_variant_message(std::string_view union_name);

template <class V>
constexpr std::size_t string_alternative() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t found = std::variant_size_v<V>;
    ((std::is_same_v<std::variant_alternative_t<I, V>, std::string> && found == sizeof...(I)
          ? (found = I)
          : 0),
     ...);
    return found;
  }
  (std::make_index_sequence<std::variant_size_v<V>>{});
}
}  // namespace detail

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// False when reading a T from a value of `kind` is sure to fail, so that a
// union need not try that variant.
template <class T>
constexpr bool may_read(json::Kind kind) {
  using K = json::Kind;
  if constexpr (std::is_same_v<T, std::string>) {
    return kind == K::kString;
  } else if constexpr (std::is_same_v<T, bool>) {
    return kind == K::kTrue || kind == K::kFalse;
  } else if constexpr (IsVector<T>::value) {
    return kind == K::kArray;
  } else if constexpr (std::is_same_v<T, FreeFormObject>) {
    return kind == K::kObject;
  } else if constexpr (RecordType<T>) {
    return kind == K::kObject || kind == K::kArray;
  } else if constexpr (EnumType<T>) {
    return kind == K::kString || kind == K::kObject;
  } else {
    return true;
  }
}
}  // namespace detail

template <UnionType U>
struct Codec<U> {
  using Variant = decltype(U::value);
  static constexpr std::size_t kStringIndex = detail::string_alternative<Variant>();

  static json::Expected<void> read(json::Reader& reader, U& out, Container container) {
    return take(reader, &out, container);
  }
  static json::Expected<void> check(json::Reader& reader, Container container) {
    return take(reader, nullptr, container);
  }

 private:
  // Reads into `out`, or checks only when it is null.
  static json::Expected<void> take(json::Reader& reader, U* out, Container container) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if constexpr (kStringIndex < std::variant_size_v<Variant>) {
      // No variant but the string one accepts a JSON string, so a string is
      // read straight into it.
      if (*kind == json::Kind::kString) {
        if (out == nullptr) return reader.skip_string();
        return reader.read_string(out->value.template emplace<kStringIndex>());
      }
    }
    // The variants are tried in place first. A variant reads the same on
    // the value in place as on its buffered copy, so the first that reads
    // here is the one the buffered reading picks; only when none reads is
    // the value buffered, for the failure exactly as it lies (a syntax error
    // in the value, or no variant).
    const json::Reader::Mark start = reader.mark();
    if (try_in_place<0>(reader, *kind, start, out)) return {};
    reader.rewind(start);
    auto raw = reader.raw_value();
    if (!raw) return std::unexpected(std::move(raw.error()));
    if (try_variant<0>(reader, *kind, *raw, out)) return {};
    return std::unexpected(
        reader.container_failure(container, detail::no_variant_message(U::kUnionName)));
  }

  template <std::size_t I>
  static json::Expected<void> take_variant(json::Reader& reader, U* out) {
    using Alternative = std::variant_alternative_t<I, Variant>;
    if (out == nullptr) return Codec<Alternative>::check(reader, Container::kArray);
    return Codec<Alternative>::read(reader, out->value.template emplace<I>(), Container::kArray);
  }

  // Tries the variants from the I-th on at the reader's position, rewinding
  // to `start` after each that fails; their failures are dropped.
  template <std::size_t I>
  static bool try_in_place(json::Reader& reader, json::Kind kind, const json::Reader::Mark& start,
                           U* out) {
    if constexpr (I == std::variant_size_v<Variant>) {
      return false;
    } else {
      using Alternative = std::variant_alternative_t<I, Variant>;
      if (detail::may_read<Alternative>(kind)) {
        if (take_variant<I>(reader, out)) return true;
        reader.rewind(start);
      }
      return try_in_place<I + 1>(reader, kind, start, out);
    }
  }

  // Tries the variants from the I-th on, each on a fresh reader over the
  // buffered value; their failures are dropped.
  template <std::size_t I>
  static bool try_variant(const json::Reader& reader, json::Kind kind, std::string_view raw,
                          U* out) {
    if constexpr (I == std::variant_size_v<Variant>) {
      return false;
    } else {
      using Alternative = std::variant_alternative_t<I, Variant>;
      if (detail::may_read<Alternative>(kind)) {
        json::Reader attempt = reader.sub_reader(raw);
        if (take_variant<I>(attempt, out)) return true;
      }
      return try_variant<I + 1>(reader, kind, raw, out);
    }
  }
};

}  // namespace pelk::packages

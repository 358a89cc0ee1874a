// The codec of unions: values that may take one of several forms.
//
// A union is a type with a `value` std::variant and a `kUnionName`. Its
// variants are tried in order on the value, each as if on a copy of it; the
// first that reads wins. A malformed value fails with its syntax failure; a
// well-formed value that no variant reads fails with "data did not match any
// variant of untagged enum NAME", placed as the failure of the innermost
// record (json::Reader::container_failure). Stateless, like the rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/reader.h"
#include "packages/codecs.h"
#include "packages/free_form.h"
#include "packages/record.h"

namespace pelk::packages {

template <class T>
concept UnionType = requires(T u) {
  T::kUnionName;
  u.value.index();
};

namespace detail {
std::string no_variant_message(std::string_view union_name);

// The index of the std::string variant of V, or its size when it has none.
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

// True when no variant of V but the S-th may read a JSON string.
template <class V, std::size_t S>
constexpr bool only_string_reads_strings() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return ((I == S || !may_read<std::variant_alternative_t<I, V>>(json::Kind::kString)) && ...);
  }
  (std::make_index_sequence<std::variant_size_v<V>>{});
}
}  // namespace detail

template <UnionType U>
struct Codec<U> {
  using Variant = decltype(U::value);
  static constexpr std::size_t kStringIndex = detail::string_alternative<Variant>();
  static_assert(kStringIndex == std::variant_size_v<Variant> ||
                    detail::only_string_reads_strings<Variant, kStringIndex>(),
                "a JSON string is read straight into the string variant, so no other "
                "variant may accept one");
  static constexpr bool kTakesAnyString = kStringIndex < std::variant_size_v<Variant>;

  static json::Expected<void> read(json::Reader& reader, U& out, Container container) {
    return take(reader, &out, container);
  }
  static json::Expected<void> check(json::Reader& reader, Container container) {
    return take(reader, nullptr, container);
  }
  // The variants tried in order as take does, from one mark.
  static json::Tokens::At accept(const json::Tokens& in, json::Tokens::At at, int depth) {
    const char c = in.peek(at);
    if constexpr (kStringIndex < std::variant_size_v<Variant>) {
      if (c == '"')
        return in.skip_string(at);
    }
    return accept_from<0>(in, at, depth, json::Reader::kind_of(c));
  }

 private:
  // Reads into `out`, or checks only when it is null.
  static json::Expected<void> take(json::Reader& reader, U* out, Container container) {
    auto kind = reader.peek();
    if (!kind)
      return std::unexpected(std::move(kind.error()));
    if constexpr (kStringIndex < std::variant_size_v<Variant>) {
      // No variant but the string one accepts a JSON string (asserted
      // above), so a string is read straight into it.
      if (*kind == json::Kind::kString) {
        if (out == nullptr)
          return reader.skip_string();
        return reader.read_string(out->value.template emplace<kStringIndex>());
      }
    }
    // The variants are tried in place, each from the same mark. That is the
    // same as trying each on a copy of the value: a variant that reads takes
    // only the bytes of the value, and its reading is decided by those bytes
    // and the depth, which the copy would share. So when none reads in place,
    // none would read on a copy either, and all that is left to tell is
    // whether the value is malformed (its syntax failure, as it lies) or well
    // formed and of no variant.
    const json::Reader::Mark start = reader.mark();
    if (try_in_place<0>(reader, *kind, start, out))
      return {};
    reader.rewind(start);
    if (auto skipped = reader.skip_value(); !skipped)
      return skipped;
    return std::unexpected(
        reader.container_failure(container, detail::no_variant_message(U::kUnionName)));
  }

  template <std::size_t I>
  static json::Tokens::At accept_from(const json::Tokens& in, json::Tokens::At at, int depth,
                                      json::Kind kind) {
    if constexpr (I == std::variant_size_v<Variant>) {
      return nullptr;
    } else {
      using Alternative = std::variant_alternative_t<I, Variant>;
      if (detail::may_read<Alternative>(kind)) {
        if (const json::Tokens::At end = Codec<Alternative>::accept(in, at, depth))
          return end;
      }
      return accept_from<I + 1>(in, at, depth, kind);
    }
  }

  template <std::size_t I>
  static json::Expected<void> take_variant(json::Reader& reader, U* out) {
    using Alternative = std::variant_alternative_t<I, Variant>;
    if (out == nullptr)
      return Codec<Alternative>::check(reader, Container::kArray);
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
        if (take_variant<I>(reader, out))
          return true;
        reader.rewind(start);
      }
      return try_in_place<I + 1>(reader, kind, start, out);
    }
  }
};

}  // namespace pelk::packages

// The codecs of the plain field types of a record (the rule and the Codec
// protocol are in record.h):
//  - a string, a boolean: the JSON value of that type ("invalid type: FOUND,
//    expected a string" or "a boolean" otherwise);
//  - std::optional<T> and Boxed<T>: null leaves the field empty, anything
//    else is read as a T;
//  - std::vector<T>: a JSON array of T ("a sequence");
//  - FreeFormObject: any JSON object ("a map"), kept whole;
//  - an enumeration E that specialises EnumSchema<E>: a string naming one of
//    its values, or an object with one member whose key names it and whose
//    value is null.
// Stateless, like the rule.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "packages/free_form.h"
#include "packages/record.h"

namespace pelk::packages {

// Specialised per enumeration: `static constexpr std::string_view kName` and
// `static constexpr std::array<std::string_view, N> kValues`, the JSON
// spelling of each enumerator in the order of its underlying value.
template <class E>
struct EnumSchema;

template <class E>
concept EnumType = std::is_enum_v<E> && requires {
  EnumSchema<E>::kName;
  EnumSchema<E>::kValues;
};

template <>
struct Codec<std::string> {
  static constexpr bool kTakesAnyString = true;
  static json::Expected<void> read(json::Reader& reader, std::string& out, Container) {
    return reader.read_string(out, "a string");
  }
  static json::Expected<void> check(json::Reader& reader, Container) {
    return reader.skip_string("a string");
  }
  static json::Tokens::At accept(const json::Tokens& in, json::Tokens::At at, int) {
    return in.skip_string(at);
  }
  static json::Tokens::At accept_into(const json::Tokens& in, json::Tokens::At at,
                                      std::string& out) {
    std::string_view content;
    if ((at = in.plain_string(at, content)))
      out.assign(content);
    return at;
  }
  static json::Tokens::At accept_into(const json::Tokens& in, json::Tokens::At at, int,
                                      std::string& out) {
    return accept_into(in, at, out);
  }
};

template <>
struct Codec<bool> {
  static json::Expected<void> read(json::Reader& reader, bool& out, Container) {
    auto value = reader.read_bool("a boolean");
    if (!value)
      return std::unexpected(std::move(value.error()));
    out = *value;
    return {};
  }
  static json::Expected<void> check(json::Reader& reader, Container container) {
    bool ignored = false;
    return read(reader, ignored, container);
  }
  static json::Tokens::At accept(const json::Tokens& in, json::Tokens::At at, int) {
    return in.boolean(at);
  }
  static json::Tokens::At accept_into(const json::Tokens& in, json::Tokens::At at, int, bool& out) {
    const bool yes = in.peek(at) == 't';
    if ((at = in.boolean(at)))
      out = yes;
    return at;
  }
};

// An optional field: null leaves it empty, anything else is its value.
template <class Optional>
requires detail::IsOptional<Optional>::value struct Codec<Optional> {
  using Value = std::remove_cvref_t<decltype(*std::declval<Optional&>())>;
  static constexpr bool kTakesAnyString = detail::takes_any_string<Value>();

  static json::Expected<void> read(json::Reader& reader, Optional& out, Container container) {
    auto null = reader.null_if_present();
    if (!null)
      return std::unexpected(std::move(null.error()));
    if (*null) {
      out.reset();
      return {};
    }
    return Codec<Value>::read(reader, out.emplace(), container);
  }
  static json::Expected<void> check(json::Reader& reader, Container container) {
    auto null = reader.null_if_present();
    if (!null)
      return std::unexpected(std::move(null.error()));
    if (*null)
      return {};
    return Codec<Value>::check(reader, container);
  }
  static json::Tokens::At accept(const json::Tokens& in, json::Tokens::At at, int depth) {
    if (in.peek(at) == 'n')
      return in.null(at);
    return Codec<Value>::accept(in, at, depth);
  }
  static json::Tokens::At accept_into(const json::Tokens& in, json::Tokens::At at, int depth,
                                      Optional& out) {
    if (in.peek(at) == 'n') {
      if ((at = in.null(at)))
        out.reset();
      return at;
    }
    return Codec<Value>::accept_into(in, at, depth, out.emplace());
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static json::Expected<void> read(json::Reader& reader, std::vector<T>& out, Container) {
    if (auto begun = reader.begin_array("a sequence"); !begun)
      return begun;
    out.clear();
    for (;;) {
      auto more = reader.next_element();
      if (!more)
        return std::unexpected(std::move(more.error()));
      if (!*more)
        break;
      // Most lists are short: room for a few at once spares the regrowths.
      if (out.empty())
        out.reserve(4);
      if (auto read = Codec<T>::read(reader, out.emplace_back(), Container::kArray); !read) {
        return read;
      }
    }
    return reader.end_array();
  }
  static json::Expected<void> check(json::Reader& reader, Container) {
    if (auto begun = reader.begin_array("a sequence"); !begun)
      return begun;
    for (;;) {
      auto more = reader.next_element();
      if (!more)
        return std::unexpected(std::move(more.error()));
      if (!*more)
        break;
      if (auto read = Codec<T>::check(reader, Container::kArray); !read)
        return read;
    }
    return reader.end_array();
  }
  static json::Tokens::At accept(const json::Tokens& in, json::Tokens::At at, int depth) {
    if (!(at = in.enter(at, '[', depth)))
      return nullptr;
    if (const json::Tokens::At closed = in.take(at, ']'))
      return closed;
    for (;;) {
      if (!(at = Codec<T>::accept(in, at, depth + 1)))
        return nullptr;
      if (const json::Tokens::At next = in.take(at, ',')) {
        at = next;
        continue;
      }
      return in.take(at, ']');
    }
  }
};

template <>
struct Codec<FreeFormObject> {
  static json::Expected<void> read(json::Reader& reader, FreeFormObject& out, Container);
  static json::Expected<void> check(json::Reader& reader, Container);
  static json::Tokens::At accept(const json::Tokens& in, json::Tokens::At at, int depth);
};

namespace detail {
// An enumeration value: a string naming one of `values`, or an object with
// one member whose key names it and whose value is null. Gives its index.
json::Expected<std::size_t> read_enum(json::Reader& reader,
                                      std::span<const std::string_view> values,
                                      std::string_view name);
// The same on the quick pass's tokens (see Codec::accept).
json::Tokens::At accept_enum(const json::Tokens& in, json::Tokens::At at, int depth,
                             std::span<const std::string_view> values);
}  // namespace detail

template <EnumType E>
struct Codec<E> {
  static json::Expected<void> read(json::Reader& reader, E& out, Container) {
    auto index = detail::read_enum(reader, EnumSchema<E>::kValues, EnumSchema<E>::kName);
    if (!index)
      return std::unexpected(std::move(index.error()));
    out = static_cast<E>(*index);
    return {};
  }
  static json::Expected<void> check(json::Reader& reader, Container container) {
    E ignored{};
    return read(reader, ignored, container);
  }
  static json::Tokens::At accept(const json::Tokens& in, json::Tokens::At at, int depth) {
    return detail::accept_enum(in, at, depth, EnumSchema<E>::kValues);
  }
};

}  // namespace pelk::packages

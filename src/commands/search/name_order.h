// name_before: the order of bucket names as the system holds them (bytes on
// POSIX, UTF-16 on Windows), by Unicode code point, which is the order of
// their UTF-8 encodings; a proper prefix sorts first. Pure functions,
// thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelk::commands::search {

namespace internal {

// A UTF-16 unit's rank: U+E000..U+FFFF move down below the surrogates, so
// that a surrogate pair (a code point above U+FFFF) sorts after every other
// unit, as its code point does.
constexpr std::uint32_t utf16_rank(std::uint32_t unit) {
  if (unit < 0xD800)
    return unit;
  return unit >= 0xE000 ? unit - 0x800 : unit + 0x2000;
}

template <class Char>
constexpr std::uint32_t rank(Char c) {
  if constexpr (sizeof(Char) == 1) {
    return static_cast<unsigned char>(c);
  } else if constexpr (sizeof(Char) == 2) {
    return utf16_rank(static_cast<std::uint16_t>(c));
  } else {
    return static_cast<std::uint32_t>(c);
  }
}

}  // namespace internal

template <class Char>
constexpr bool name_before(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const std::uint32_t x = internal::rank(a[i]);
    const std::uint32_t y = internal::rank(b[i]);
    if (x != y)
      return x < y;
  }
  return a.size() < b.size();
}

}  // namespace pelk::commands::search

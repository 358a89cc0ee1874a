// UTF-8 helpers over byte strings. Thread-safe, no state.
#pragma once

#include <string>
#include <string_view>

namespace pelk::util {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at
// most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Returns `bytes` with every maximal ill-formed subsequence replaced by
// U+FFFD, the way lossy conversions of file names do it.
std::string utf8_lossy(std::string_view bytes);

}  // namespace pelk::util

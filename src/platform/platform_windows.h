// Windows-only pieces of the platform layer that its tests reach directly.
// Only platform_windows.cc and its tests include this header. Pure
// functions: thread-safe, no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelk::platform::windows {

// The plain drive-letter form ("C:\dir") of a verbatim path ("\\?\C:\dir")
// when the plain form names the same file, or nullopt when it would not:
// anything but a drive path (UNC, volume GUID and device paths), a plain form
// of MAX_PATH characters or more, and components that plain paths rewrite or
// cannot hold (ending in a dot or a blank, "." and "..", reserved device
// names such as CON or com1.txt, characters like '<' or '?').
std::optional<std::wstring> plain_form(std::wstring_view verbatim);

// UTF-16 to UTF-8. Lone surrogates become U+FFFD when `lossy`; otherwise
// they make the conversion fail (nullopt).
std::optional<std::string> to_utf8(std::wstring_view text, bool lossy);

// UTF-8 to UTF-16; ill-formed sequences become U+FFFD.
std::wstring to_utf16(std::string_view text);

}  // namespace pelk::platform::windows

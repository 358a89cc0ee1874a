// The text and path rules of Windows that need no system call: UTF-16 to and
// from UTF-8, the plain form of a verbatim path, and the bytes the console
// must wait for. platform_windows.cc uses them; they build on every platform
// so that their tests run everywhere.
//
// Wide text is UTF-16 in wchar_t units, as Windows holds it. Where wchar_t is
// wider (Linux), the same units are held in the wider type: each unit is at
// most 0xFFFF, and a code point above U+FFFF is two units there too.
//
// Pure functions: thread-safe, no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::platform::windows {

// Windows's MAX_PATH: a plain path holds fewer characters than this (its
// terminator takes the last place).
inline constexpr std::size_t kMaxPath = 260;

// The plain drive-letter form ("C:\dir") of a verbatim path ("\\?\C:\dir")
// when the plain form names the same file, or nullopt when it would not:
// anything but a drive path (UNC, volume GUID and device paths), a plain form
// of kMaxPath characters or more, and components that plain paths rewrite or
// cannot hold (ending in a dot or a blank, "." and "..", reserved device
// names such as CON or com1.txt, characters like '<' or '?').
std::optional<std::wstring> plain_form(std::wstring_view verbatim);

// The verbatim form ("\\?\C:\dir", "\\?\UNC\server\share\dir") of an
// absolute plain path that the program built from names it listed or was
// given, so that the file system sees each name as written: plain paths drop
// a trailing dot from every component, trailing dots and blanks from the
// last, and take a last component such as "con" or "nul.txt" for a device.
// Only what the program itself means by the path is applied: "/" and "\"
// both separate components (runs of them count as one), "." is dropped and
// ".." removes the component before it, never the drive or the share.
// Anything else is returned as it is: a path that is verbatim or a device
// path already ("\\?\", "\\.\"), and paths that are not absolute
// (relative, "C:dir", "\dir"), which only the system can complete.
std::wstring verbatim_form(std::wstring_view path);

// The words of a command line, split by the rules of the Microsoft C
// runtime: the first (the program's name) ends at the first blank or tab
// outside double quotes, which are dropped, and backslashes in it are plain
// characters. The rest are separated by blanks and tabs outside double
// quotes; 2n backslashes before a double quote stand for n backslashes and
// the quote opens or closes a quoted part, 2n+1 backslashes before one for n
// backslashes and a literal quote; inside a quoted part two double quotes
// stand for one literal quote; other backslashes are plain characters; a
// quoted part that is never closed runs to the end. An empty command line
// has no words at all (the caller names the program).
std::vector<std::wstring> split_command_line(std::wstring_view line);

// UTF-16 to UTF-8. Lone surrogates become U+FFFD when `lossy`; otherwise
// they make the conversion fail (nullopt).
std::optional<std::string> to_utf8(std::wstring_view text, bool lossy);

// UTF-8 to UTF-16; ill-formed sequences become U+FFFD.
std::wstring to_utf16(std::string_view text);

// Bytes of an incomplete UTF-8 sequence at the end of `bytes` (0 to 3): a
// lead byte, and fewer continuation bytes after it than it needs. The
// console is written UTF-16, so these are kept back until the rest arrives.
std::size_t incomplete_tail(std::string_view bytes);

// How many of the first units of `text` to write as one piece of at most
// `most` units (at least 2): all of them when they fit, and never a high
// surrogate without the low one after it.
std::size_t console_piece(std::wstring_view text, std::size_t most);

}  // namespace pelk::platform::windows

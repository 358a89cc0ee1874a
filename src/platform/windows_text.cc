/*
 * Converts Windows paths, command lines and text in memory, keeping no state between calls. The
 * two path directions are not mirror images: plain_form drops the prefix only once each component
 * has passed plain_component_ok, while verbatim_form resolves separators and dot components itself
 * through append_components, because Windows takes a verbatim path literally. The text conversions
 * walk UTF-16 units or UTF-8 bytes with the util helpers. incomplete_tail and console_piece return
 * only counts and leave the cutting to the caller.
 */
#include "platform/windows_text.h"

#include <algorithm>
#include <array>

#include "util/utf8.h"

namespace pelk::platform::windows {
namespace {

// Case-insensitive ASCII comparison of `a` with the upper-case `upper`.
bool equals_upper(std::wstring_view a, std::wstring_view upper) {
  // Equal sizes keep upper[i] in range below, and stop a longer name such as "CONSOLE" from
  // matching "CON".
  if (a.size() != upper.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t c = a[i];
    if (c >= L'a' && c <= L'z')
      c = static_cast<wchar_t>(c - L'a' + L'A');
    if (c != upper[i])
      return false;
  }
  return true;
}

// Names that plain paths take as devices in any directory, also with an
// extension ("nul.txt") or blanks before it ("CON .log").
bool is_reserved_name(std::wstring_view component) {
  // The first dot ends the stem, and blanks before it are then dropped: "CON .log" gives "CON ",
  // then "CON". Without a dot, find gives npos and the stem is the whole component.
  std::wstring_view stem = component.substr(0, component.find(L'.'));
  while (!stem.empty() && stem.back() == L' ')
    stem.remove_suffix(1);
  static constexpr std::array<std::wstring_view, 6> kNames = {L"CON", L"PRN",    L"AUX",
                                                              L"NUL", L"CONIN$", L"CONOUT$"};
  for (auto name : kNames) {
    if (equals_upper(stem, name))
      return true;
  }
  // Exactly four characters: "COM1" is reserved, "COM0x" is not.
  if (stem.size() == 4 &&
      (equals_upper(stem.substr(0, 3), L"COM") || equals_upper(stem.substr(0, 3), L"LPT"))) {
    const wchar_t digit = stem[3];
    // Windows also counts the superscript digits one to three.
    return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 ||
           digit == 0x00B3;
  }
  return false;
}

bool plain_component_ok(std::wstring_view component) {
  if (component.empty() || component == L"." || component == L"..")
    return false;
  if (component.back() == L'.' || component.back() == L' ')
    return false;
  // The backslash is missing from this set because plain_form has already split the path at it. A
  // colon is refused here, so "a:stream" keeps its prefix.
  for (wchar_t c : component) {
    if (c < 0x20 || std::wstring_view(L"<>:\"/|?*").find(c) != std::wstring_view::npos) {
      return false;
    }
  }
  return !is_reserved_name(component);
}

char32_t unit(wchar_t c) {
  return static_cast<char32_t>(c);
}

}  // namespace

std::optional<std::wstring> plain_form(std::wstring_view verbatim) {
  constexpr std::wstring_view kPrefix = L"\\\\?\\";
  if (!verbatim.starts_with(kPrefix))
    return std::nullopt;
  std::wstring_view plain = verbatim.substr(kPrefix.size());
  // A drive letter, a colon and the root separator.
  if (plain.size() < 3 || plain[1] != L':' || plain[2] != L'\\')
    return std::nullopt;
  const wchar_t drive = plain[0];
  if (!((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z'))) {
    return std::nullopt;
  }
  // The prefix is not counted: a plain form of 259 characters passes, one of 260 does not.
  if (plain.size() >= kMaxPath)
    return std::nullopt;
  std::wstring_view rest = plain.substr(3);
  // A bare root such as "C:\" leaves `rest` empty and skips the loop. A doubled separator yields
  // an empty component, which plain_component_ok refuses.
  while (!rest.empty()) {
    const std::size_t end = rest.find(L'\\');
    const std::wstring_view component = rest.substr(0, end);
    if (!plain_component_ok(component))
      return std::nullopt;
    if (end == std::wstring_view::npos)
      break;
    rest.remove_prefix(end + 1);
    // A trailing separator is only allowed after the root.
    if (rest.empty())
      return std::nullopt;
  }
  return std::wstring(plain);
}

namespace {

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool is_drive_letter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Appends the components of `rest` to `out`, which ends in the separator
// after the part that ".." cannot remove (the drive or the share).
void append_components(std::wstring& out, std::wstring_view rest) {
  // Everything before `base` is fixed; ".." may shorten `out` down to this length but no further.
  const std::size_t base = out.size();
  const bool trailing = !rest.empty() && is_separator(rest.back());
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end]))
      ++end;
    const std::wstring_view component = rest.substr(0, end);
    rest.remove_prefix(end);
    while (!rest.empty() && is_separator(rest.front()))
      rest.remove_prefix(1);
    if (component.empty() || component == L".")
      continue;
    if (component == L"..") {
      // With "C:\a\..\..\b", the first ".." cuts "a\" back to `base`, the second finds nothing to
      // remove, and the result ends in "C:\b".
      if (out.size() > base) {
        out.pop_back();  // the separator after the last component
        out.resize(std::max(base, out.rfind(L'\\') + 1));
      }
      continue;
    }
    out.append(component);
    out.push_back(L'\\');
  }
  // Each component was appended with a separator, so the last one goes unless the input ended in
  // one. The size check keeps the root's own separator: "C:\a\.." gives "C:\", not "C:".
  if (out.size() > base && !trailing)
    out.pop_back();
}

}  // namespace

std::wstring verbatim_form(std::wstring_view path) {
  // The separator after the colon is required: "C:dir" depends on the drive's current directory
  // and falls through unchanged.
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == L':' && is_separator(path[2])) {
    std::wstring out = L"\\\\?\\";
    out.append(path.substr(0, 2));
    out.push_back(L'\\');
    append_components(out, path.substr(3));
    return out;
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::wstring_view rest = path.substr(2);
    // "\\?\" and "\\.\" (either slash): verbatim and device paths.
    if (!rest.empty() && (rest[0] == L'?' || rest[0] == L'.') &&
        (rest.size() == 1 || is_separator(rest[1]))) {
      return std::wstring(path);
    }
    // \\server\share, then the rest.
    std::size_t server = 0;
    while (server < rest.size() && !is_separator(rest[server]))
      ++server;
    std::size_t share = server + 1;
    while (share < rest.size() && !is_separator(rest[share]))
      ++share;
    // Both names must be present and not empty. For "\\server" the scan stops at the end of
    // `rest`, and returning here keeps the substr calls below in range.
    if (server == 0 || server >= rest.size() || share == server + 1)
      return std::wstring(path);
    std::wstring out = L"\\\\?\\UNC\\";
    out.append(rest.substr(0, server));
    out.push_back(L'\\');
    out.append(rest.substr(server + 1, share - server - 1));
    out.push_back(L'\\');
    // Without anything after the share, `share` equals rest.size(), and substr(share + 1) would
    // throw. "\\server\share" thus gets an empty rest and ends in the separator.
    append_components(out, share < rest.size() ? rest.substr(share + 1) : std::wstring_view());
    return out;
  }
  return std::wstring(path);
}

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> words;
  if (line.empty())
    return words;
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  std::size_t at = 0;
  // The program's name: quotes only keep blanks in it.
  std::wstring word;
  bool quoted = false;
  for (; at < line.size() && (quoted || !blank(line[at])); ++at) {
    if (line[at] == L'"') {
      quoted = !quoted;
    } else {
      word += line[at];
    }
  }
  words.push_back(std::move(word));
  quoted = false;
  for (;;) {
    while (at < line.size() && blank(line[at]))
      ++at;
    if (at == line.size())
      return words;
    // `word` was moved from, so it is cleared to a known empty state before reuse. An argument of
    // just two quotes still becomes an empty word.
    word.clear();
    while (at < line.size() && (quoted || !blank(line[at]))) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == L'\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == L'"') {
        // Half of the backslashes are kept, rounded down; an odd one left over escapes the quote.
        // Three before a quote give one backslash and a literal quote, two give one backslash and
        // a quote that opens or closes.
        word.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          word += L'"';
        } else if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
          word += L'"';
          // Skips the first quote of the doubled pair, and the step below the second; the quoted
          // part stays open, so "a""b" in quotes reads as a"b.
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        word.append(backslashes, L'\\');
        // The backslashes may have run up to a blank or the end of the line, so the next character
        // is checked again before it is taken.
        if (at < line.size() && (quoted || !blank(line[at])))
          word += line[at++];
      }
    }
    words.push_back(std::move(word));
  }
}

std::optional<std::string> to_utf8(std::wstring_view text, bool lossy) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = unit(text[i]);
    if (util::is_high_surrogate(c) && i + 1 < text.size() &&
        util::is_low_surrogate(unit(text[i + 1]))) {
      util::append_utf8(out, util::from_surrogates(c, unit(text[i + 1])));
      // The low surrogate was consumed with the high one; without this step it would be seen again
      // as a lone one.
      ++i;
    } else if (util::is_high_surrogate(c) || util::is_low_surrogate(c)) {
      if (!lossy)
        return std::nullopt;
      util::append_utf8(out, 0xFFFD);
    } else {
      util::append_utf8(out, c);
    }
  }
  return out;
}

std::wstring to_utf16(std::string_view text) {
  const std::string valid = util::utf8_lossy(text);
  std::wstring out;
  // Enough for the whole result: no code point takes more UTF-16 units than UTF-8 bytes (one to
  // three bytes give one unit, four give two).
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();)
    util::append_utf16(out, util::next_code_point(valid, i));
  return out;
}

std::size_t incomplete_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  // Three bytes back suffice, since a lead byte four back already has its longest sequence
  // complete. For F0 9F 98, two continuation bytes are passed, then F0 needs 4 but has 3, so 3 are
  // kept back.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80)
      continue;  // a continuation byte: look further back
    std::size_t need = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 4;
    }
    return need > back ? back : 0;
  }
  return 0;
}

std::size_t console_piece(std::wstring_view text, std::size_t most) {
  std::size_t piece = std::min(text.size(), most);
  // A high surrogate that ends the whole text is not held back, as nothing follows it. Were `most`
  // 1, a leading pair would give a piece of 0 units, hence the minimum of 2.
  if (piece < text.size() && util::is_high_surrogate(unit(text[piece - 1])))
    --piece;
  return piece;
}

}  // namespace pelk::platform::windows

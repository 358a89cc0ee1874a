#include "apps/apps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace pelk::apps {

namespace {
// Joined as one piece: the forward slash stays in the path as written
// (except under a verbatim Windows root, where it would name no separator).
constexpr const char* kInstallRecordPiece = "current/install.json";
}  // namespace

platform::Path apps_dir(const platform::Path& root) {
  return root / "apps";
}

Result<platform::Listing> installed_entries(const platform::Path& root) {
  auto listing = platform::list_dir(apps_dir(root));
  if (!listing)
    return std::unexpected(std::move(listing.error()));
  // A listing can open and still break off partway. The names read until then are dropped, so a
  // caller never takes a partial listing for the whole.
  if (listing->error)
    return std::unexpected(std::move(*listing->error));
  return std::move(*listing);
}

bool is_scoop_entry(const platform::Path::string_type& name) {
  return platform::native_equals(name, "scoop");
}

PackageDirs::PackageDirs(const platform::Path& root, const platform::Listing& listing)
    : listing_(listing) {
  if (listing.names.empty())
    return;
  auto canonical = platform::canonical(apps_dir(root));
  if (!canonical)
    return;
  // Reached through links, apps counts those against the system's limit
  // of links followed in resolving each entry's path.
  apps_linked_ = canonical->native() != apps_dir(root).native();
  canonical_apps_ = std::move(*canonical);
  static const platform::Path::string_type x = platform::Path("x").native();
  canonical_prefix_ = platform::join_text(*canonical_apps_, x);
  canonical_prefix_->pop_back();
}

Result<platform::Path> PackageDirs::resolve(const platform::Path::string_type& name) const {
  if (canonical_apps_ && !apps_linked_)
    return platform::canonical_entry(*canonical_apps_, name);
  if (canonical_apps_) {
    // A plain entry is canonical below the canonical apps; a link is
    // resolved from apps as listed, with apps's own links counted.
    auto entry = platform::canonical_entry(*canonical_apps_, name);
    if (!entry || entry->native() == platform::join_text(*canonical_apps_, name))
      return entry;
  }
  return platform::canonical(listing_.entry(name));
}

namespace {
// <dir>/current/<file>: "current" always ends in a name, so the second join
// always writes the preferred separator.
platform::Path::string_type in_current(const platform::Path& package_dir, std::string_view file) {
  static const platform::Path::string_type current = platform::Path("current").native();
  platform::Path::string_type text = platform::join_text(package_dir, current);
  text += platform::Path::preferred_separator;
  // The characters are copied one by one into the system's unit type, which is correct for wide
  // text only because the file names passed in are ASCII.
  text.append(file.begin(), file.end());
  return text;
}
}  // namespace

platform::Path::string_type current_manifest_path(const platform::Path& package_dir) {
  return in_current(package_dir, "manifest.json");
}

platform::Path::string_type current_install_path(const platform::Path& package_dir) {
  return in_current(package_dir, "install.json");
}

namespace {
// <name>/current/<file>, as in_current writes it after the apps directory.
void below_current(const platform::Path::string_type& name, std::string_view file,
                   platform::Path::string_type& text) {
  static const platform::Path::string_type current = platform::Path("current").native();
  // Assignment drops what the string held and can reuse its buffer. For "git" and "install.json"
  // the result is git/current/install.json where the separator is a slash.
  text = name;
  text += platform::Path::preferred_separator;
  text += current;
  text += platform::Path::preferred_separator;
  text.append(file.begin(), file.end());
}
}  // namespace

void current_manifest_below(const platform::Path::string_type& name,
                            platform::Path::string_type& into) {
  below_current(name, "manifest.json", into);
}

void current_install_below(const platform::Path::string_type& name,
                           platform::Path::string_type& into) {
  below_current(name, "install.json", into);
}

platform::Path entry_install_record(const platform::Path& entry) {
  return platform::join_piece(entry, kInstallRecordPiece);
}

platform::Path package_install_record(const platform::Path& root, std::string_view name) {
  const platform::Path package(
      platform::join_text(apps_dir(root), platform::path_from_text(name).native()));
  return platform::join_piece(package, kInstallRecordPiece);
}

InstallRecordPaths::InstallRecordPaths(const platform::Path& root) {
  // The record of a package named "x", split around its name.
  const platform::Path record = package_install_record(root, "x");
  // For the root "root", the text up to the name is root/apps/x, 11 characters, and the rest of
  // the record is /current/install.json. The trailing x is removed only after the split, because
  // the split position counts it.
  before_ = (apps_dir(root) / platform::path_from_text("x")).native();
  after_ = record.native().substr(before_.size());
  before_.pop_back();
}

// The name is converted but not joined, so its text lands unchanged between the two stored parts.
platform::Path::string_type InstallRecordPaths::of(std::string_view name) const {
  platform::Path::string_type text = before_;
  text += platform::path_from_text(name).native();
  text += after_;
  return text;
}

namespace {
// `into` = the system's text of the name `name` (UTF-8): the bytes themselves
// where the system's text is bytes. A template, so that only the branch of
// the system's own string type is compiled.
template <class Native>
void assign_name(Native& into, std::string_view name) {
  if constexpr (std::is_same_v<Native, std::string>)
    into.assign(name);
  else
    into = platform::path_from_text(name).native();
}
}  // namespace

void InstallRecordPaths::below_apps(std::string_view name,
                                    platform::Path::string_type& into) const {
  // The name replaces the old content before the tail is added; the tail brings its own leading
  // separator.
  assign_name(into, name);
  into += after_;
}

namespace {
// The bytes of a plain name: ASCII letters and digits, '-', '_', '+', '.'.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c) {
    plain[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                         (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                                         c == '+' || c == '.';
  }
  return plain;
}();

bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.')
    return false;
  bool plain = true;
  for (const char c : name)
    plain &= kPlainByte[static_cast<unsigned char>(c)];
  return plain;
}

// The eight bytes of `word` with ASCII capitals made small, all at once: a
// byte is a capital where adding 0x80 - 'A' to its low seven bits sets its
// high bit and adding 0x80 - 'Z' - 1 does not, and it is itself below 0x80.
std::uint64_t lowered_word(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::uint64_t low = word & (0x7F * kOnes);
  const std::uint64_t capital =
      ((low + (0x80 - 'A') * kOnes) ^ (low + (0x80 - 'Z' - 1) * kOnes)) & ~word & (0x80 * kOnes);
  return word | capital >> 2;
}

// The `n` (1 to 7) bytes at `p` as the low bytes of a word, the rest 0:
// from loads that overlap, each within the bytes.
std::uint64_t tail_word(const char* p, std::size_t n) {
  const auto byte = [p](std::size_t i) {
    return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  };
  if (n < 4)
    return byte(0) | byte(n / 2) | byte(n - 1);
  std::uint32_t first, last;
  std::memcpy(&first, p, sizeof first);
  std::memcpy(&last, p + n - 4, sizeof last);
  return std::uint64_t{first} | std::uint64_t{last} << (8 * (n - 4));
}

// A hash of the bytes of `text` in ASCII lower case, eight at a time.
std::uint64_t folded_hash(std::string_view text) {
  std::uint64_t hash = text.size();
  const auto mix = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    hash ^= hash >> 29;
  };
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    mix(lowered_word(word));
  }
  if (at < text.size())
    mix(lowered_word(tail_word(text.data() + at, text.size() - at)));
  return hash;
}
}  // namespace

namespace {
// The key of a name in ASCII lower case: its hash, never 0 (a free place).
std::uint64_t folded_key(std::string_view text) {
  const std::uint64_t hash = folded_hash(text);
  return hash == 0 ? 1 : hash;
}
}  // namespace

InstalledNames::InstalledNames(const platform::Path& root) {
  auto listing = platform::list_dir(apps_dir(root));
  if (!listing || listing->error)
    return;
  std::vector<std::uint64_t> keys;
  keys.reserve(listing->names.size());
  std::string folded;
  for (const auto& entry : listing->names) {
    folded.clear();
    for (const auto unit : entry) {
      if (static_cast<std::make_unsigned_t<platform::Path::value_type>>(unit) >= 0x80)
        return;
      folded += static_cast<char>(unit);
    }
    keys.push_back(folded_key(folded));
  }
  std::size_t count = 1;
  while (count * std::tuple_size_v<decltype(Keys::key)> < 2 * keys.size())
    count *= 2;
  lines_.resize(count);
  for (const std::uint64_t key : keys) {
    for (std::size_t at = key & (count - 1);; at = (at + 1) & (count - 1)) {
      auto& line = lines_[at].key;
      auto place = std::find_if(line.begin(), line.end(),
                                [key](std::uint64_t k) { return k == 0 || k == key; });
      if (place != line.end()) {
        *place = key;
        break;
      }
    }
  }
  listed_ = true;
}

bool InstalledNames::may_have_record(std::string_view name) const {
  if (!listed_ || !plain_name(name))
    return true;
  const std::uint64_t key = folded_key(name);
  const std::size_t mask = lines_.size() - 1;
  for (std::size_t at = key & mask;; at = (at + 1) & mask) {
    for (const std::uint64_t k : lines_[at].key) {
      if (k == key)
        return true;
      if (k == 0)
        return false;
    }
  }
}

std::string package_name(const platform::Path& package_dir) {
  return platform::file_name_text(package_dir);
}

Result<std::int64_t> update_seconds(const platform::Path& package_dir) {
  return platform::modified_seconds(package_dir);
}

}  // namespace pelk::apps

// The installed-packages layout under <root>/apps.
//
// Each entry of <root>/apps is one installed package, named by its final
// component; the entry named exactly "scoop" is the package manager itself.
// The active version lies in <package>/current, with manifest.json and
// install.json in it. Plain path computations and one directory listing;
// nothing here keeps state, so everything is thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "util/error.h"

namespace pelk::apps {

// <root>/apps.
platform::Path apps_dir(const platform::Path& root);

// The listing of <root>/apps: every entry, in listing order, unfiltered.
// Fails with the I/O error of opening the listing or of reading an entry.
Result<platform::Listing> installed_entries(const platform::Path& root);

// True when the entry's name is exactly "scoop" (byte for byte).
bool is_scoop_entry(const platform::Path::string_type& name);

// Resolves the entries of one listing of <root>/apps to their absolute,
// link-resolved paths. The apps directory itself is resolved once, here;
// when that fails, each entry is resolved whole, so that the error is the
// entry's own; where apps is reached through a link, so is each entry that
// is a link, since the system counts the links of apps too against its limit
// of links followed in one path. Immutable after construction: resolve() is thread-safe.
class PackageDirs {
 public:
  // `listing` is installed_entries(root); it must outlive this object.
  PackageDirs(const platform::Path& root, const platform::Listing& listing);

  // The entry's absolute, link-resolved path; the canonicalisation's I/O
  // error on failure (for example a dangling link).
  Result<platform::Path> resolve(const platform::Path::string_type& name) const;

  // The text in front of an entry's name in the path resolve() gives for an
  // entry that is no link (Listing::prefix of the resolved apps directory),
  // for a platform::OpenDir on it; nullopt when apps did not resolve.
  const std::optional<platform::Path::string_type>& canonical_prefix() const {
    return canonical_prefix_;
  }

 private:
  const platform::Listing& listing_;
  std::optional<platform::Path> canonical_apps_;
  bool apps_linked_ = false;  // apps is reached through a link
  std::optional<platform::Path::string_type> canonical_prefix_;
};

// <dir>/current/manifest.json and <dir>/current/install.json of a (canonical)
// package directory, as the system's text (files that are only opened).
platform::Path::string_type current_manifest_path(const platform::Path& package_dir);
platform::Path::string_type current_install_path(const platform::Path& package_dir);
// The same two files of the entry `name` of a canonical apps directory,
// relative to it, written into `into` (what it held is dropped), for a
// caller that builds many of them in one string:
// current_manifest_path(<apps>/<name>) is the apps directory's prefix
// (PackageDirs::canonical_prefix) and this.
void current_manifest_below(const platform::Path::string_type& name,
                            platform::Path::string_type& into);
void current_install_below(const platform::Path::string_type& name,
                           platform::Path::string_type& into);

// <entry>/"current/install.json", the piece joined as one (its forward slash
// is kept as written).
platform::Path entry_install_record(const platform::Path& entry);

// <root>/apps/<name>/"current/install.json", the last piece joined as one:
// what InstallRecordPaths is worked out from (the commands use that), and
// what its test holds it to.
platform::Path package_install_record(const platform::Path& root, std::string_view name);

// package_install_record() for many names under one root: the text around
// the name is worked out once, and each path is built by concatenation.
// Immutable after construction: thread-safe.
class InstallRecordPaths {
 public:
  explicit InstallRecordPaths(const platform::Path& root);
  // As the system's text.
  platform::Path::string_type of(std::string_view name) const;
  // The same path in two parts: the text in front of the name, which is
  // <root>/apps as a join writes it in front of an entry (Listing::prefix),
  // and the rest, relative to <root>/apps, written into `into` (what it held
  // is dropped) for a caller that builds many of them in one string. of(name)
  // is their concatenation.
  const platform::Path::string_type& apps_prefix() const { return before_; }
  void below_apps(std::string_view name, platform::Path::string_type& into) const;

 private:
  platform::Path::string_type before_;  // <root>/apps/
  platform::Path::string_type after_;   // /current/install.json
};

// Which names may have an install record under <root>/apps, from one
// listing of it: a search opens <root>/apps/<name>/current/install.json only
// where an entry of apps could be what the system opens for <name>. No name
// is ruled out that the system could open: a file system that ignores case
// (Windows, WSL's drives, vfat) opens the entry "git" for "Git", and Windows
// also takes a name ending in a dot, or a short name with "~", for another.
// So a name is ruled out only when it is plain (ASCII letters, digits and
// "-_+", with dots only inside) and equals no entry with case ignored;
// every other name may have a record, and so does every name when apps
// cannot be listed or has an entry that is not ASCII (which a file system
// could fold onto an ASCII name). Immutable after construction: thread-safe.
class InstalledNames {
 public:
  // Every name may have a record.
  InstalledNames() = default;
  // Lists <root>/apps once.
  explicit InstalledNames(const platform::Path& root);

  // False only when no entry of apps could have the record of `name`.
  bool may_have_record(std::string_view name) const;

 private:
  // Eight keys, one line of the processor's cache: a name is looked up in
  // one line, where the names are few enough to leave most lines room.
  struct alignas(64) Keys {
    std::array<std::uint64_t, 8> key{};  // 0: free
  };

  bool listed_ = false;
  // The hash of each entry in ASCII lower case (0 stands as 1): a table of
  // lines, a power of two in number and at most half full, each hash in the
  // line its low bits name or the next that has room. A name whose hash is
  // none of them is no entry; one whose hash is an entry's is taken to be
  // it, which at the worst opens a record that is not there.
  std::vector<Keys> lines_;
};

// The package name: the final component of the (canonical) package
// directory as text, lossily.
std::string package_name(const platform::Path& package_dir);

// The package directory's own last-modification time (links followed) in
// whole seconds since 1970-01-01T00:00:00 UTC. Fails with the metadata's I/O
// error, or "second time provided was later than self" before 1970.
Result<std::int64_t> update_seconds(const platform::Path& package_dir);

}  // namespace pelk::apps

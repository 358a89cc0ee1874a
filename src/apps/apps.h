// The installed-packages layout under <root>/apps.
//
// Each entry of <root>/apps is one installed package, named by its final
// component; the entry named exactly "scoop" is the package manager itself.
// The active version lies in <package>/current, with manifest.json and
// install.json in it. Plain path computations and one directory listing;
// nothing here keeps state, so everything is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "util/error.h"

namespace pelk::apps {

// <root>/apps.
platform::Path apps_dir(const platform::Path& root);

// Every entry of <root>/apps as a full path, in listing order, unfiltered.
// Fails with the I/O error of opening the listing or of reading an entry.
Result<std::vector<platform::Path>> installed_entries(const platform::Path& root);

// True when the entry's final component is exactly "scoop" (byte for byte).
bool is_scoop_entry(const platform::Path& entry);

// The entry's absolute, link-resolved path; the canonicalisation's I/O error
// on failure (for example a dangling link).
Result<platform::Path> canonical_package_dir(const platform::Path& entry);

// <dir>/current/manifest.json and <dir>/current/install.json of a (canonical)
// package directory.
platform::Path current_manifest_path(const platform::Path& package_dir);
platform::Path current_install_path(const platform::Path& package_dir);

// <entry>/"current/install.json", the piece joined as one (its forward slash
// is kept as written).
platform::Path entry_install_record(const platform::Path& entry);

// <root>/apps/<name>/"current/install.json", the last piece joined as one.
platform::Path package_install_record(const platform::Path& root, std::string_view name);

// The package name: the final component of the (canonical) package
// directory as text, lossily.
std::string package_name(const platform::Path& package_dir);

// The package directory's own last-modification time (links followed) in
// whole seconds since 1970-01-01T00:00:00 UTC. Fails with the metadata's I/O
// error, or "second time provided was later than self" before 1970.
Result<std::int64_t> update_seconds(const platform::Path& package_dir);

}  // namespace pelk::apps

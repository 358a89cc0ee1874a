// Bucket: one bucket of the Scoop root, a directory <root>/buckets/<name>
// whose manifests lie in <root>/buckets/<name>/bucket/<package>.json.
//
// A Bucket is only a name: it holds no path or handle, and every operation
// rebuilds its paths from the root. Plain immutable value; every operation
// may run on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "packages/manifest/manifest.h"
#include "platform/platform.h"
#include "util/error.h"

namespace pelk::buckets {

// <root>/buckets.
platform::Path buckets_dir(const platform::Path& root);

struct Bucket {
  // The bucket directory's file name, converted to text lossily.
  std::string name;

  // <root>/buckets/<name>.
  platform::Path path(const platform::Path& root) const;

  // <root>/buckets/<name>/bucket.
  platform::Path manifest_dir(const platform::Path& root) const;

  // Loads <root>/buckets/<name>/bucket/<package>.json (package taken
  // unchanged, ".json" appended) with manifest::Manifest::from_path and
  // returns its result unchanged: the I/O error of a missing or unreadable
  // file, else the manifest (the default one after a parse failure, which
  // the loader has reported). Fails with the root's error when there is no
  // root.
  Result<manifest::Manifest> get_manifest(std::string_view package) const;

  // Every entry of <root>/buckets as a Bucket, in listing order, unfiltered
  // and unsorted. Fails with the I/O error of opening the listing or of the
  // first entry that could not be read.
  static Result<std::vector<Bucket>> list_all();

  friend bool operator==(const Bucket&, const Bucket&) = default;
};

}  // namespace pelk::buckets

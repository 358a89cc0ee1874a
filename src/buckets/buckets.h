// The bucket layout under <root>/buckets, owned here alone.
//
// Every entry of <root>/buckets is a bucket, named by its entry's name. A
// bucket's manifests lie in <root>/buckets/<name>/bucket/<package>.json;
// search also takes a bucket without a "bucket" entry, whose manifests lie
// in the bucket directory itself (manifest_dir). How a command treats a
// listing of <root>/buckets that breaks off part-way is one of the named
// policies below.
//
// A Bucket is only a name: it holds no path or handle, and every operation
// takes the root and rebuilds its paths from it. Plain immutable values and
// path computations; every function may run on any thread.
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

// What a listing of <root>/buckets that breaks off after some entries means.
enum class BrokenListing {
  kFails,          // the command fails with the listing's error
  kKeepsWhatRead,  // the entries read before the break count, silently
};
// The commands' rules.
inline constexpr BrokenListing kSearchListing = BrokenListing::kFails;
inline constexpr BrokenListing kDescribeListing = BrokenListing::kFails;
inline constexpr BrokenListing kUnusedBucketsListing = BrokenListing::kKeepsWhatRead;

// The listing of <root>/buckets: every entry's name in listing order,
// unfiltered and unsorted. Fails with the I/O error of opening it, and by
// `policy` with the error of the entry where it broke off (which is left in
// the listing otherwise, for no caller to read).
Result<platform::Listing> list(const platform::Path& root, BrokenListing policy);

// The directory that holds the manifests of the bucket at `bucket_dir` as
// search walks it: its entry "bucket" when it has one (of any kind), else
// the bucket directory itself.
platform::Path manifest_dir(const platform::Path& bucket_dir);

struct Bucket {
  // The bucket directory's file name, converted to text lossily.
  std::string name;

  // Loads <root>/buckets/<name>/bucket/<package>.json (package taken
  // unchanged, ".json" appended; no other place is looked in) with
  // manifest::Manifest::from_path and returns its result unchanged: the I/O
  // error of a missing or unreadable file, else the manifest (the default
  // one after a parse failure, which the loader has given to `report`).
  Result<manifest::Manifest> get_manifest(const platform::Path& root, std::string_view package,
                                          packages::ReportSink report) const;

  // Every entry of <root>/buckets as a Bucket, in listing order, unfiltered
  // and unsorted, by kDescribeListing: fails with the I/O error of opening
  // the listing or of the first entry that could not be read.
  static Result<std::vector<Bucket>> list_all(const platform::Path& root);

  friend bool operator==(const Bucket&, const Bucket&) = default;
};

}  // namespace pelk::buckets

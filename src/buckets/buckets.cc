/*
 * Derives every bucket path from the root it is given and reads listings and manifests through the
 * platform and manifest layers. Nothing is cached, so each call sees the disk as it then is.
 * Bucket::list_all takes its names from list, and so inherits its rule for partial listings.
 */
#include "buckets/buckets.h"

#include <utility>

namespace pelk::buckets {

platform::Path buckets_dir(const platform::Path& root) {
  return root / "buckets";
}

Result<platform::Listing> list(const platform::Path& root, BrokenListing policy) {
  auto listing = platform::list_dir(buckets_dir(root));
  // An empty `listing` means the directory could not be opened and is returned below under either
  // policy; `listing->error` marks a break after opening.
  if (listing && listing->error && policy == BrokenListing::kFails) {
    return std::unexpected(std::move(*listing->error));
  }
  return listing;
}

platform::Path manifest_dir(const platform::Path& bucket_dir) {
  platform::Path dir = bucket_dir / "bucket";
  if (!platform::entry_exists(dir))
    return bucket_dir;
  return dir;
}

Result<manifest::Manifest> Bucket::get_manifest(const platform::Path& root,
                                                std::string_view package,
                                                packages::ReportSink report) const {
  std::string file_name(package);
  // Appended, not swapped for an extension, so "foo.bar" becomes "foo.bar.json".
  file_name += ".json";
  return manifest::Manifest::from_path(buckets_dir(root) / platform::path_from_text(name) /
                                           "bucket" / platform::path_from_text(file_name),
                                       report);
}

Result<std::vector<Bucket>> Bucket::list_all(const platform::Path& root) {
  auto listing = list(root, kDescribeListing);
  if (!listing)
    return std::unexpected(std::move(listing.error()));
  std::vector<Bucket> buckets;
  buckets.reserve(listing->names.size());
  for (const auto& name : listing->names)
    buckets.push_back(Bucket{platform::native_text(name)});
  return buckets;
}

}  // namespace pelk::buckets

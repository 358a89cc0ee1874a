#include "buckets/buckets.h"

#include "root/root.h"

namespace pelk::buckets {

platform::Path buckets_dir(const platform::Path& root) { return root / "buckets"; }

platform::Path Bucket::path(const platform::Path& root) const {
  return buckets_dir(root) / root::path_from_text(name);
}

platform::Path Bucket::manifest_dir(const platform::Path& root) const {
  return path(root) / "bucket";
}

Result<manifest::Manifest> Bucket::get_manifest(std::string_view package) const {
  auto root = root::get_scoop_path();
  if (!root) return std::unexpected(root.error());
  std::string file_name(package);
  file_name += ".json";
  return manifest::Manifest::from_path(manifest_dir(*root) / root::path_from_text(file_name));
}

Result<std::vector<Bucket>> Bucket::list_all() {
  auto root = root::get_scoop_path();
  if (!root) return std::unexpected(root.error());
  auto listing = platform::list_dir(buckets_dir(*root));
  if (!listing) return std::unexpected(std::move(listing.error()));
  if (listing->error) return std::unexpected(std::move(*listing->error));
  std::vector<Bucket> buckets;
  buckets.reserve(listing->names.size());
  for (const auto& name : listing->names) buckets.push_back(Bucket{platform::native_text(name)});
  return buckets;
}

}  // namespace pelk::buckets

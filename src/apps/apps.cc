#include "apps/apps.h"

#include "root/root.h"

namespace pelk::apps {

namespace {
// Joined as one piece: the forward slash stays in the path as written
// (except under a verbatim Windows root, where it would name no separator).
constexpr const char* kInstallRecordPiece = "current/install.json";
}  // namespace

platform::Path apps_dir(const platform::Path& root) { return root / "apps"; }

Result<std::vector<platform::Path>> installed_entries(const platform::Path& root) {
  auto listing = platform::list_dir(apps_dir(root));
  if (!listing) return std::unexpected(std::move(listing.error()));
  if (listing->error) return std::unexpected(std::move(*listing->error));
  return std::move(listing->entries);
}

bool is_scoop_entry(const platform::Path& entry) {
  return platform::file_name_equals(entry, "scoop");
}

Result<platform::Path> canonical_package_dir(const platform::Path& entry) {
  return platform::canonical(entry);
}

platform::Path current_manifest_path(const platform::Path& package_dir) {
  return package_dir / "current" / "manifest.json";
}

platform::Path current_install_path(const platform::Path& package_dir) {
  return package_dir / "current" / "install.json";
}

platform::Path entry_install_record(const platform::Path& entry) {
  return platform::join_piece(entry, kInstallRecordPiece);
}

platform::Path package_install_record(const platform::Path& root, std::string_view name) {
  return platform::join_piece(apps_dir(root) / root::path_from_text(name), kInstallRecordPiece);
}

std::string package_name(const platform::Path& package_dir) {
  return platform::file_name_text(package_dir);
}

Result<std::int64_t> update_seconds(const platform::Path& package_dir) {
  return platform::modified_seconds(package_dir);
}

}  // namespace pelk::apps

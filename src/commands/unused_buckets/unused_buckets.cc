#include "commands/unused_buckets/unused_buckets.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "apps/apps.h"
#include "buckets/buckets.h"
#include "packages/install/install.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "root/root.h"

namespace pelk::commands::unused_buckets {

Result<void> Args::run() && {
  auto root = root::get_scoop_path();
  if (!root)
    return std::unexpected(root.error());

  // Every entry of apps counts, the package manager's own included; an
  // install record that cannot be read makes no bucket used, unless it was
  // for want of descriptors or memory, which fails the command.
  auto entries = apps::installed_entries(*root);
  if (!entries)
    return std::unexpected(std::move(entries.error()));
  std::vector<std::string> used;
  for (const auto& name : entries->names) {
    auto record = install::Manifest::from_path(apps::entry_install_record(entries->entry(name)),
                                               platform::write_stdout_whole);
    if (!record && platform::lacks_resources(record.error()))
      return std::unexpected(std::move(record.error()));
    if (record && record->bucket)
      used.push_back(std::move(*record->bucket));
  }

  auto listing = buckets::list(*root, buckets::kUnusedBucketsListing);
  if (!listing)
    return std::unexpected(std::move(listing.error()));
  platform::OutputBuffer out;
  out.append("The following buckets are unused: \n");
  for (const auto& entry : listing->names) {
    const std::string name = platform::native_text(entry);
    if (std::find(used.begin(), used.end(), name) != used.end())
      continue;
    out.append("  ");
    out.append(name);
    out.append('\n');
  }
  return out.flush();
}

}  // namespace pelk::commands::unused_buckets

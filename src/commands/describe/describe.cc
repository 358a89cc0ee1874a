#include "commands/describe/describe.h"

#include <utility>
#include <vector>

#include "buckets/buckets.h"
#include "packages/manifest/manifest.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "root/root.h"

namespace pelk::commands::describe {

namespace {

// Owns its name and manifest, because the bucket list they come from is gone before rendering
// starts.
struct Found {
  std::string bucket;
  manifest::Manifest manifest;
};

void append_entry(platform::OutputBuffer& out, std::string_view package, const Found& found) {
  out.append(package);
  out.append(" in \"");
  out.append(found.bucket);
  out.append("\":\n");
  const manifest::Manifest& m = found.manifest;
  if (m.description) {
    out.append("  ");
    out.append(*m.description);
    out.append('\n');
  }
  // Printed even when the version is empty, unlike the optional fields, whose whole line is left
  // out when absent.
  out.append("  Version: ");
  out.append(m.version);
  out.append('\n');
  if (m.homepage) {
    out.append("  Homepage: ");
    out.append(*m.homepage);
    out.append('\n');
  }
  if (m.license) {
    out.append("  License: ");
    out.append(manifest::to_text(*m.license));
    out.append('\n');
  }
}

}  // namespace

Result<void> Args::run() && {
  auto root = root::get_scoop_path();
  if (!root)
    return std::unexpected(std::move(root.error()));
  std::vector<Found> found;
  if (bucket) {
    // The named bucket is not looked up first: a missing bucket or manifest
    // is the load's own I/O error.
    auto manifest =
        buckets::Bucket{*bucket}.get_manifest(*root, package, platform::write_stdout_whole);
    if (!manifest)
      return std::unexpected(std::move(manifest.error()));
    found.push_back(Found{*bucket, std::move(*manifest)});
  } else {
    auto all = buckets::Bucket::list_all(*root);
    if (!all)
      return std::unexpected(std::move(all.error()));
    for (auto& each : *all) {
      // Buckets without the manifest, or with an unreadable one, are skipped;
      // one not read for want of descriptors or memory fails the command.
      auto manifest = each.get_manifest(*root, package, platform::write_stdout_whole);
      if (!manifest && platform::lacks_resources(manifest.error()))
        return std::unexpected(std::move(manifest.error()));
      if (manifest)
        found.push_back(Found{std::move(each.name), std::move(*manifest)});
    }
  }

  platform::OutputBuffer out;
  for (const auto& entry : found)
    append_entry(out, package, entry);
  return out.flush();
}

}  // namespace pelk::commands::describe

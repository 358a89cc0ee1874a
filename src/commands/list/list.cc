#include "commands/list/list.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "apps/apps.h"
#include "commands/list/format.h"
#include "commands/pattern.h"
#include "commands/pool.h"
#include "packages/from_path.h"
#include "packages/install/install.h"
#include "packages/manifest/manifest.h"
#include "platform/output.h"
#include "root/root.h"

namespace pelk::commands::list {

namespace {

// What every worker reads; nothing in it changes during the walk.
struct Filter {
  const Pattern* pattern = nullptr;          // matched against the name
  const std::optional<std::string>* bucket;  // compared with the source
};

// One entry of apps: no row (the package manager itself, or filtered out),
// a row, or the error that fails the command. `apps`, when given, is the
// resolved apps directory held open on this thread: an entry that is no
// link is then read relative to it.
Result<std::optional<OutputPackage>> process_entry(const apps::PackageDirs& dirs,
                                                   const platform::OpenDir* apps,
                                                   const platform::Path::string_type& name,
                                                   std::int64_t offset, const Filter& filter) {
  if (apps::is_scoop_entry(name))
    return std::nullopt;
  std::optional<Result<std::int64_t>> seconds;
  if (apps != nullptr)
    seconds = apps->unlinked_entry_seconds(name);
  const bool below_apps = seconds.has_value();
  platform::Path dir;
  if (below_apps) {
    dir = platform::Path(apps->entry_text(name));
  } else {
    auto resolved = dirs.resolve(name);
    if (!resolved)
      return std::unexpected(std::move(resolved.error()));
    dir = std::move(*resolved);
    seconds = apps::update_seconds(dir);
  }
  if (!*seconds)
    return std::unexpected(std::move(seconds->error()));
  OutputPackage row;
  row.name = apps::package_name(dir);
  if (filter.pattern != nullptr && !filter.pattern->matches(row.name))
    return std::nullopt;
  auto updated = format_updated(**seconds, offset);
  if (!updated)
    return std::unexpected(std::move(updated.error()));
  row.updated = std::move(*updated);

  // Unreadable records are replaced by the defaults without a word; records
  // that do not parse have been reported by the loader.
  auto manifest =
      below_apps
          ? packages::from_dir<manifest::ManifestVersion>(*apps, apps::current_manifest_below(name))
          : manifest::ManifestVersion::from_path(apps::current_manifest_path(dir));
  if (manifest)
    row.version = std::move(manifest->version);
  auto install =
      (below_apps ? packages::from_dir<install::Manifest>(*apps, apps::current_install_below(name))
                  : install::Manifest::from_path(apps::current_install_path(dir)))
          .value_or(install::Manifest{});
  row.source = install.install_source();
  if (filter.bucket->has_value() && row.source != **filter.bucket)
    return std::nullopt;
  if (install.hold.value_or(false))
    row.notes = "Hold";
  return row;
}

// The entries are handled in groups of kGroup, each group by one task: its
// rows, its column widths and later its rendered lines stay with it, so that
// the workers allocate and touch that memory in parallel and the main thread
// only pieces the texts together.
constexpr std::size_t kGroup = 8;

struct Group {
  std::vector<OutputPackage> rows;
  TableWidths widths;
  std::string text;
};

// The rows of the entries [begin, end), in order, and their widths.
Result<Group> process_group(const std::vector<platform::Path::string_type>& entries,
                            std::size_t begin, std::size_t end, const apps::PackageDirs& dirs,
                            std::int64_t offset, const Filter& filter) {
  Group group;
  group.rows.reserve(end - begin);
  // The resolved apps directory, held open for the group's reads.
  std::optional<platform::OpenDir> apps;
  if (dirs.canonical_prefix())
    apps.emplace(*dirs.canonical_prefix());
  for (std::size_t i = begin; i < end; ++i) {
    auto row = process_entry(dirs, apps ? &*apps : nullptr, entries[i], offset, filter);
    if (!row)
      return std::unexpected(std::move(row.error()));
    if (!*row)
      continue;
    group.widths.measure(**row);
    group.rows.push_back(std::move(**row));
  }
  return group;
}

}  // namespace

Result<void> Args::run() && {
  PoolScope pool;
  auto root = root::get_scoop_path();
  if (!root)
    return std::unexpected(root.error());
  std::optional<Pattern> compiled;
  if (pattern) {
    auto result = Pattern::compile(*pattern, /*case_sensitive=*/false);
    if (!result)
      return std::unexpected(std::move(result.error()));
    compiled.emplace(std::move(*result));
  }
  auto listing = apps::installed_entries(*root);
  if (!listing)
    return std::unexpected(std::move(listing.error()));
  const std::vector<platform::Path::string_type>& entries = listing->names;
  const apps::PackageDirs dirs(*root, *listing);
  const std::int64_t offset = platform::local_utc_offset_seconds();
  const Filter filter{compiled ? &*compiled : nullptr, &bucket};

  const std::size_t count = entries.size();
  Walk walk;
  auto made = walk.map<Group>((count + kGroup - 1) / kGroup, 1, [&](std::size_t g) {
    return process_group(entries, g * kGroup, std::min(count, (g + 1) * kGroup), dirs, offset,
                         filter);
  });
  if (!made)
    return std::unexpected(std::move(walk).error());
  std::vector<Group>& groups = *made;

  // Rows stay in listing order: group by group, each group's in its order.
  TableWidths widths;
  for (const auto& group : groups)
    widths.merge(group.widths);
  auto first_row = std::ranges::find_if(groups, [](const Group& g) { return !g.rows.empty(); });
  const std::size_t first = static_cast<std::size_t>(first_row - groups.begin());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t g = range.begin(); g != range.end(); ++g) {
                        Group& group = groups[g];
                        for (std::size_t r = 0; r < group.rows.size(); ++r) {
                          if (json) {
                            append_json_row(group.text, group.rows[r], g == first && r == 0);
                          } else {
                            widths.append_row(group.text, group.rows[r]);
                          }
                        }
                        group.rows = {};
                      }
                    });

  platform::OutputBuffer out;
  std::string text;
  if (!json)
    widths.append_header(text);
  out.append(text);
  for (const auto& group : groups)
    out.append(group.text);
  if (json) {
    text.clear();
    append_json_end(text, first == groups.size());
    out.append(text);
  }
  return out.flush();
}

}  // namespace pelk::commands::list

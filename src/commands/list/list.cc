#include "commands/list/list.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "apps/apps.h"
#include "commands/list/format.h"
#include "commands/pattern.h"
#include "commands/pool.h"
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
// a row, or the error that fails the command.
Result<std::optional<OutputPackage>> process_entry(const apps::PackageDirs& dirs,
                                                   const platform::Path::string_type& name,
                                                   std::int64_t offset, const Filter& filter) {
  if (apps::is_scoop_entry(name)) return std::nullopt;
  auto dir = dirs.resolve(name);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto seconds = apps::update_seconds(*dir);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  OutputPackage row;
  row.name = apps::package_name(*dir);
  if (filter.pattern != nullptr && !filter.pattern->matches(row.name)) return std::nullopt;
  auto updated = format_updated(*seconds, offset);
  if (!updated) return std::unexpected(std::move(updated.error()));
  row.updated = std::move(*updated);

  // Unreadable records are replaced by the defaults without a word; records
  // that do not parse have been reported by the loader.
  auto manifest = manifest::Manifest::from_path(apps::current_manifest_path(*dir));
  if (manifest) row.version = std::move(manifest->version);
  auto install =
      install::Manifest::from_path(apps::current_install_path(*dir)).value_or(install::Manifest{});
  row.source = install.install_source();
  if (filter.bucket->has_value() && row.source != **filter.bucket) return std::nullopt;
  if (install.hold.value_or(false)) row.notes = "Hold";
  return row;
}

}  // namespace

Result<void> Args::run() && {
  PoolScope pool;
  auto root = root::get_scoop_path();
  if (!root) return std::unexpected(root.error());
  std::optional<Pattern> compiled;
  if (pattern) {
    auto result = Pattern::compile(*pattern, /*case_sensitive=*/false);
    if (!result) return std::unexpected(std::move(result.error()));
    compiled.emplace(std::move(*result));
  }
  auto listing = apps::installed_entries(*root);
  if (!listing) return std::unexpected(std::move(listing.error()));
  const std::vector<platform::Path::string_type>& entries = listing->names;
  const apps::PackageDirs dirs(*root, *listing);
  const std::int64_t offset = platform::local_utc_offset_seconds();
  const Filter filter{compiled ? &*compiled : nullptr, &bucket};

  // Each slot is written by exactly one worker; the stop flag keeps workers
  // from starting entries once one has failed. The rows are gathered in
  // place afterwards (`kept` marks the entries that gave one).
  const std::size_t count = entries.size();
  std::vector<OutputPackage> rows(count);
  std::vector<char> kept(count, 0);
  std::vector<std::optional<Error>> errors(count);
  std::atomic<bool> stop{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        if (stop.load(std::memory_order_relaxed)) return;
                        auto row = process_entry(dirs, entries[i], offset, filter);
                        if (row) {
                          if (*row) {
                            rows[i] = std::move(**row);
                            kept[i] = 1;
                          }
                        } else {
                          errors[i] = std::move(row.error());
                          stop.store(true, std::memory_order_relaxed);
                        }
                      }
                    });
  if (stop.load()) {
    for (auto& error : errors) {
      if (error) return std::unexpected(std::move(*error));
    }
  }

  std::size_t gathered = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!kept[i]) continue;
    if (i != gathered) rows[gathered] = std::move(rows[i]);
    ++gathered;
  }
  rows.resize(gathered);
  platform::OutputBuffer out;
  out.take(json ? render_json(rows) : render_table(rows));
  return out.flush();
}

}  // namespace pelk::commands::list

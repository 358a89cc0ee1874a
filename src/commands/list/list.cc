#include "commands/list/list.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/apps.h"
#include "commands/list/format.h"
#include "commands/list/tuning.h"
#include "commands/pattern.h"
#include "commands/pool.h"
#include "packages/from_path.h"
#include "packages/install/install.h"
#include "packages/manifest/manifest.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "root/root.h"

namespace pelk::commands::list {

namespace {

// What every worker reads; nothing in it changes during the walk.
struct Filter {
  const Pattern* pattern = nullptr;          // matched against the name
  const std::optional<std::string>* bucket;  // compared with the source
};

// What one task reuses from entry to entry: the text of the file path it
// reads and the memory of the last file read.
struct Scratch {
  platform::Path::string_type path;
  std::string text;
};

// Keeps in `into` the record `read` where it could be read; otherwise leaves
// `into` as it was, unless the read failed for want of descriptors or memory,
// which says nothing about the record: then its error.
template <class T, class Into>
Result<void> keep_record(Result<T> read, Into& into) {
  if (read)
    into = std::move(*read);
  else if (platform::lacks_resources(read.error()))
    return std::unexpected(std::move(read.error()));
  return {};
}

// One entry of apps: no row (the package manager itself, or filtered out),
// a row, or the error that fails the command. `apps`, when given, is the
// resolved apps directory held open on this thread: an entry that is no
// link is then read relative to it.
Result<std::optional<OutputPackage>> process_entry(const apps::PackageDirs& dirs,
                                                   const platform::OpenDir* apps,
                                                   const platform::Listing& listing,
                                                   std::size_t index, std::int64_t offset,
                                                   const Filter& filter, Scratch& scratch) {
  const platform::Path::string_type& name = listing.names[index];
  if (apps::is_scoop_entry(name))
    return std::nullopt;
  std::optional<Result<std::int64_t>> seconds;
  if (apps != nullptr)
    seconds =
        apps->unlinked_entry_seconds(name, listing.facts.empty() ? nullptr : &listing.facts[index]);
  const bool below_apps = seconds.has_value();
  OutputPackage row;
  platform::Path dir;
  if (below_apps) {
    // The entry is canonical as joined: its last component is its own name.
    row.name = platform::native_text(name);
  } else {
    auto resolved = dirs.resolve(name);
    if (!resolved)
      return std::unexpected(std::move(resolved.error()));
    dir = std::move(*resolved);
    seconds = apps::update_seconds(dir);
  }
  if (!*seconds)
    return std::unexpected(std::move(seconds->error()));
  if (!below_apps)
    row.name = apps::package_name(dir);
  if (filter.pattern != nullptr && !filter.pattern->matches(row.name))
    return std::nullopt;
  auto updated = format_updated(**seconds, offset);
  if (!updated)
    return std::unexpected(std::move(updated.error()));
  row.updated = std::move(*updated);

  // Unreadable records are replaced by the defaults without a word; records
  // that do not parse have been reported by the loader. A record that could
  // not be read for want of descriptors or memory fails the command.
  std::optional<manifest::ManifestVersion> manifest;
  install::Manifest install;
  Result<void> kept;
  if (below_apps) {
    apps::current_manifest_below(name, scratch.path);
    kept = keep_record(packages::from_dir<manifest::ManifestVersion>(
                           *apps, scratch.path, scratch.text, platform::write_stdout_whole),
                       manifest);
    if (kept) {
      apps::current_install_below(name, scratch.path);
      kept = keep_record(packages::from_dir<install::Manifest>(*apps, scratch.path, scratch.text,
                                                               platform::write_stdout_whole),
                         install);
    }
  } else {
    kept = keep_record(packages::from_path<manifest::ManifestVersion>(
                           apps::current_manifest_path(dir), platform::write_stdout_whole),
                       manifest);
    if (kept) {
      kept = keep_record(packages::from_path<install::Manifest>(apps::current_install_path(dir),
                                                                platform::write_stdout_whole),
                         install);
    }
  }
  if (!kept)
    return std::unexpected(std::move(kept.error()));
  if (manifest)
    row.version = std::move(manifest->version);
  row.source = install.install_source();
  if (filter.bucket->has_value() && row.source != **filter.bucket)
    return std::nullopt;
  if (install.hold.value_or(false))
    row.notes = "Hold";
  return row;
}

// The rows of a group of entries (tuning::group_size), their widths and,
// once rendered on a worker, their lines.
struct Group {
  std::vector<OutputPackage> rows;
  TableWidths widths;
  std::string text;
};

// The rows of the entries [begin, end), in order, and their widths.
Result<Group> process_group(const platform::Listing& listing, std::size_t begin, std::size_t end,
                            const apps::PackageDirs& dirs, std::int64_t offset,
                            const Filter& filter) {
  Group group;
  group.rows.reserve(end - begin);
  // The resolved apps directory, held open for the group's reads.
  std::optional<platform::OpenDir> apps;
  if (dirs.canonical_prefix())
    apps.emplace(*dirs.canonical_prefix());
  Scratch scratch;
  for (std::size_t i = begin; i < end; ++i) {
    auto row = process_entry(dirs, apps ? &*apps : nullptr, listing, i, offset, filter, scratch);
    if (!row)
      return std::unexpected(std::move(row.error()));
    if (!*row)
      continue;
    group.widths.measure(**row);
    group.rows.push_back(std::move(**row));
  }
  return group;
}

// How the rows are written: the table's merged widths or JSON, and the
// group of the first row of all (the end of the groups where none has rows).
struct Layout {
  bool json;
  TableWidths widths;
  std::size_t first;
};

// The groups of all the entries of `listing`, each read on a thread of the
// walk, in listing order.
Result<std::vector<Group>> read_groups(Walk& walk, const platform::Listing& listing,
                                       const apps::PackageDirs& dirs, std::int64_t offset,
                                       const Filter& filter, std::size_t threads) {
  const std::size_t count = listing.names.size();
  const std::size_t size = tuning::group_size(count, threads);
  auto made =
      walk.map<Group>((count + size - 1) / size, 1,
                      [&](std::size_t g) {
                        return process_group(listing, g * size, std::min(count, (g + 1) * size),
                                             dirs, offset, filter);
                      },
                      threads);
  if (!made)
    return std::unexpected(std::move(walk).error());
  return made;
}

// The layout of the rows of `groups`.
Layout lay_out(const std::vector<Group>& groups, bool json) {
  Layout layout{json, {}, 0};
  for (const auto& group : groups)
    layout.widths.merge(group.widths);
  auto first_row = std::ranges::find_if(groups, [](const Group& g) { return !g.rows.empty(); });
  layout.first = static_cast<std::size_t>(first_row - groups.begin());
  return layout;
}

// Appends the lines of `group`, the `g`-th, to `text`, and frees its rows.
void render_group(Group& group, std::size_t g, const Layout& layout, std::string& text) {
  for (std::size_t r = 0; r < group.rows.size(); ++r) {
    if (layout.json) {
      append_json_row(text, group.rows[r], g == layout.first && r == 0);
    } else {
      layout.widths.append_row(text, group.rows[r]);
    }
  }
  group.rows = {};
}

// Writes the rows of `groups` in order, between the table's header or the
// JSON's start and its end. Few rows are rendered on this thread as they
// are written, in one text whose memory serves every group; more on the
// threads of the walk, whose workers that read are awake already.
Result<void> render(Walk& walk, std::vector<Group>& groups, const Layout& layout,
                    std::size_t threads) {
  std::size_t rows = 0;
  for (const auto& group : groups)
    rows += group.rows.size();

  platform::OutputBuffer out;
  std::string text;
  if (!layout.json)
    layout.widths.append_header(text);
  out.append(text);
  text.clear();
  if (threads_for(rows, tuning::kRenderedPerThread) == 1) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      render_group(groups[g], g, layout, text);
      out.append(text);
      text.clear();
    }
  } else {
    auto rendered = walk.map<Group*>(
        groups.size(), 1,
        [&](std::size_t g) -> Result<Group*> {
          render_group(groups[g], g, layout, groups[g].text);
          return &groups[g];
        },
        threads);
    if (!rendered)
      return std::unexpected(std::move(walk).error());
    for (const auto& group : groups)
      out.append(group.text);
  }
  if (layout.json) {
    append_json_end(text, layout.first == groups.size());
    out.append(text);
  }
  return out.flush();
}

}  // namespace

// A list reads the entries of apps in groups on the threads of one walk,
// then renders their rows, in listing order.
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
  // The workers start while apps is listed, as many as its size says that
  // its entries are worth, and more once they are counted, while apps is
  // resolved and the offset taken: a thread starts long after it is asked
  // for.
  Walk walk;
  walk.reserve(
      threads_for(platform::entries_hint(apps::apps_dir(*root)), tuning::kEntriesPerThread));
  auto listing = apps::installed_entries(*root);
  if (!listing)
    return std::unexpected(std::move(listing.error()));
  const std::size_t threads = threads_for(listing->names.size(), tuning::kEntriesPerThread);
  walk.reserve(threads);
  const apps::PackageDirs dirs(*root, *listing);
  const std::int64_t offset = platform::local_utc_offset_seconds();
  const Filter filter{compiled ? &*compiled : nullptr, &bucket};

  auto groups = read_groups(walk, *listing, dirs, offset, filter, threads);
  if (!groups)
    return std::unexpected(std::move(groups.error()));
  return render(walk, *groups, lay_out(*groups, json), threads);
}

}  // namespace pelk::commands::list

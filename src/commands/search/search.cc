#include "commands/search/search.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/apps.h"
#include "buckets/buckets.h"
#include "commands/pattern.h"
#include "commands/pool.h"
#include "commands/search/name_order.h"
#include "packages/install/install.h"
#include "packages/manifest/manifest.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "root/root.h"

namespace pelk::commands::search {
namespace {

using platform::Path;

// The bucket filter and the expression that one pattern stands for.
struct Terms {
  std::optional<std::string> bucket;
  std::string expression;
};

// "bucket/expression" names the bucket in front of the first "/" (even an
// empty one); an explicit --bucket wins over it.
Terms split_bucket_prefix(const std::string& pattern, const std::optional<std::string>& bucket) {
  const auto slash = pattern.find('/');
  if (slash == std::string::npos) return {bucket, pattern};
  return {bucket ? bucket : std::optional<std::string>(pattern.substr(0, slash)),
          pattern.substr(slash + 1)};
}

constexpr std::string_view kJsonSuffix = ".json";

// True when the listed entry's `name` has the extension "json" (lower case)
// and something in front of it: "x.json" and "..json" qualify, ".json" and
// "x.JSON" do not.
bool has_json_extension(const Path::string_type& name) {
  if (name.size() <= kJsonSuffix.size()) return false;
  const std::size_t at = name.size() - kJsonSuffix.size();
  for (std::size_t i = 0; i < kJsonSuffix.size(); ++i) {
    if (name[at + i] != static_cast<Path::value_type>(kJsonSuffix[i])) return false;
  }
  return true;
}

// What one bucket found: its directory's own name and its lines in the
// order of its manifest directory's listing.
struct BucketResult {
  Path::string_type name;
  std::string name_text;
  std::vector<std::string> lines;
};

// What every worker reads; nothing in it changes during the walk.
struct Query {
  Query(const Path& root, const Pattern& p, bool only_installed)
      : records(root), pattern(p), installed(only_installed) {}

  const apps::InstallRecordPaths records;
  const Pattern& pattern;
  const bool installed;
};

// The line of the entry `file` of a manifest directory's `listing`, or
// nothing when the entry is no candidate or, with --installed, not installed
// from `bucket_name`. Only candidates get a path of their own.
std::optional<std::string> manifest_line(const platform::Listing& listing,
                                         const Path::string_type& file,
                                         const std::string& bucket_name, const Query& query) {
  if (!has_json_extension(file)) return std::nullopt;
  Path::string_type text = listing.entry_text(file);
  if (!query.pattern.matches(platform::native_text(text))) return std::nullopt;
  std::string name = platform::native_text(file);
  name.resize(name.size() - kJsonSuffix.size());

  auto manifest = manifest::ManifestVersion::from_path(text);
  if (!manifest) return name + " - Invalid";

  auto record = install::Manifest::from_path(query.records.of(name));
  const bool installed_here = record && record->install_source() == bucket_name;
  if (query.installed && !installed_here) return std::nullopt;

  std::string line = std::move(name);
  line.reserve(line.size() + manifest->version.size() + 16);
  line += " (";
  line += manifest->version;
  line += query.installed ? ")" : installed_here ? ") [installed]" : ") ";
  return line;
}

// Searches one bucket entry of <root>/buckets, in parallel over the entries
// of its manifest directory.
Result<std::optional<BucketResult>> search_bucket(const Path& bucket, const Query& query,
                                                  Walk& walk) {
  auto listing = platform::list_dir(buckets::manifest_dir(bucket));
  if (!listing) return std::unexpected(std::move(listing.error()));
  if (listing->error) return std::unexpected(std::move(*listing->error));

  std::string bucket_name = platform::file_name_text(bucket);
  const std::vector<Path::string_type>& entries = listing->names;
  auto slots = walk.map<std::optional<std::string>>(
      entries.size(), 1, [&](std::size_t i) -> Result<std::optional<std::string>> {
        return manifest_line(*listing, entries[i], bucket_name, query);
      });
  if (!slots) return std::unexpected(std::move(slots.error()));

  BucketResult result{bucket.filename().native(), std::move(bucket_name), {}};
  for (auto& slot : *slots) {
    if (slot) result.lines.push_back(std::move(*slot));
  }
  if (result.lines.empty()) return std::nullopt;
  return result;
}

}  // namespace

// The walk over the buckets and, within each, over its manifests runs on the
// oneTBB pool; workers print only the loader's reports of files that do not
// parse. The groups are sorted and printed on this thread afterwards, so the
// output does not depend on scheduling.
Result<void> Args::run() && {
  PoolScope pool;
  Terms terms = split_bucket_prefix(pattern, bucket);

  auto root = root::get_scoop_path();
  if (!root) return std::unexpected(std::move(root.error()));

  auto compiled = Pattern::compile(terms.expression, case_sensitive);
  if (!compiled) return std::unexpected(std::move(compiled.error()));

  auto listing = buckets::list(*root, buckets::kSearchListing);
  if (!listing) return std::unexpected(std::move(listing.error()));
  std::vector<Path::string_type> bucket_names = std::move(listing->names);
  if (terms.bucket) {
    std::erase_if(bucket_names, [&](const Path::string_type& name) {
      return !platform::native_equals(name, *terms.bucket);
    });
  }
  std::vector<Path> bucket_entries;
  bucket_entries.reserve(bucket_names.size());
  for (const auto& name : bucket_names) bucket_entries.push_back(listing->entry(name));

  const Query query(*root, *compiled, installed);
  Walk walk;
  auto found = walk.map<std::optional<BucketResult>>(
      bucket_entries.size(), 1,
      [&](std::size_t i) { return search_bucket(bucket_entries[i], query, walk); });
  if (!found) return std::unexpected(std::move(walk).error());

  std::vector<BucketResult> groups;
  groups.reserve(found->size());
  for (auto& result : *found) {
    if (result) groups.push_back(std::move(*result));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const BucketResult& a, const BucketResult& b) {
    return name_before<Path::value_type>(a.name, b.name);
  });

  platform::OutputBuffer out;
  const Path::string_type* previous = nullptr;
  for (const BucketResult& group : groups) {
    if (previous == nullptr || *previous != group.name) {
      if (previous != nullptr) out.append('\n');
      out.append("'");
      out.append(group.name_text);
      out.append("' bucket:\n");
      previous = &group.name;
    }
    for (const std::string& line : group.lines) {
      out.append("  ");
      out.append(line);
      out.append('\n');
    }
  }
  return out.flush();
}

}  // namespace pelk::commands::search

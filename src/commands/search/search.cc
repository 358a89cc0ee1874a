#include "commands/search/search.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/apps.h"
#include "buckets/buckets.h"
#include "commands/pattern.h"
#include "commands/pool.h"
#include "commands/search/name_order.h"
#include "packages/from_path.h"
#include "packages/install/install.h"
#include "packages/manifest/manifest.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "root/root.h"
#include "util/utf8.h"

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
  if (slash == std::string::npos)
    return {bucket, pattern};
  return {bucket ? bucket : std::optional<std::string>(pattern.substr(0, slash)),
          pattern.substr(slash + 1)};
}

constexpr std::string_view kJsonSuffix = ".json";

// True when the listed entry's `name` has the extension "json" (lower case)
// and something in front of it: "x.json" and "..json" qualify, ".json" and
// "x.JSON" do not.
bool has_json_extension(const Path::string_type& name) {
  if (name.size() <= kJsonSuffix.size())
    return false;
  const std::size_t at = name.size() - kJsonSuffix.size();
  for (std::size_t i = 0; i < kJsonSuffix.size(); ++i) {
    if (name[at + i] != static_cast<Path::value_type>(kJsonSuffix[i]))
      return false;
  }
  return true;
}

// What one bucket found: its directory's own name and its lines as printed,
// in the order of its manifest directory's listing, in one text per chunk.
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
  apps::InstalledNames names;  // set before the manifests are read
  const Pattern& pattern;
  const bool installed;
};

// One bucket's manifest directory and the entries of it that the
// expression selected, in listing order.
struct BucketCandidates {
  Path::string_type name;
  std::string name_text;
  platform::Listing listing;
  std::vector<std::size_t> selected;
};

// `native` as UTF-8 text, as platform::native_text gives it. Where the
// system's text is bytes that are valid UTF-8 already, that is `native`
// itself and nothing is copied; otherwise the text is made in `spare`.
template <class Native>
std::string_view utf8_text(const Native& native, std::string& spare) {
  if constexpr (std::is_same_v<Native, std::string>) {
    if (util::is_valid_utf8(native))
      return native;
  }
  spare = platform::native_text(native);
  return spare;
}

// True when the entry `file` of a manifest directory's `listing` is a
// candidate: a ".json" file whose whole path the expression matches. The
// path is joined in a buffer of the thread's own, reused for every entry.
bool selects(const platform::Listing& listing, const Path::string_type& file, const Query& query) {
  if (!has_json_extension(file))
    return false;
  thread_local Path::string_type path;
  thread_local std::string spare;
  path.assign(listing.prefix);
  path += file;
  return query.pattern.matches(utf8_text(path, spare));
}

// Entries matched per thread at the least, buckets listed per thread, and
// manifests read per thread: below that, waking another thread costs more
// than it saves. A match costs far less than the listing it follows, so a
// bucket of a few thousand entries is matched on the thread that listed it;
// and a pair of buckets is listed on one thread (a worker woken for the
// second listing costs about what the listing does).
constexpr std::size_t kMatchesPerThread = 4096;
constexpr std::size_t kBucketsPerThread = 2;
constexpr std::size_t kReadsPerThread = 16;
// From this many candidates on, <root>/apps is listed once so that only the
// install records that may exist are opened; below it, opening them costs
// less than the listing.
constexpr std::size_t kListAppsFrom = 64;

// Lists one bucket entry of <root>/buckets and selects its candidates.
Result<BucketCandidates> select_in_bucket(const Path& bucket, const Query& query, Walk& walk) {
  auto listing = platform::list_dir(buckets::manifest_dir(bucket));
  if (!listing)
    return std::unexpected(std::move(listing.error()));
  if (listing->error)
    return std::unexpected(std::move(*listing->error));

  const std::vector<Path::string_type>& entries = listing->names;
  auto chosen = walk.map<unsigned char>(
      entries.size(), kMatchesPerThread / 2,
      [&](std::size_t i) -> Result<unsigned char> { return selects(*listing, entries[i], query); },
      threads_for(entries.size(), kMatchesPerThread));
  if (!chosen)
    return std::unexpected(std::move(chosen.error()));

  BucketCandidates found{
      bucket.filename().native(), platform::file_name_text(bucket), std::move(*listing), {}};
  for (std::size_t i = 0; i < chosen->size(); ++i) {
    if ((*chosen)[i])
      found.selected.push_back(i);
  }
  return found;
}

// Where a chunk of candidates reads its files. When the chunk has enough
// candidates to pay for the opens, the manifest directory of its bucket is
// held open for the chunk, and so is <root>/apps from the first install
// record the chunk reads; otherwise each file is opened by its joined path.
// Bound to the thread that reads the chunk.
class ChunkFiles {
 public:
  ChunkFiles(const platform::Listing& listing, std::size_t candidates, const Query& query)
      : listing_(listing), query_(query) {
    if (candidates >= kOpenDirFrom)
      manifests_.emplace(listing.prefix);
  }

  // The manifest of the listing's entry `index`.
  Result<manifest::ManifestVersion> manifest(std::size_t index) {
    const Path::string_type& file = listing_.names[index];
    if (manifests_) {
      const std::uint64_t size = listing_.facts.empty() ? 0 : listing_.facts[index].file_size;
      return packages::from_dir<manifest::ManifestVersion>(*manifests_, file, text_, size);
    }
    return manifest::ManifestVersion::from_path(listing_.entry_text(file));
  }

  Result<install::Manifest> record(std::string_view name) {
    if (!manifests_)
      return install::Manifest::from_path(query_.records.of(name));
    if (!apps_)
      apps_.emplace(query_.records.apps_prefix());
    query_.records.below_apps(name, record_path_);
    return packages::from_dir<install::Manifest>(*apps_, record_path_, text_);
  }

  // From this many files on, the directory is opened once and each file is
  // opened by its path below it: below, the open of the directory costs more
  // than the shorter walks save.
  static constexpr std::size_t kOpenDirFrom = 3;

 private:
  const platform::Listing& listing_;
  const Query& query_;
  std::optional<platform::OpenDir> manifests_;
  std::optional<platform::OpenDir> apps_;
  // Reused from file to file: the memory of the last file read and the
  // text of the install record's path below apps.
  std::string text_;
  Path::string_type record_path_;
};

// Appends to `out` the line of the candidate `file` of a manifest directory
// as printed ("  " in front, a newline after), or nothing when, with
// --installed, it is not installed from `bucket_name`.
void append_manifest_line(ChunkFiles& files, const platform::Listing& listing, std::size_t index,
                          const std::string& bucket_name, const Query& query, std::string& out) {
  const Path::string_type& file = listing.names[index];
  std::string spare;
  std::string_view name = utf8_text(file, spare);
  name.remove_suffix(kJsonSuffix.size());

  auto manifest = files.manifest(index);
  if (!manifest) {
    out += "  ";
    out += name;
    out += " - Invalid\n";
    return;
  }

  bool installed_here = false;
  if (query.names.may_have_record(name)) {
    auto record = files.record(name);
    installed_here = record && record->install_source() == bucket_name;
  }
  if (query.installed && !installed_here)
    return;

  out += "  ";
  out += name;
  out += " (";
  out += manifest->version;
  out += query.installed ? ")\n" : installed_here ? ") [installed]\n" : ") \n";
}

// Candidates read by one task at the most, all of one bucket: they share
// the task's open directories.
constexpr std::size_t kChunk = 32;

}  // namespace

// The walk runs on the oneTBB pool in two steps: over the buckets, listing
// each manifest directory and matching its entries, then over all the
// candidates in chunks of one bucket each, reading their manifests and
// install records (see ChunkFiles). Workers print
// only the loader's reports of files that do not parse. The groups are
// sorted and printed on this thread afterwards, so the output does not
// depend on scheduling.
Result<void> Args::run() && {
  PoolScope pool;
  Terms terms = split_bucket_prefix(pattern, bucket);

  auto root = root::get_scoop_path();
  if (!root)
    return std::unexpected(std::move(root.error()));

  auto compiled = Pattern::compile(terms.expression, case_sensitive);
  if (!compiled)
    return std::unexpected(std::move(compiled.error()));

  auto listing = buckets::list(*root, buckets::kSearchListing);
  if (!listing)
    return std::unexpected(std::move(listing.error()));
  std::vector<Path::string_type> bucket_names = std::move(listing->names);
  if (terms.bucket) {
    std::erase_if(bucket_names, [&](const Path::string_type& name) {
      return !platform::native_equals(name, *terms.bucket);
    });
  }
  std::vector<Path> bucket_entries;
  bucket_entries.reserve(bucket_names.size());
  for (const auto& name : bucket_names)
    bucket_entries.push_back(listing->entry(name));

  Query query(*root, *compiled, installed);
  Walk walk;
  // First the listings and the expression, then the candidates' files: so
  // that both steps run on as many threads as their own work asks for.
  auto buckets = walk.map<BucketCandidates>(
      bucket_entries.size(), 1,
      [&](std::size_t i) { return select_in_bucket(bucket_entries[i], query, walk); },
      threads_for(bucket_entries.size(), kBucketsPerThread));
  if (!buckets)
    return std::unexpected(std::move(walk).error());

  // The candidates in chunks of one bucket each, in order.
  struct Chunk {
    const BucketCandidates* bucket;
    std::size_t begin, end;  // into bucket->selected
  };
  std::vector<Chunk> chunks;
  std::size_t candidates = 0;
  for (const BucketCandidates& b : *buckets) {
    for (std::size_t k = 0; k < b.selected.size(); k += kChunk)
      chunks.push_back({&b, k, std::min(b.selected.size(), k + kChunk)});
    candidates += b.selected.size();
  }
  if (candidates >= kListAppsFrom)
    query.names = apps::InstalledNames(*root);
  auto chunk_lines = walk.map<std::string>(
      chunks.size(), 1,
      [&](std::size_t i) -> Result<std::string> {
        const Chunk& c = chunks[i];
        const platform::Listing& files_of = c.bucket->listing;
        ChunkFiles files(files_of, c.end - c.begin, query);
        std::string lines;
        for (std::size_t k = c.begin; k < c.end; ++k) {
          append_manifest_line(files, files_of, c.bucket->selected[k], c.bucket->name_text, query,
                               lines);
        }
        return lines;
      },
      threads_for(candidates, kReadsPerThread));
  if (!chunk_lines)
    return std::unexpected(std::move(walk).error());

  std::vector<BucketResult> groups;
  std::size_t next = 0;
  for (BucketCandidates& b : *buckets) {
    BucketResult group{std::move(b.name), std::move(b.name_text), {}};
    for (; next < chunks.size() && chunks[next].bucket == &b; ++next) {
      if (!(*chunk_lines)[next].empty())
        group.lines.push_back(std::move((*chunk_lines)[next]));
    }
    if (!group.lines.empty())
      groups.push_back(std::move(group));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const BucketResult& a, const BucketResult& b) {
    return name_before<Path::value_type>(a.name, b.name);
  });

  platform::OutputBuffer out;
  const Path::string_type* previous = nullptr;
  for (const BucketResult& group : groups) {
    if (previous == nullptr || *previous != group.name) {
      if (previous != nullptr)
        out.append('\n');
      out.append("'");
      out.append(group.name_text);
      out.append("' bucket:\n");
      previous = &group.name;
    }
    for (const std::string& lines : group.lines)
      out.append(lines);
  }
  return out.flush();
}

}  // namespace pelk::commands::search

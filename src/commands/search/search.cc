#include "commands/search/search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <new>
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
#include "commands/search/tuning.h"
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

// The room made for a chunk's lines at its first: about the longest lines
// of tuning::kChunk candidates as the real buckets' names and versions make
// them.
constexpr std::size_t kLinesRoom = 48 * tuning::kChunk;

// True when the listed entry's `name` has the extension "json" (lower case)
// and something in front of it: "x.json" and "..json" qualify, ".json" and
// "x.JSON" do not.
bool has_json_extension(platform::DirBatches::NameView name) {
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

// What every worker reads; nothing in it changes during the walk but
// `names`, which is set once.
struct Query {
  Query(const Path& root, const Pattern& p, bool only_installed)
      : records(root), pattern(p), installed(only_installed) {}

  const apps::InstallRecordPaths records;
  // The entries of <root>/apps once they are listed (tuning::kListAppsFrom);
  // until then every name may have a record.
  std::atomic<const apps::InstalledNames*> names{nullptr};
  const Pattern& pattern;
  const bool installed;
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

// True where the system's text is bytes and `pattern` matches every text
// that begins with `prefix` (Pattern::matches_every_text_from).
template <class Native>
bool matches_every_path(const Native& prefix, const Pattern& pattern) {
  if constexpr (std::is_same_v<Native, std::string>)
    return pattern.matches_every_text_from(prefix);
  return false;
}

// True where the system's text is bytes and `native` is valid UTF-8.
template <class Native>
bool is_utf8_bytes(const Native& native) {
  if constexpr (std::is_same_v<Native, std::string>)
    return util::is_valid_utf8(native);
  return false;
}

// What selects() found of an entry of a manifest directory.
struct Selection {
  bool candidate = false;
  // The entry's name is bytes that are valid UTF-8: its text is itself.
  bool utf8_name = false;
};

// Whether the entry `file` of the manifest directory written `prefix` in
// front of its names is a candidate: a ".json" file whose whole path the
// expression matches. The path is joined in a buffer of the thread's own,
// reused for every entry.
// `prefix_is_utf8`: the prefix is bytes that are valid UTF-8 (is_utf8_bytes),
// so that the path is where the name is; `every_path`: the expression
// matches every text that begins with the prefix's (Pattern::
// matches_every_text_from), so that it matches every path whose text is
// the prefix and the name. `file` is seen where the listing read it.
// A template, so that only the branch of the system's own string type is
// compiled.
template <class Native>
Selection selects(const Native& prefix, bool prefix_is_utf8, bool every_path,
                  std::basic_string_view<typename Native::value_type> file, const Query& query) {
  if (!has_json_extension(file))
    return {};
  if constexpr (std::is_same_v<Native, std::string>) {
    if (prefix_is_utf8 && every_path && util::is_valid_utf8(file))
      return {true, true};
  }
  thread_local Native path;
  thread_local std::string spare;
  path.assign(prefix);
  path += file;
  if constexpr (std::is_same_v<Native, std::string>) {
    if (prefix_is_utf8 && util::is_valid_utf8(file))
      return {query.pattern.matches(path), true};
  }
  return {query.pattern.matches(utf8_text(path, spare)), false};
}

struct Bucket;
struct Part;

// Up to tuning::kChunk candidates of one bucket, in listing order, and the lines
// that the thread which read them wrote. A chunk with `part` set holds no
// candidates: it hands that part of its bucket's listing to a thread that
// lists it.
struct Chunk {
  const Bucket* bucket;
  std::vector<const Path::string_type*> files;
  std::vector<platform::EntryFacts> facts;  // what the listing told of each file
  std::bitset<tuning::kChunk> utf8_names;   // Selection::utf8_name of each file
  // Where <root>/apps was listed when a file was selected: whether its
  // package may have an install record (apps::InstalledNames), looked up
  // while the listing's names and the table are at hand.
  std::bitset<tuning::kChunk> looked_up, may_have_record;
  std::string lines;
  Part* part = nullptr;
};

// One part of a bucket's listing: the whole of it, unless its directory is
// listed in parts on several threads (platform::DirBatches::split). Its
// batches and chunks are made only by the thread that lists it; a chunk,
// once handed to the readers, is written only by the one that takes it.
struct Part {
  platform::ListingPart range;
  std::vector<std::unique_ptr<std::vector<Path::string_type>>> batches;
  std::vector<std::unique_ptr<Chunk>> chunks;  // in listing order
};

// One bucket entry of <root>/buckets as the walk lists it. The thread that
// opens its manifest directory first sets the manifest directory, the prefix
// and the parts, before it hands any part to another thread.
struct Bucket {
  Path entry;
  Path manifests;  // its manifest directory
  Path::string_type name;
  std::string name_text;
  Path::string_type prefix;     // in front of a manifest's name in its path
  bool prefix_is_utf8 = false;  // the prefix is bytes that are valid UTF-8
  // The prefix is valid UTF-8 and the expression matches every text that
  // begins with it: every manifest's path matches.
  bool every_path = false;
  std::vector<std::unique_ptr<Part>> parts;  // in listing order
};

// The chunks handed from the threads that list to the threads that read,
// in the order they were made: a reader takes the next place and waits
// until a lister has filled it, or until no lister is left to fill it.
// Places are reserved by a counter and filled once, in segments made as
// they are needed; only a reader that finds nothing to take waits, on a
// condition variable (not std::atomic::wait: where the system has no wait
// on an address, the C++ library of the Windows build waits for the atomic
// on a condition variable that its notify signals without the mutex, and a
// reader could miss the last signal and wait forever).
class ChunkQueue {
 public:
  explicit ChunkQueue(std::size_t listers) : listers_left_(listers) {}
  ~ChunkQueue() {
    for (auto& segment : segments_)
      delete[] segment.load(std::memory_order_relaxed);
  }
  ChunkQueue(const ChunkQueue&) = delete;
  ChunkQueue& operator=(const ChunkQueue&) = delete;

  // Hands `chunk` to the readers; false when the queue has no place left
  // (the lister then reads or lists it itself).
  bool push(Chunk* chunk) {
    std::size_t at = reserved_.load(std::memory_order_relaxed);
    do {
      if (at >= kSegment * kSegments)
        return false;
    } while (!reserved_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed));
    segment(at / kSegment)[at % kSegment].store(chunk, std::memory_order_release);
    signal();
    return true;
  }

  // `count` more listers, each of a part handed over as a chunk, by a lister
  // that is not yet done.
  void add_listers(std::size_t count) { listers_left_.fetch_add(count, std::memory_order_relaxed); }

  // A lister is done: once none is left, readers stop at the end.
  void lister_done() {
    listers_left_.fetch_sub(1, std::memory_order_release);
    signal();
  }

  // The next chunk where a lister has filled its place already, without
  // waiting; nullptr where none is.
  Chunk* try_take() {
    std::size_t at = taken_.load(std::memory_order_relaxed);
    if (at >= kSegment * kSegments)
      return nullptr;
    Chunk* chunk = filled(at);
    if (chunk == nullptr || !taken_.compare_exchange_strong(at, at + 1, std::memory_order_relaxed))
      return nullptr;
    return chunk;
  }

  // The next chunk; nullptr once every lister is done and every chunk is
  // taken, or once the walk has stopped.
  Chunk* take(const Walk& walk) {
    const std::size_t at = taken_.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock lock(mutex_, std::defer_lock);
    for (;;) {
      if (Chunk* chunk = filled(at))
        return chunk;
      if (walk.stopped())
        return nullptr;
      if (listers_left_.load(std::memory_order_acquire) == 0 &&
          at >= reserved_.load(std::memory_order_acquire))
        return nullptr;
      // Looked at again under the lock before waiting: a lister's change
      // comes before its signal() takes the lock.
      if (lock.owns_lock())
        filled_.wait(lock);
      else
        lock.lock();
    }
  }

 private:
  // Places for 4 million candidates; the table of segments is small
  // enough to lie where the queue does (on the stack, made and walked
  // through at every search) without a page of its own.
  static constexpr std::size_t kSegment = 1024, kSegments = 128;

  void signal() {
    // Taken and released: a reader that found nothing is waiting by now,
    // or looks again after this.
    { const std::lock_guard lock(mutex_); }
    filled_.notify_all();
  }

  Chunk* filled(std::size_t at) const {
    const auto* places = segments_[at / kSegment].load(std::memory_order_acquire);
    return places == nullptr ? nullptr : places[at % kSegment].load(std::memory_order_acquire);
  }

  std::atomic<Chunk*>* segment(std::size_t index) {
    std::atomic<Chunk*>* places = segments_[index].load(std::memory_order_acquire);
    if (places != nullptr)
      return places;
    auto* made = new std::atomic<Chunk*>[kSegment]();
    if (segments_[index].compare_exchange_strong(places, made, std::memory_order_acq_rel))
      return made;
    delete[] made;
    return places;
  }

  std::atomic<std::size_t> reserved_{0}, taken_{0};
  std::atomic<std::size_t> listers_left_;
  std::mutex mutex_;
  std::condition_variable filled_;
  std::array<std::atomic<std::atomic<Chunk*>*>, kSegments> segments_{};
};

// The loader's reports of manifests read while a bucket is still being
// listed wait here until every listing has completed: a listing that breaks
// off fails the search before anything is printed, as it would if each
// manifest directory were listed in full before any of its manifests is
// read. Once released, reports are written as they come. One search per
// process, so the state is the process's.
class HeldReports {
 public:
  static void sink(std::string_view report) {
    if (!released_.load(std::memory_order_acquire)) {
      std::lock_guard lock(mutex_);
      if (!released_.load(std::memory_order_relaxed)) {
        held_ += report;
        return;
      }
    }
    platform::write_stdout_whole(report);
  }

  // Writes what waits, then lets every later report through.
  static void release() {
    std::lock_guard lock(mutex_);
    if (!held_.empty())
      platform::write_stdout_whole(held_);
    held_.clear();
    released_.store(true, std::memory_order_release);
  }

 private:
  static inline std::mutex mutex_;
  static inline std::string held_;
  static inline std::atomic<bool> released_{false};
};

// Where a chunk of candidates reads its files. When the chunk has enough
// candidates to pay for the opens (tuning::kOpenDirFrom), the manifest
// directory of its bucket is held open for the chunk, and so is <root>/apps
// (`apps`, where the caller holds it for more chunks than this one) from the
// first install record the chunk reads; otherwise each file is opened by its
// joined path. Bound to the thread that reads the chunk.
class ChunkFiles {
 public:
  ChunkFiles(const Path::string_type& prefix, std::size_t candidates, const Query& query,
             std::optional<platform::OpenDir>* apps = nullptr)
      : prefix_(prefix), query_(query), apps_(apps != nullptr ? *apps : own_apps_) {
    if (candidates >= tuning::kOpenDirFrom)
      manifests_.emplace(prefix);
  }

  // True where the manifest directory is held open.
  bool holds_dir() const { return manifests_.has_value(); }

  // Asks for the manifest `file` to be read ahead (platform::OpenDir::
  // read_ahead); manifest() then takes it. Where its name, `name`, may have
  // an install record, the record is opened ahead too (record() reads it).
  // `wanted` is the room it takes: 2 where the record is opened ahead too,
  // since the name may have one.
  bool ask(const Path::string_type& file, std::string_view name, const platform::EntryFacts& listed,
           std::size_t wanted) {
    if (!manifests_ || !manifests_->read_ahead(file, listed))
      return false;
    if (wanted > 1) {
      if (!apps_)
        apps_.emplace(query_.records.apps_prefix());
      query_.records.below_apps(name, ahead_path_);
      apps_->open_ahead(ahead_path_);
    }
    return true;
  }

  Result<manifest::ManifestVersion> manifest(const Path::string_type& file,
                                             const platform::EntryFacts& listed) {
    if (manifests_)
      return packages::from_dir<manifest::ManifestVersion>(*manifests_, file, text_,
                                                           HeldReports::sink, listed.file_size);
    return packages::from_path<manifest::ManifestVersion>(prefix_ + file, HeldReports::sink);
  }

  Result<install::Manifest> record(std::string_view name) {
    if (!manifests_)
      return packages::from_path<install::Manifest>(query_.records.of(name), HeldReports::sink);
    if (!apps_)
      apps_.emplace(query_.records.apps_prefix());
    query_.records.below_apps(name, record_path_);
    return packages::from_dir<install::Manifest>(*apps_, record_path_, text_, HeldReports::sink);
  }

 private:
  const Path::string_type& prefix_;
  const Query& query_;
  std::optional<platform::OpenDir> manifests_;
  std::optional<platform::OpenDir> own_apps_;
  std::optional<platform::OpenDir>& apps_;
  // Reused from file to file: the memory of the last file read and the
  // text of the install record's path below apps.
  std::string text_;
  Path::string_type record_path_, ahead_path_;
};

// Appends the pieces of a line to a chunk's lines. The first line makes room
// for the chunk's lines at once, so that they are not moved as they grow.
void append_line(std::string& out, std::initializer_list<std::string_view> pieces) {
  std::size_t size = out.size();
  for (const std::string_view piece : pieces)
    size += piece.size();
  if (out.capacity() < size)
    out.reserve(std::max(size, out.empty() ? kLinesRoom : 2 * out.capacity()));
  for (const std::string_view piece : pieces)
    out.append(piece);
}

// The package name of the manifest `file` (its text without ".json");
// `utf8_name`: the name is bytes known to be valid UTF-8, and is its text.
template <class Native>
std::string_view package_name(const Native& file, bool utf8_name, std::string& spare) {
  std::string_view name;
  if constexpr (std::is_same_v<Native, std::string>) {
    if (utf8_name)
      name = file;
  }
  if (!utf8_name || !std::is_same_v<Native, std::string>)
    name = utf8_text(file, spare);
  name.remove_suffix(kJsonSuffix.size());
  return name;
}

// Whether the package `name` of the chunk's candidate `i` may have an
// install record: as looked up when it was selected, or now where <root>/
// apps is listed by now; nullopt where it is not yet.
std::optional<bool> record_may_exist(const Chunk& chunk, std::size_t i, std::string_view name,
                                     const Query& query) {
  if (chunk.looked_up[i])
    return chunk.may_have_record[i];
  if (const apps::InstalledNames* names = query.names.load(std::memory_order_acquire))
    return names->may_have_record(name);
  return std::nullopt;
}

// Appends to `chunk`'s lines the line of its candidate `i` as printed ("  "
// in front, a newline after), or nothing when, with --installed, it is not
// installed from the chunk's bucket. A file that could not be read for want
// of descriptors or memory says nothing about the file: that fails the
// search.
Result<void> append_manifest_line(ChunkFiles& files, Chunk& chunk, std::size_t i,
                                  const Query& query) {
  const Path::string_type& file = *chunk.files[i];
  const platform::EntryFacts& listed = chunk.facts[i];
  const std::string& bucket_name = chunk.bucket->name_text;
  std::string& out = chunk.lines;
  std::string spare;
  const std::string_view name = package_name(file, chunk.utf8_names[i], spare);

  auto manifest = files.manifest(file, listed);
  if (!manifest) {
    if (platform::lacks_resources(manifest.error()))
      return std::unexpected(std::move(manifest.error()));
    append_line(out, {"  ", name, " - Invalid\n"});
    return {};
  }

  bool installed_here = false;
  if (record_may_exist(chunk, i, name, query).value_or(true)) {
    auto record = files.record(name);
    if (!record && platform::lacks_resources(record.error()))
      return std::unexpected(std::move(record.error()));
    installed_here = record && record->install_source() == bucket_name;
  }
  if (query.installed && !installed_here)
    return {};

  const std::string_view end = query.installed  ? ")\n"
                               : installed_here ? ") [installed]\n"
                                                : ") \n";
  append_line(out, {"  ", name, " (", manifest->version, end});
  return {};
}

// Reads the candidates of `chunk` into its lines.
Result<void> read_chunk(Chunk& chunk, const Query& query) {
  ChunkFiles files(chunk.bucket->prefix, chunk.files.size(), query);
  for (std::size_t i = 0; i < chunk.files.size(); ++i) {
    auto added = append_manifest_line(files, chunk, i, query);
    if (!added)
      return added;
  }
  return {};
}

// A chunk that a reader has taken: where its files are read (shared with
// the reader's other chunks of its bucket), how many of them were asked for
// ahead (or found not to be), and how many are read.
struct Taken {
  Chunk& chunk;
  ChunkFiles& files;
  std::size_t asked = 0;
  std::size_t read = 0;
};

// The ChunkFiles of a reader's taken chunks, kept for its next chunks of the
// same bucket: the chunks of a bucket then share one open of its directory
// on each thread, and all chunks one open of <root>/apps. The chunks of
// buckets listed at once come to a reader in turns: the files of up to
// kHeldBuckets buckets are kept.
class SharedFiles {
 public:
  explicit SharedFiles(const Query& query) : query_(query) {}

  // The files of `chunk`, taken to be read.
  // The newest files of the chunk's bucket are looked at first: the chunks
  // of a bucket mostly come one after another.
  ChunkFiles& use(const Chunk& chunk) {
    const bool holds = chunk.files.size() >= tuning::kOpenDirFrom;
    auto newest = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& e) {
      return e.bucket == chunk.bucket && (e.files.holds_dir() || !holds);
    });
    auto entry = newest.base();
    if (newest != entries_.rend()) {
      --entry;
    } else {
      if (entries_.size() >= kHeldBuckets) {
        auto idle = std::find_if(entries_.begin(), entries_.end(),
                                 [](const Entry& e) { return e.users == 0; });
        if (idle != entries_.end())
          entries_.erase(idle);
      }
      entry = entries_.emplace(entries_.end(), chunk, query_, apps_);
    }
    ++entry->users;
    return entry->files;
  }

  // A chunk that use() gave `files` has been read.
  void done(const ChunkFiles& files) {
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
      if (&entry->files == &files) {
        --entry->users;
        return;
      }
    }
  }

 private:
  static constexpr std::size_t kHeldBuckets = 32;
  struct Entry {
    Entry(const Chunk& chunk, const Query& query, std::optional<platform::OpenDir>& apps)
        : bucket(chunk.bucket), files(chunk.bucket->prefix, chunk.files.size(), query, &apps) {}
    const Bucket* bucket;
    ChunkFiles files;
    std::size_t users = 0;
  };
  const Query& query_;
  std::optional<platform::OpenDir> apps_;  // shared by the entries' files
  std::list<Entry> entries_;               // oldest first
};

// The walk's shared state: the buckets to list, the chunks found, the
// candidates counted so far, and <root>/apps once it is listed.
struct Streamed {
  Streamed(const Path& r, Query& q, std::vector<Bucket>& b, Walk& w)
      : root(r),
        query(q),
        buckets(b),
        walk(w),
        queue(b.size()),
        unlisted(b.size()),
        listings(b.size()) {}

  const Path& root;
  Query& query;
  std::vector<Bucket>& buckets;
  Walk& walk;
  ChunkQueue queue;
  std::atomic<std::size_t> next_bucket{0};
  std::atomic<std::size_t> candidates{0};
  std::atomic<std::size_t> unlisted;          // listings (parts) not yet listed in full
  std::atomic<std::size_t> listings;          // listings (parts) to list in all, as known so far
  std::optional<apps::InstalledNames> names;  // made once, by one lister
};

// The buckets of <root>/buckets that the search reads, `only` the one so
// named where given, in listing order. Their manifest directories are opened
// by the walk: one that cannot be listed fails the search, and the loader's
// reports of manifests read before are never written (HeldReports).
Result<std::vector<Bucket>> select_buckets(const Path& root,
                                           const std::optional<std::string>& only) {
  auto listing = buckets::list(root, buckets::kSearchListing);
  if (!listing)
    return std::unexpected(std::move(listing.error()));
  std::vector<Path::string_type> names = std::move(listing->names);
  if (only) {
    std::erase_if(names, [&](const Path::string_type& name) {
      return !platform::native_equals(name, *only);
    });
  }
  std::vector<Bucket> buckets(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    Bucket& b = buckets[i];
    b.entry = listing->entry(names[i]);
    b.name = b.entry.filename().native();
    b.name_text = platform::file_name_text(b.entry);
  }
  return buckets;
}

// Keeps `chunk` with its part of the listing, in listing order, and hands it
// to the readers; where the queue has no place left for it, it is read here
// into `read_here`, unless a chunk read here has failed already.
void hand_over(std::unique_ptr<Chunk> chunk, Part& part, Streamed& streamed,
               Result<void>& read_here) {
  Chunk* made = chunk.get();
  part.chunks.push_back(std::move(chunk));
  if (!streamed.queue.push(made) && read_here)
    read_here = read_chunk(*made, streamed.query);
}

// Counts the `found` candidates of a batch. Once the candidates reach
// tuning::kListAppsFrom, <root>/apps is listed; and the threads that reading
// the candidates found so far will want are asked for. Where they are read
// ahead (from tuning::kReadAheadFrom on), many reads are under way on each
// thread, and threads beyond the processors only take turns on them: on one
// processor, one reader took 0.89 of four readers' time with every file
// cached, and 1.03-1.06 with nothing cached.
void count_candidates(std::size_t found, Streamed& streamed) {
  const std::size_t before = streamed.candidates.fetch_add(found, std::memory_order_relaxed);
  const std::size_t candidates = before + found;
  if (before < tuning::kListAppsFrom && candidates >= tuning::kListAppsFrom) {
    streamed.names.emplace(streamed.root);
    streamed.query.names.store(&*streamed.names, std::memory_order_release);
  }
  const bool ahead = candidates >= tuning::kReadAheadFrom && platform::OpenDir::may_read_ahead();
  streamed.walk.reserve(
      threads_for(candidates, tuning::kReadsPerThread, ahead ? pool_threads() : waiting_threads()));
}

// Lists one part of a bucket's manifest directory in batches, selects the
// candidates of each batch and hands them to the readers in chunks as they
// are found.
Result<void> list_part(const Bucket& bucket, Part& part, platform::DirBatches& batches,
                       Streamed& streamed) {
  Result<void> read_here;  // a chunk the queue had no place for, read here
  std::unique_ptr<std::vector<Path::string_type>> names;
  std::vector<bool> utf8_names;  // Selection::utf8_name of each of `names`
  while (!streamed.walk.stopped()) {
    // A batch that held no candidate is read into again.
    if (!names)
      names = std::make_unique<std::vector<Path::string_type>>();
    // Only the candidates are taken out of the listing, each with what its
    // selection found.
    utf8_names.clear();
    if (!batches.next(*names, [&](platform::DirBatches::NameView file) {
          const Selection selection = selects(bucket.prefix, bucket.prefix_is_utf8,
                                              bucket.every_path, file, streamed.query);
          if (selection.candidate)
            utf8_names.push_back(selection.utf8_name);
          return selection.candidate;
        }))
      break;
    std::unique_ptr<Chunk> chunk;
    std::size_t found = 0;
    const std::vector<platform::EntryFacts>& facts = batches.facts();
    const apps::InstalledNames* installed = streamed.query.names.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < names->size(); ++i) {
      const Path::string_type& file = (*names)[i];
      if (!chunk) {
        chunk = std::make_unique<Chunk>();
        chunk->bucket = &bucket;
        chunk->files.reserve(tuning::kChunk);
        chunk->facts.reserve(tuning::kChunk);
      }
      const std::size_t at = chunk->files.size();
      chunk->utf8_names[at] = utf8_names[i];
      if (installed != nullptr && utf8_names[i]) {
        std::string spare;
        chunk->looked_up[at] = true;
        chunk->may_have_record[at] = installed->may_have_record(package_name(file, true, spare));
      }
      chunk->files.push_back(&file);
      chunk->facts.push_back(facts.empty() ? platform::EntryFacts{} : facts[i]);
      ++found;
      if (chunk->files.size() == tuning::kChunk)
        hand_over(std::move(chunk), part, streamed, read_here);
    }
    // The batch's names stay where its chunks point until the walk ends.
    if (found > 0)
      part.batches.push_back(std::move(names));
    if (chunk)
      hand_over(std::move(chunk), part, streamed, read_here);
    count_candidates(found, streamed);
  }
  if (batches.error())
    return std::unexpected(*batches.error());
  return read_here;
}

// A listing (one part of a bucket's) is done: once the last is, the
// loader's reports held until then are written.
Result<void> listing_done(Result<void> listed, Streamed& streamed) {
  streamed.queue.lister_done();
  if (!listed)
    return listed;
  if (streamed.unlisted.fetch_sub(1, std::memory_order_acq_rel) == 1 && !streamed.walk.stopped())
    HeldReports::release();
  return {};
}

// The parts that the listing of a bucket is worth cutting into where
// listings can be cut and there are threads to list them: the buckets share
// tuning::kListingsPerThread listings a thread (tuning::kMostParts each at
// the most).
std::size_t parts_wanted(std::size_t buckets) {
  const std::size_t threads = pool_threads();
  if (!platform::kListingsCanBeCut || threads <= 1)
    return 1;
  const std::size_t listings = tuning::kListingsPerThread * threads;
  return std::clamp<std::size_t>((listings + buckets - 1) / std::max<std::size_t>(buckets, 1), 1,
                                 tuning::kMostParts);
}

// Lists a part of a bucket's listing that another thread handed over.
Result<void> list_handed_part(const Bucket& bucket, Part& part, Streamed& streamed) {
  platform::DirBatches batches(bucket.manifests, tuning::kBatchEntries, part.range);
  if (batches.error())
    return std::unexpected(*batches.error());
  return list_part(bucket, part, batches, streamed);
}

// Lists the part of a listing that the chunk `handing` hands over (one
// that a reader took from the queue), and counts its listing done.
Result<void> list_taken_part(const Chunk& handing, Streamed& streamed) {
  return listing_done(list_handed_part(*handing.bucket, *handing.part, streamed), streamed);
}

// Opens the manifest directory of `bucket` and lists it. Where it is listed
// in parts, the parts after the first are handed to other threads as
// chunks, and this thread lists the first; a part that the queue has no
// place for is listed here after it.
Result<void> list_bucket(Bucket& bucket, Streamed& streamed) {
  bucket.manifests = buckets::manifest_dir(bucket.entry);
  platform::DirBatches batches(bucket.manifests, tuning::kBatchEntries);
  if (batches.error())
    return std::unexpected(*batches.error());
  bucket.prefix = batches.prefix();
  bucket.prefix_is_utf8 = is_utf8_bytes(bucket.prefix);
  bucket.every_path =
      bucket.prefix_is_utf8 && matches_every_path(bucket.prefix, streamed.query.pattern);
  bucket.parts.push_back(std::make_unique<Part>());
  std::vector<platform::ListingPart> rest;
  if (const std::size_t wanted = parts_wanted(streamed.buckets.size()); wanted > 1)
    rest = batches.split(wanted, tuning::kPartEntries);
  for (const platform::ListingPart& range : rest) {
    bucket.parts.push_back(std::make_unique<Part>());
    bucket.parts.back()->range = range;
  }
  std::vector<Part*> here;
  if (!rest.empty()) {
    streamed.queue.add_listers(rest.size());
    streamed.unlisted.fetch_add(rest.size(), std::memory_order_relaxed);
    const std::size_t listings =
        streamed.listings.fetch_add(rest.size(), std::memory_order_relaxed) + rest.size();
    streamed.walk.reserve(std::min(listings, pool_threads()));
    // The chunk that hands a part over is the part's first, without lines;
    // once handed over, only the thread that takes it touches the part.
    for (std::size_t k = 1; k < bucket.parts.size(); ++k) {
      Part& part = *bucket.parts[k];
      part.chunks.push_back(std::make_unique<Chunk>());
      part.chunks.back()->bucket = &bucket;
      part.chunks.back()->part = &part;
      if (!streamed.queue.push(part.chunks.back().get())) {
        part.chunks.clear();
        here.push_back(&part);
      }
    }
  }
  auto listed = list_part(bucket, *bucket.parts.front(), batches, streamed);
  // Every part counts as a lister until it is done, listed or not.
  for (Part* part : here) {
    if (listed)
      listed = listing_done(list_handed_part(bucket, *part, streamed), streamed);
    else
      streamed.queue.lister_done();
  }
  return listed;
}

// Reads chunks until none is left. Once the search has found candidates
// enough to pay for it (tuning::kReadAheadFrom), the files of the chunks
// taken are asked for ahead (platform::OpenDir::read_ahead) while earlier
// ones are read, and where there is room, a further chunk that is ready is
// taken at once: the manifests are then read many at a time, across the
// chunks' ends. Each chunk's lines are still made in its order, here. A
// chunk that hands over a part of a listing is listed as it is taken.
Result<void> read_chunks(Streamed& streamed) {
  SharedFiles files(streamed.query);
  std::list<Taken> taken;  // oldest first
  std::size_t unread = 0;  // files of `taken` not yet read
  bool ahead = false;
  // Keeps a chunk taken from the queue for reading, or lists the part of a
  // listing that it hands over.
  auto keep = [&](Chunk& chunk) -> Result<void> {
    if (chunk.part != nullptr)
      return list_taken_part(chunk, streamed);
    taken.push_back({chunk, files.use(chunk)});
    unread += chunk.files.size();
    return {};
  };
  for (;;) {
    if (taken.empty()) {
      Chunk* chunk = streamed.queue.take(streamed.walk);
      if (chunk == nullptr)
        return {};
      if (auto kept = keep(*chunk); !kept)
        return kept;
      continue;
    }
    if (!ahead)
      ahead = streamed.candidates.load(std::memory_order_relaxed) >= tuning::kReadAheadFrom;
    for (std::size_t room = ahead ? platform::OpenDir::read_ahead_room() : 0; room > 0;) {
      Taken& last = taken.back();
      if (last.asked == last.chunk.files.size()) {
        // Files enough are held: the other readers take the rest.
        Chunk* next = unread < tuning::kReadAhead ? streamed.queue.try_take() : nullptr;
        if (next == nullptr)
          break;
        if (auto kept = keep(*next); !kept)
          return kept;
        continue;
      }
      const Path::string_type& file = *last.chunk.files[last.asked];
      std::string spare;
      const std::string_view name = package_name(file, last.chunk.utf8_names[last.asked], spare);
      // An install record opened ahead takes room too.
      const std::size_t wanted =
          record_may_exist(last.chunk, last.asked, name, streamed.query).value_or(false) ? 2 : 1;
      if (room < wanted)
        break;
      if (last.files.ask(file, name, last.chunk.facts[last.asked], wanted))
        room = platform::OpenDir::read_ahead_room();
      ++last.asked;
    }
    Taken& first = taken.front();
    const std::size_t i = first.read++;
    --unread;
    auto added = append_manifest_line(first.files, first.chunk, i, streamed.query);
    if (!added)
      return added;
    if (first.read == first.chunk.files.size()) {
      files.done(first.files);
      taken.pop_front();
    }
  }
}

// What each thread of the walk does: it lists the buckets that no thread has
// taken yet (list_bucket), then takes chunks until none is left: it lists
// the parts of listings handed over and reads the chunks of candidates.
Result<void> list_then_read(Streamed& streamed) {
  for (;;) {
    const std::size_t i = streamed.next_bucket.fetch_add(1, std::memory_order_relaxed);
    if (i >= streamed.buckets.size())
      break;
    if (auto listed = listing_done(list_bucket(streamed.buckets[i], streamed), streamed); !listed)
      return listed;
  }
  return read_chunks(streamed);
}

// Lists and reads every bucket of `streamed` on the threads of its walk,
// which join as the listings and the candidates found ask for them
// (list_bucket, count_candidates).
Result<void> list_and_read(Streamed& streamed) {
  // Where listings can be cut, the threads for as many listings as the
  // buckets' are worth cutting into, ready when the parts are.
  const std::size_t buckets = streamed.buckets.size();
  streamed.walk.reserve(platform::kListingsCanBeCut
                            ? threads_for(buckets * parts_wanted(buckets), 1)
                            : threads_for(buckets, tuning::kBucketsPerThread));
  auto walked =
      streamed.walk.on_threads(waiting_threads(), [&streamed] { return list_then_read(streamed); });
  if (!walked)
    return std::unexpected(std::move(streamed.walk).error());
  return {};
}

// The buckets' lines in groups, one per bucket that found any, sorted by
// the buckets' names (stable: equal names keep their listing order).
std::vector<BucketResult> gather_groups(std::vector<Bucket>& buckets) {
  std::vector<BucketResult> groups;
  for (Bucket& b : buckets) {
    BucketResult group{std::move(b.name), std::move(b.name_text), {}};
    for (auto& part : b.parts) {
      for (auto& chunk : part->chunks) {
        if (!chunk->lines.empty())
          group.lines.push_back(std::move(chunk->lines));
      }
    }
    if (!group.lines.empty())
      groups.push_back(std::move(group));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const BucketResult& a, const BucketResult& b) {
    return name_before<Path::value_type>(a.name, b.name);
  });
  return groups;
}

// Writes the groups, a heading before each bucket's lines; groups of the
// same name share one heading.
Result<void> print_groups(const std::vector<BucketResult>& groups) {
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

// Leaves what the walk made to the process's end, which comes soon after a
// search: a block for every candidate's name and chunk, most of them made
// on other threads. Freed one by one here, they took 1 to 2 % of a broad
// search of the ten-fold root on 15 processors (and 0.5 of 4.7 ms of a
// narrow one while every listed name was kept). Kept where a leak check
// sees them held.
void leave_to_process_end(std::vector<Bucket>&& buckets) {
  static auto* const left = new std::vector<std::vector<Bucket>>();
  try {
    left->push_back(std::move(buckets));
  } catch (const std::bad_alloc&) {
    // Freed by the caller after all.
  }
}

}  // namespace

// A search selects the buckets, then lists and reads them on the threads of
// one walk: every thread first lists the buckets that no thread has taken
// yet, handing each batch's candidates to the readers in chunks as the
// listing goes on, then reads chunks, their manifests and install records
// (see ChunkFiles), until none is left. Workers print only the loader's
// reports of files that do not parse. The groups are gathered and printed on
// this thread afterwards, so the output does not depend on scheduling.
Result<void> Args::run() && {
  PoolScope pool;
  // A thread starts long after it is asked for: where listings can be cut,
  // the threads that the listing of one bucket is worth are asked for
  // before the root is found.
  if (platform::kListingsCanBeCut)
    Pool::shared().reserve(threads_for(tuning::kMostParts, 1));
  Terms terms = split_bucket_prefix(pattern, bucket);

  auto root = root::get_scoop_path();
  if (!root)
    return std::unexpected(std::move(root.error()));

  auto compiled = Pattern::compile(terms.expression, case_sensitive);
  if (!compiled)
    return std::unexpected(std::move(compiled.error()));

  auto buckets = select_buckets(*root, terms.bucket);
  if (!buckets)
    return std::unexpected(std::move(buckets.error()));

  Query query(*root, *compiled, installed);
  Walk walk;
  Streamed streamed(*root, query, *buckets, walk);
  if (auto walked = list_and_read(streamed); !walked)
    return walked;

  auto printed = print_groups(gather_groups(*buckets));
  leave_to_process_end(std::move(*buckets));
  return printed;
}

}  // namespace pelk::commands::search

// floor: the least work that answers the same request as pelk, for timing
// pelk against the machine's limit.
//
//   floor search [-I] [-C] [-b BUCKET] PATTERN   (pelk's search flags)
//   floor list [--json]
//   floor describe PACKAGE
//   floor unused-buckets
//
// It lists the directories pelk lists and opens and reads whole the files pelk
// must read, on pelk's own work pool (started as pelk starts it) where pelk works in
// parallel and on the main thread where pelk does not, on as many threads as
// the work asks for (the same measure as pelk's). It parses nothing: it
// prints one line per file or entry that pelk would report (the name, and for
// search the byte count read, which pelk would need to form the line), in one
// write. search matches the full path text with the same RE2 expression, since
// that decides which manifests must be read, and opens only the install
// records that exist (it lists apps/ once when there are many candidates).
// Each thread that opens files has a descriptor table of its own, as pelk's
// have, and a thread that reads a run of files of one directory opens the
// directory once and each file relative to it, as pelk does. Only raw POSIX
// calls: opendir / readdir, lstat, fstatat, realpath, stat, open / openat /
// fstat / read / close, unshare.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <re2/re2.h>

#include "commands/pool.h"

namespace {

// A descriptor table of the calling thread's own, once per thread: opens and
// closes of many threads at once otherwise queue for the one lock of the
// process's table.
void own_descriptor_table() {
  thread_local const bool owned = ::unshare(CLONE_FILES) == 0;
  (void)owned;
}

// Threads worth using on `count` items of which each thread should do
// `per_thread` at the least (pelk's measure).
std::size_t threads_for(std::size_t count, std::size_t per_thread) {
  return std::clamp<std::size_t>(count / per_thread, 1, pelk::commands::Pool::shared().threads());
}

// Runs body(i) for i in [0, count) on `threads` threads (1: on this one).
template <class Body>
void for_each_index(std::size_t count, std::size_t grain, std::size_t threads, Body&& body) {
  using Run = std::remove_reference_t<Body>;
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i)
      body(i);
    return;
  }
  pelk::commands::Job job;
  job.count = count;
  job.grain = grain;
  job.helpers = threads - 1;
  job.context = &body;
  job.run = [](void* context, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i)
      (*static_cast<Run*>(context))(i);
  };
  pelk::commands::Pool::shared().reserve(threads);
  pelk::commands::Pool::shared().run(job);
}

// Entry names of `dir` in listing order ("." and ".." dropped); false when
// the directory cannot be opened.
bool list_names(const std::string& dir, std::vector<std::string>& names) {
  own_descriptor_table();
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr)
    return false;
  while (const dirent* entry = ::readdir(handle)) {
    const char* n = entry->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
      continue;
    names.emplace_back(n);
  }
  ::closedir(handle);
  return true;
}

// Reads the whole file that `fd` has just opened into a per-thread buffer
// and closes it; the byte count, or -1 when it was not opened or cannot be
// read.
long read_opened(int fd) {
  thread_local std::string buffer;
  if (fd < 0)
    return -1;
  struct stat st;
  long total = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const std::size_t want = static_cast<std::size_t>(st.st_size);
    if (buffer.size() < want + 1)
      buffer.resize(want + 1);
    std::size_t used = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
      if (n <= 0) {
        if (n == 0)
          total = static_cast<long>(used);
        break;
      }
      used += static_cast<std::size_t>(n);
      // A short read of a regular file that has delivered its size is the end.
      if (used >= want) {
        if (used < buffer.size()) {
          total = static_cast<long>(used);
          break;
        }
        buffer.resize(buffer.size() * 2);
      }
    }
  }
  ::close(fd);
  return total;
}

// Opens and reads the whole file at `path`.
long read_whole(const std::string& path) {
  own_descriptor_table();
  return read_opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// A directory held open on this thread, for opening files by their path
// relative to it: each open walks that path only, not the directory's again.
struct OpenDir {
  int fd = -1;
  OpenDir() = default;
  ~OpenDir() {
    if (fd >= 0)
      ::close(fd);
  }
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  bool is_open() const { return fd >= 0; }
  void open(const std::string& dir) {
    own_descriptor_table();
    fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  long read(const std::string& rest) const {
    return read_opened(::openat(fd, rest.c_str(), O_RDONLY | O_CLOEXEC));
  }
};

bool ends_with_json(std::string_view name) {
  return name.size() > 5 && name.substr(name.size() - 5) == ".json";
}

std::string root_path() {
  const char* env = std::getenv("SCOOP");
  std::string candidate = env != nullptr ? env : std::string(std::getenv("HOME")) + "/scoop";
  char* resolved = ::realpath(candidate.c_str(), nullptr);
  if (resolved == nullptr) {
    std::fprintf(stderr, "floor: no root at %s\n", candidate.c_str());
    std::exit(1);
  }
  std::string root(resolved);
  std::free(resolved);
  return root;
}

void write_out(const std::string& out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0)
      std::exit(1);
    done += static_cast<std::size_t>(n);
  }
}

int search(int argc, char** argv) {
  bool installed = false, case_sensitive = false;
  std::optional<std::string> bucket;
  std::optional<std::string> pattern;
  for (int i = 0; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-I" || a == "--installed") {
      installed = true;
    } else if (a == "-C" || a == "--case-sensitive") {
      case_sensitive = true;
    } else if ((a == "-b" || a == "--bucket") && i + 1 < argc) {
      bucket = argv[++i];
    } else {
      pattern = argv[i];
    }
  }
  if (!pattern)
    return 2;
  std::string expr = *pattern;
  std::optional<std::string> filter = bucket;
  if (const auto slash = expr.find('/'); slash != std::string::npos) {
    if (!filter)
      filter = expr.substr(0, slash);
    expr = expr.substr(slash + 1);
  }
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re(case_sensitive ? expr : "(?i)" + expr, options);
  if (!re.ok())
    return 1;

  const std::string root = root_path();
  const std::string buckets_dir = root + "/buckets";
  std::vector<std::string> buckets;
  if (!list_names(buckets_dir, buckets))
    return 1;
  if (filter)
    std::erase_if(buckets, [&](const std::string& b) { return b != *filter; });

  // The listings and the expression first, then the candidates' files.
  struct Bucket {
    std::string dir;
    std::vector<std::string> names;
    std::vector<std::size_t> selected;
  };
  std::vector<Bucket> listed(buckets.size());
  for_each_index(buckets.size(), 1, threads_for(buckets.size(), 2), [&](std::size_t b) {
    Bucket& here = listed[b];
    here.dir = buckets_dir + "/" + buckets[b];
    struct stat st;
    if (::lstat((here.dir + "/bucket").c_str(), &st) == 0)
      here.dir += "/bucket";
    if (!list_names(here.dir, here.names))
      std::exit(1);
    std::vector<unsigned char> chosen(here.names.size());
    for_each_index(
        here.names.size(), 2048, threads_for(here.names.size(), 4096), [&](std::size_t m) {
          const std::string& file = here.names[m];
          // A copy of the expression per thread, as pelk's: a shared one
          // takes the lock of its cache of automaton states on every match.
          thread_local std::unique_ptr<RE2> mine;
          if (!mine)
            mine = std::make_unique<RE2>(re.pattern(), re.options());
          chosen[m] = ends_with_json(file) && RE2::PartialMatch(here.dir + "/" + file, *mine);
        });
    for (std::size_t m = 0; m < chosen.size(); ++m) {
      if (chosen[m])
        here.selected.push_back(m);
    }
  });
  struct Candidate {
    std::size_t bucket, entry;
  };
  std::vector<Candidate> candidates;
  for (std::size_t b = 0; b < listed.size(); ++b) {
    for (const std::size_t m : listed[b].selected)
      candidates.push_back({b, m});
  }
  // Only the records that exist are opened: apps/ is listed once where that
  // costs less than the opens that fail.
  std::optional<std::unordered_set<std::string>> apps;
  if (candidates.size() >= 64) {
    std::vector<std::string> entries;
    if (list_names(root + "/apps", entries))
      apps.emplace(entries.begin(), entries.end());
  }

  struct Hit {
    std::string name;
    long manifest_bytes;
    long record_bytes;
  };
  // Read in chunks of one bucket, each on one thread: a chunk of a few
  // candidates or more opens its bucket's manifest directory once (and apps/
  // at its first record) and each file relative to it.
  constexpr std::size_t kChunk = 32, kOpenDirFrom = 3;
  struct Chunk {
    std::size_t begin, end;  // into candidates, all of one bucket
  };
  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < candidates.size();) {
    std::size_t end = i + 1;
    while (end < candidates.size() && end - i < kChunk &&
           candidates[end].bucket == candidates[i].bucket)
      ++end;
    chunks.push_back({i, end});
    i = end;
  }
  std::vector<Hit> found(candidates.size());
  for_each_index(chunks.size(), 1, threads_for(candidates.size(), 16), [&](std::size_t c) {
    const Chunk chunk = chunks[c];
    const Bucket& here = listed[candidates[chunk.begin].bucket];
    const bool held = chunk.end - chunk.begin >= kOpenDirFrom;
    OpenDir manifests, records;
    if (held)
      manifests.open(here.dir);
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      const std::string& file = here.names[candidates[i].entry];
      std::string name = file.substr(0, file.size() - 5);
      const long manifest = held ? manifests.read(file) : read_whole(here.dir + "/" + file);
      long record = -1;
      if (!apps || apps->contains(name)) {
        if (!held) {
          record = read_whole(root + "/apps/" + name + "/current/install.json");
        } else {
          if (!records.is_open())
            records.open(root + "/apps");
          record = records.read(name + "/current/install.json");
        }
      }
      found[i] = Hit{std::move(name), manifest, record};
    }
  });
  std::vector<std::vector<Hit>> hits(buckets.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    hits[candidates[i].bucket].push_back(std::move(found[i]));
  }

  std::string out;
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    if (hits[b].empty())
      continue;
    out += buckets[b] + ":\n";
    for (const Hit& h : hits[b]) {
      if (installed && h.record_bytes < 0 && h.manifest_bytes >= 0)
        continue;
      out += "  " + h.name + " " + std::to_string(h.manifest_bytes) + "\n";
    }
  }
  write_out(out);
  return 0;
}

// The canonical form of `path`, or "" when it cannot be resolved.
std::string real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr)
    return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

int list() {
  // With apps/ canonical and held open, an entry that is no link is
  // canonical as it is: one status query per package relative to apps/, a
  // full resolution only for links.
  const std::string apps = real_path(root_path() + "/apps");
  if (apps.empty())
    return 1;
  std::vector<std::string> entries;
  if (!list_names(apps, entries))
    return 1;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::vector<std::string> rows(entries.size());
  // Runs of entries, one to a task, as pelk's groups: of 256 on one thread,
  // else a few per thread (8 at the least, 256 at the most); each task holds
  // apps/ open for its run.
  const std::size_t threads = threads_for(entries.size(), 16);
  const std::size_t run =
      threads <= 1 ? 256 : std::clamp<std::size_t>(entries.size() / (threads * 8), 8, 256);
  for_each_index((entries.size() + run - 1) / run, 1, threads, [&](std::size_t r) {
    const std::size_t end = std::min(entries.size(), (r + 1) * run);
    OpenDir held;
    held.open(apps);
    for (std::size_t i = r * run; i != end; ++i) {
      if (entries[i] == "scoop")
        continue;
      struct stat st;
      long manifest, record;
      std::string dir = apps + "/" + entries[i];
      if (::fstatat(held.fd, entries[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISLNK(st.st_mode)) {
        manifest = held.read(entries[i] + "/current/manifest.json");
        record = held.read(entries[i] + "/current/install.json");
      } else {
        dir = real_path(dir);
        if (dir.empty() || ::stat(dir.c_str(), &st) != 0)
          std::exit(1);
        manifest = read_whole(dir + "/current/manifest.json");
        record = read_whole(dir + "/current/install.json");
      }
      rows[i] = dir.substr(dir.rfind('/') + 1) + " " +
                std::to_string(st.st_mtim.tv_sec + local.tm_gmtoff) + " " +
                std::to_string(manifest) + " " + std::to_string(record) + "\n";
    }
  });
  std::string out = "Name | Version | Source | Updated | Notes\n";
  for (const std::string& row : rows)
    out += row;
  write_out(out);
  return 0;
}

int describe(const char* package) {
  const std::string root = root_path();
  std::vector<std::string> buckets;
  if (!list_names(root + "/buckets", buckets))
    return 1;
  std::string out;
  for (const std::string& b : buckets) {
    const long bytes =
        read_whole(root + "/buckets/" + b + "/bucket/" + std::string(package) + ".json");
    if (bytes >= 0)
      out += b + " " + std::to_string(bytes) + "\n";
  }
  write_out(out);
  return 0;
}

int unused_buckets() {
  const std::string root = root_path();
  std::vector<std::string> apps;
  if (!list_names(root + "/apps", apps))
    return 1;
  long used = 0;
  for (const std::string& a : apps) {
    if (read_whole(root + "/apps/" + a + "/current/install.json") >= 0)
      ++used;
  }
  std::vector<std::string> buckets;
  if (!list_names(root + "/buckets", buckets))
    return 1;
  std::string out = "The following buckets are unused: " + std::to_string(used) + "\n";
  for (const std::string& b : buckets)
    out += "  " + b + "\n";
  write_out(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floor search|list|describe|unused-buckets ...\n");
    return 2;
  }
  const std::string_view command = argv[1];
  pelk::commands::PoolScope pool;
  if (command == "search")
    return search(argc - 2, argv + 2);
  if (command == "list")
    return list();
  if (command == "describe" && argc == 3)
    return describe(argv[2]);
  if (command == "unused-buckets")
    return unused_buckets();
  std::fprintf(stderr, "floor: unknown request\n");
  return 2;
}

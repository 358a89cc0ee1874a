// floor: the least work that answers the same request as pelk, for timing
// pelk against the machine's limit.
//
//   floor search [READER...] [-I] [-C] [-b BUCKET] PATTERN   (pelk's search flags)
//   floor list [--json]
//   floor describe PACKAGE
//   floor unused-buckets
//
// It lists the directories pelk lists and opens and reads whole the files pelk
// must read. It parses nothing: it prints one line per file or entry that pelk
// would report (the name, and for search the byte count read, which pelk
// would need to form the line), in one write. search matches the full path
// text with the same RE2 expression, since that decides which manifests must
// be read, and opens only the install records that exist once it has listed
// apps/ (which it does as soon as the candidates are many). Only raw Linux
// calls, and threads of its own. Where it divides its work as pelk does
// (chunks, batches, when apps/ is listed, list's groups, how many threads,
// a descriptor table per thread), it takes pelk's figures from pelk's
// tuning headers (commands/tuning.h, commands/search/tuning.h,
// commands/list/tuning.h), so that a change there moves both.
//
// search is the fastest reader found on this machine, with each of its means
// selectable, so that bench/run can take the best of them at every core
// count (READER flags). By default it opens each file relative to its
// directory, held open for the whole run, each thread with a descriptor
// table of its own, reads without asking a file's size, and hands each
// listed batch to the readers while listing goes on; the first four flags
// turn one of those off, the others add a means:
//   --abs            open each file by its absolute path
//   --shared-table   one descriptor table for all threads (by default each
//                    thread takes one of its own, unshare(CLONE_FILES), as
//                    pelk's do)
//   --fstat          ask each file's status and size before reading it (by
//                    default: one read into a buffer larger than the file, a
//                    read that comes back short being the end, which holds on
//                    the local file systems the roots lie on)
//   --list-first     list every manifest directory before any file is read
//                    (by default each listed batch, pelk's batch of entries
//                    read by getdents64 of 32 KiB, is handed to the readers
//                    as chunks while listing goes on)
//   --split          list a large manifest directory in parts on ext4, by
//                    ranges of its hash order (elsewhere: whole)
//   --pin            bind thread i to the i-th processor allowed
//   --own-cred       each thread sets its own capabilities to what they are,
//                    which gives it a credentials structure of its own: the
//                    opens and closes of different threads then count no
//                    references on one shared structure
//   --uring          each reading thread reads through an io_uring of its own:
//                    linked open -> read -> close chains into the ring's own
//                    descriptor table (only when built with liburing)
//   --plain-records  with --uring, install records by plain calls: a ring's
//                    read of a file that no listing has shown to be regular
//                    could take a FIFO's data, and asking its status through
//                    the ring is slower than the plain calls (not among
//                    bench/run's readers)
//   --checked-records  with --uring, install records as pelk reads them:
//                    opened through the ring into the thread's own table,
//                    read by a plain read at an offset (which a FIFO or a
//                    terminal refuses), closed through the ring (not among
//                    bench/run's readers)
//   --threads N      at most N threads (default: the processors allowed)
//   --counts         print "files=N bytes=B" (the files read whole and their
//                    bytes) on standard error
// Threads are started as the work asks for them: a thread is started when a
// chunk waits that no thread is free to take, up to the maximum.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <re2/re2.h>

#include "commands/list/tuning.h"
#include "commands/search/tuning.h"
#include "commands/tuning.h"

#ifdef FLOOR_URING
#include <liburing.h>
#endif

namespace {

// ---------------------------------------------------------------- shared

int allowed_cpus(std::vector<int>* which = nullptr) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return 1;
  if (which != nullptr) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(static_cast<unsigned>(c), &set))
        which->push_back(c);
  }
  return std::max(1, CPU_COUNT(&set));
}

void own_descriptor_table() {
  thread_local const bool owned = ::unshare(CLONE_FILES) == 0;
  (void)owned;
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

// Entry names of `dir` in listing order ("." and ".." dropped); false when
// the directory cannot be opened.
bool list_names(const std::string& dir, std::vector<std::string>& names) {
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

std::atomic<long> g_files{0}, g_bytes{0};

// A read's room starts at the start of a page: the kernel copies a file
// from the page cache, where it starts at a page's start, and a room a few
// bytes past a page's start makes each load of the copy wait on the store
// just before it to the same offset of a page (4K aliasing). The plain
// reader took 0.92 of its time on one processor and 0.85 on fifteen with
// rooms at a page's start (one-fold root).
class Room {
 public:
  explicit Room(std::size_t size) { grow(size); }
  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // At least `size`, keeping what it holds.
  void grow(std::size_t size) {
    size = (size + kPage - 1) & ~(kPage - 1);
    if (size <= size_)
      return;
    char* more = static_cast<char*>(std::aligned_alloc(kPage, size));
    if (more == nullptr)
      std::abort();
    if (data_ != nullptr)
      std::memcpy(more, data_, size_);
    std::free(data_);
    data_ = more;
    size_ = size;
  }

 private:
  static constexpr std::size_t kPage = 4096;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Reads the whole file that `fd` has just opened and closes it: with
// `sized`, after asking its size (and only a regular file), else by reads
// into a buffer until one comes back short. The byte count, or -1.
long read_opened(int fd, bool sized) {
  thread_local Room buffer(256 * 1024);
  if (fd < 0)
    return -1;
  long total = -1;
  if (sized) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const std::size_t want = static_cast<std::size_t>(st.st_size) + 1;
      buffer.grow(want);
      std::size_t used = 0;
      for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n <= 0) {
          if (n == 0)
            total = static_cast<long>(used);
          break;
        }
        used += static_cast<std::size_t>(n);
        if (used >= want - 1 && used < buffer.size()) {
          total = static_cast<long>(used);
          break;
        }
        if (used == buffer.size())
          buffer.grow(buffer.size() * 2);
      }
    }
  } else {
    std::size_t used = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
      if (n < 0)
        break;
      used += static_cast<std::size_t>(n);
      if (used < buffer.size()) {
        total = static_cast<long>(used);
        break;
      }
      buffer.grow(buffer.size() * 2);
    }
  }
  ::close(fd);
  if (total >= 0) {
    g_files.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(total, std::memory_order_relaxed);
  }
  return total;
}

// Reads the file `fd` has open whole by reads at an offset, as pelk reads
// what no listing has shown to be regular, without closing it.
long pread_whole(int fd) {
  thread_local Room buffer(256 * 1024);
  std::size_t used = 0;
  for (;;) {
    const ssize_t n =
        ::pread(fd, buffer.data() + used, buffer.size() - used, static_cast<off_t>(used));
    if (n < 0)
      return -1;
    used += static_cast<std::size_t>(n);
    if (used < buffer.size())
      break;
    buffer.grow(buffer.size() * 2);
  }
  g_files.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(static_cast<long>(used), std::memory_order_relaxed);
  return static_cast<long>(used);
}

long read_whole(const std::string& path, bool sized = true) {
  return read_opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC), sized);
}

// Runs body(i) for i in [0, count) on `threads` threads (this one among
// them), each taking the next index.
template <class Body>
void parallel(std::size_t count, std::size_t threads, Body&& body) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count)
        return;
      body(i);
    }
  };
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
  std::vector<std::thread> started;
  for (std::size_t t = 1; t < threads; ++t)
    started.emplace_back(work);
  work();
  for (std::thread& t : started)
    t.join();
}

// Threads worth using on `count` items of which each thread should do
// `per_thread` at the least (pelk's measure).
std::size_t threads_for(std::size_t count, std::size_t per_thread) {
  return pelk::commands::tuning::threads_worth(count, per_thread,
                                               static_cast<std::size_t>(allowed_cpus()));
}

// ---------------------------------------------------------------- search

struct Means {
  // A descriptor table per thread as pelk's threads have (the default).
  bool shared_table = !pelk::commands::tuning::kDescriptorTablePerThread;
  bool abs = false, fstat = false, list_first = false, split = false;
  bool pin = false, own_cred = false, uring = false, plain_records = false, checked_records = false,
       counts = false;
  int threads = 0;
};
Means g_means;

// The head of a getdents64 record; its name follows at kNameAt.
struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
};
constexpr long kNameAt = 19;

// One mapping for every listing and chunk; a bump pointer hands it out, and
// nothing is given back before the process ends.
char* g_arena;
std::atomic<std::size_t> g_arena_used{0};
constexpr std::size_t kArena = std::size_t{1} << 32;
void* take(std::size_t n) {
  n = (n + 63) & ~std::size_t{63};
  const std::size_t at = g_arena_used.fetch_add(n, std::memory_order_relaxed);
  if (at + n > kArena)
    std::abort();
  return g_arena + at;
}

// pelk's search tuning (commands/search/tuning.h): candidates per chunk,
// entries per batch, and from how many candidates on apps/ is listed (before
// that, and until it is listed, each record is opened and may be missing).
constexpr uint32_t kChunk = pelk::commands::search::tuning::kChunk;
constexpr std::size_t kBatchEntries = pelk::commands::search::tuning::kBatchEntries;
constexpr long kListAppsFrom = pelk::commands::search::tuning::kListAppsFrom;
// One getdents64 of the size the C library reads a listing in for pelk.
constexpr std::size_t kDentsBuf = 32 * 1024;
constexpr uint32_t kMaxChunks = 1 << 18;

struct BucketDir {
  std::string name;    // the entry of buckets/
  std::string dir;     // its manifest directory
  std::string prefix;  // dir + "/"
  int fd = -1;         // the manifest directory, held open
};
std::vector<BucketDir> g_buckets;
std::string g_root, g_apps_dir;
int g_apps_fd = -1;
const RE2* g_re = nullptr;
bool g_installed = false;

// A chunk: up to 32 candidates of one manifest directory, in listing order.
struct Chunk {
  uint32_t bucket, range, seq;
  uint32_t n;
  const char* names[kChunk];
  uint16_t lens[kChunk];
  long manifest[kChunk];
  long record[kChunk];
};
Chunk** g_chunk;
std::atomic<int>* g_chunk_ready;
std::atomic<uint32_t> g_reserved{0}, g_next_chunk{0};
std::atomic<int> g_listers_left{0};
std::atomic<long> g_candidates{0};

// apps/ as a set of names once it is listed.
std::unordered_set<std::string_view>* g_apps = nullptr;
std::atomic<int> g_apps_state{0};  // 0 not listed, 1 being listed, 2 listed

// Readers that find no chunk yet spin a little, then sleep on g_seq, which
// every publication and the end of every listing move on.
std::atomic<int> g_seq{0}, g_sleepers{0};
void wake_readers() {
  g_seq.fetch_add(1, std::memory_order_release);
  if (g_sleepers.load(std::memory_order_acquire) > 0)
    syscall(SYS_futex, &g_seq, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

template <class Ready>
void await(Ready&& ready) {
  for (int i = 0; i < 2000; ++i) {
    if (ready())
      return;
    __builtin_ia32_pause();
  }
  for (;;) {
    const int seq = g_seq.load(std::memory_order_acquire);
    if (ready())
      return;
    g_sleepers.fetch_add(1);
    if (!ready())
      syscall(SYS_futex, &g_seq, FUTEX_WAIT_PRIVATE, seq, nullptr, nullptr, 0);
    g_sleepers.fetch_sub(1);
  }
}

// Threads: started as the work asks, each on a stack from one mapping made
// before the first.
std::vector<int> g_cpus;
int g_max_threads = 1;
std::atomic<int> g_started{1}, g_busy{1}, g_done{0};
char* g_stacks;
constexpr std::size_t kStack = 256 * 1024;
void start_thread();

void maybe_start() {
  // A chunk waits that no running thread is free to take.
  const uint32_t waiting = g_reserved.load(std::memory_order_relaxed) -
                           std::min(g_reserved.load(std::memory_order_relaxed),
                                    g_next_chunk.load(std::memory_order_relaxed));
  const int idle =
      g_started.load(std::memory_order_relaxed) - g_busy.load(std::memory_order_relaxed);
  if (waiting > static_cast<uint32_t>(std::max(idle, 0)) &&
      g_started.load(std::memory_order_relaxed) < g_max_threads)
    start_thread();
}

void publish(Chunk* c) {
  const uint32_t k = g_reserved.fetch_add(1, std::memory_order_relaxed);
  if (k >= kMaxChunks)
    std::abort();
  g_chunk[k] = c;
  g_chunk_ready[k].store(1, std::memory_order_release);
  wake_readers();
  maybe_start();
}

void list_apps() {
  int expected = 0;
  if (!g_apps_state.compare_exchange_strong(expected, 1))
    return;
  auto* set = new std::unordered_set<std::string_view>;
  const int fd = ::open(g_apps_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    for (;;) {
      char* buf = static_cast<char*>(take(kDentsBuf));
      const long n = syscall(SYS_getdents64, fd, buf, kDentsBuf);
      if (n <= 0)
        break;
      for (long off = 0; off < n;) {
        auto* e = reinterpret_cast<linux_dirent64*>(buf + off);
        const char* name = buf + off + kNameAt;
        off += e->d_reclen;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
          continue;
        set->emplace(name);
      }
    }
    ::close(fd);
  }
  g_apps = set;
  g_apps_state.store(2, std::memory_order_release);
}

// True unless apps/ is listed and has no entry `name`.
bool may_have_record(const char* name, std::size_t len) {
  if (g_apps_state.load(std::memory_order_acquire) != 2)
    return true;
  return g_apps->contains(std::string_view(name, len));
}

bool matches(const BucketDir& b, const char* name, std::size_t len) {
  // A copy of the expression per thread, as pelk's: a shared one takes the
  // lock of its cache of automaton states on every match.
  thread_local std::unique_ptr<RE2> mine;
  thread_local std::string path;
  if (!mine)
    mine = std::make_unique<RE2>(g_re->pattern(), g_re->options());
  path.assign(b.prefix);
  path.append(name, len);
  return RE2::PartialMatch(path, *mine);
}

// Listing tasks: one per manifest directory, or (--split, ext4) several.
struct ListTask {
  uint32_t bucket, range, ranges;
};
std::vector<ListTask> g_tasks;
std::atomic<uint32_t> g_next_task{0};

// True when the listing from position `at` of the directory `fd` begins
// with the entry `name` (the position is kept).
bool begins_range(int fd, uint64_t at, const char* name) {
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  alignas(8) char head[4096];
  const bool seek = ::lseek(fd, static_cast<off_t>(at), SEEK_SET) >= 0;
  const long n = seek ? syscall(SYS_getdents64, fd, head, sizeof head) : -1;
  ::lseek(fd, here, SEEK_SET);
  return n > 0 && std::strcmp(head + kNameAt, name) == 0;
}

void list_range(const ListTask& t) {
  const BucketDir& b = g_buckets[t.bucket];
  const int fd = ::openat(b.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    std::exit(1);
  const uint64_t span = 0x7fffffffffffffffULL / t.ranges;
  const uint64_t end = t.range + 1 < t.ranges ? span * (t.range + 1) : 0;
  if (t.range > 0)
    ::lseek(fd, static_cast<off_t>(span * t.range), SEEK_SET);
  uint32_t seq = 0;
  // The batch being matched, as pelk's (kBatchEntries entries): its last
  // chunk is handed over and its candidates counted at its end.
  Chunk* c = nullptr;
  long found = 0;
  std::size_t entries = 0;
  auto end_batch = [&] {
    if (c != nullptr)
      publish(c);
    c = nullptr;
    const long before = g_candidates.fetch_add(found, std::memory_order_relaxed);
    if (before < kListAppsFrom && before + found >= kListAppsFrom)
      list_apps();
    found = 0;
    entries = 0;
  };
  bool done = false, first = true;
  while (!done) {
    char* buf = static_cast<char*>(take(kDentsBuf));
    const long n = syscall(SYS_getdents64, fd, buf, kDentsBuf);
    if (n < 0)
      std::exit(1);
    if (n == 0)
      break;
    for (long off = 0; off < n;) {
      auto* e = reinterpret_cast<linux_dirent64*>(buf + off);
      const char* name = buf + off + kNameAt;
      off += e->d_reclen;
      // An entry does not carry its own position: where the range's first
      // entry is also its last, it may lie in the next range itself (the
      // range holds no entry). It does when the next range begins with it.
      if (first && t.range > 0 && end != 0 && static_cast<uint64_t>(e->d_off) >= end &&
          begins_range(fd, end, name)) {
        done = true;
        break;
      }
      first = false;
      const std::size_t len = std::strlen(name);
      // "." and ".." are no entries of the listing.
      const bool listed = name[0] != '.' || (name[1] != 0 && (name[1] != '.' || name[2] != 0));
      if (listed && len > 5 && std::memcmp(name + len - 5, ".json", 5) == 0 &&
          matches(b, name, len)) {
        if (c == nullptr) {
          c = static_cast<Chunk*>(take(sizeof(Chunk)));
          c->bucket = t.bucket;
          c->range = t.range;
          c->seq = seq++;
          c->n = 0;
        }
        c->names[c->n] = name;
        c->lens[c->n] = static_cast<uint16_t>(len);
        ++found;
        if (++c->n == kChunk) {
          publish(c);
          c = nullptr;
        }
      }
      if (listed && ++entries == kBatchEntries)
        end_batch();
      // The next entry's cookie lies in the next range: this one is done.
      if (end != 0 && static_cast<uint64_t>(e->d_off) >= end) {
        done = true;
        break;
      }
    }
  }
  end_batch();
  ::close(fd);
  g_listers_left.fetch_sub(1, std::memory_order_release);
  wake_readers();
}

// The next chunk for a reader; nullptr once every listing is done and every
// chunk handed out.
Chunk* next_chunk() {
  if (g_means.list_first)
    await([] { return g_listers_left.load(std::memory_order_acquire) == 0; });
  const uint32_t k = g_next_chunk.fetch_add(1, std::memory_order_relaxed);
  bool end = false;
  g_busy.fetch_sub(1, std::memory_order_relaxed);
  await([&] {
    if (g_chunk_ready[k].load(std::memory_order_acquire))
      return true;
    end = g_listers_left.load(std::memory_order_acquire) == 0 &&
          k >= g_reserved.load(std::memory_order_acquire);
    return end;
  });
  g_busy.fetch_add(1, std::memory_order_relaxed);
  return end ? nullptr : g_chunk[k];
}

// The relative path of a record below apps/.
const char* record_rest(const char* name, uint16_t len, char* into) {
  std::memcpy(into, name, len - 5u);
  std::memcpy(into + len - 5, "/current/install.json", 22);
  return into;
}

long read_at(int dirfd, const std::string& dir, const char* rest) {
  if (g_means.abs) {
    thread_local std::string path;
    path.assign(dir);
    path += '/';
    path += rest;
    return read_opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC), g_means.fstat);
  }
  return read_opened(::openat(dirfd, rest, O_RDONLY | O_CLOEXEC), g_means.fstat);
}

void read_chunks() {
  char rec[512];
  while (Chunk* ch = next_chunk()) {
    const BucketDir& b = g_buckets[ch->bucket];
    for (uint32_t i = 0; i < ch->n; ++i) {
      ch->manifest[i] = read_at(b.fd, b.dir, ch->names[i]);
      ch->record[i] = -1;
      if (ch->manifest[i] >= 0 && may_have_record(ch->names[i], ch->lens[i] - 5u))
        ch->record[i] = read_at(g_apps_fd, g_apps_dir, record_rest(ch->names[i], ch->lens[i], rec));
    }
  }
}

#ifdef FLOOR_URING
// Linked open -> read -> close chains, one ring per thread, up to kSlots
// files in flight; the descriptors live in the ring's own table. A slot is
// free again once its close has completed (or been cancelled). A record
// is read once its manifest's chain has completed (as pelk reads it only
// for a manifest that was read). A read that fills its buffer is read again
// whole by plain calls.
constexpr unsigned kSlots = 32;
constexpr unsigned kCap = 256 * 1024;

void read_chunks_uring() {
  io_uring ring;
  io_uring_params p{};
  p.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_SUBMIT_ALL |
            IORING_SETUP_CQSIZE;
  p.cq_entries = 4 * kSlots;
  if (io_uring_queue_init_params(4 * kSlots, &ring, &p) < 0 ||
      io_uring_register_files_sparse(&ring, kSlots) < 0) {
    std::fprintf(stderr, "floor: no io_uring here\n");
    std::exit(1);
  }
  io_uring_register_ring_fd(&ring);
  // Each slot's room starts at a page's start (see Room).
  char* bufs = static_cast<char*>(take(std::size_t{kSlots} * kCap + 4096));
  bufs += (4096 - reinterpret_cast<std::uintptr_t>(bufs) % 4096) % 4096;
  struct Slot {
    Chunk* chunk;
    uint32_t item;
    bool record;
    long got;
    char rest[512];
  } slots[kSlots];
  unsigned free_slots[kSlots], nfree = kSlots, in_flight = 0;
  for (unsigned s = 0; s < kSlots; ++s)
    free_slots[s] = s;
  // Records whose manifest has been read, waiting for a slot.
  std::vector<std::pair<Chunk*, uint32_t>> records;
  Chunk* ch = nullptr;
  uint32_t item = 0;
  bool more = true;
  auto sqe_of = [&]() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    if (sqe == nullptr)
      std::abort();
    return sqe;
  };
  auto submit = [&](Chunk* c, uint32_t i, bool record) {
    const unsigned s = free_slots[--nfree];
    Slot& slot = slots[s];
    slot = Slot{c, i, record, -1, {}};
    int dirfd = g_buckets[c->bucket].fd;
    const char* rest = c->names[i];
    if (record) {
      dirfd = g_apps_fd;
      rest = record_rest(c->names[i], c->lens[i], slot.rest);
    }
    io_uring_sqe* sqe = sqe_of();
    if (record && g_means.checked_records) {
      io_uring_prep_openat(sqe, dirfd, rest, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
      sqe->user_data = (uint64_t{s} << 2) | 3;
      ++in_flight;
      return;
    }
    io_uring_prep_openat_direct(sqe, dirfd, rest, O_RDONLY, 0, s);
    // Every request of the chain posts its completion: where an open that
    // skips its success fails, the cancelled rest of the chain posts none,
    // and the slot would never come back.
    sqe->flags |= IOSQE_IO_LINK;
    sqe->user_data = (uint64_t{s} << 2) | 0;
    sqe = sqe_of();
    io_uring_prep_read(sqe, static_cast<int>(s), bufs + std::size_t{s} * kCap, kCap, 0);
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    sqe->user_data = (uint64_t{s} << 2) | 1;
    sqe = sqe_of();
    io_uring_prep_close_direct(sqe, s);
    sqe->user_data = (uint64_t{s} << 2) | 2;
    ++in_flight;
  };
  for (;;) {
    while (nfree > 0 && !records.empty()) {
      submit(records.back().first, records.back().second, true);
      records.pop_back();
    }
    while (more && nfree > 0) {
      if (ch == nullptr || item == ch->n) {
        // Only when nothing is in flight may a reader wait for a chunk.
        if (in_flight > 0 && g_chunk_ready[g_next_chunk.load()].load() == 0 &&
            g_listers_left.load() != 0)
          break;
        ch = next_chunk();
        item = 0;
        if (ch == nullptr) {
          more = false;
          break;
        }
      }
      ch->record[item] = -1;
      submit(ch, item++, false);
    }
    if (in_flight == 0 && records.empty()) {
      if (!more)
        break;
      continue;
    }
    io_uring_submit_and_wait(&ring, 1);
    unsigned head, seen = 0;
    io_uring_cqe* cqe;
    io_uring_for_each_cqe(&ring, head, cqe) {
      ++seen;
      const unsigned s = static_cast<unsigned>(cqe->user_data >> 2);
      if (s >= kSlots)  // the close of a record read by a plain read
        continue;
      Slot& slot = slots[s];
      switch (cqe->user_data & 3) {
        case 0:  // the open, done or failed
          break;
        case 3: {  // a record opened into the thread's table
          slot.chunk->record[slot.item] = cqe->res < 0 ? -1 : pread_whole(cqe->res);
          if (cqe->res >= 0) {
            io_uring_sqe* close = io_uring_get_sqe(&ring);
            if (close == nullptr) {
              ::close(cqe->res);
            } else {
              io_uring_prep_close(close, cqe->res);
              close->user_data = uint64_t{kSlots} << 2;
            }
          }
          free_slots[nfree++] = s;
          --in_flight;
          break;
        }
        case 1:
          if (cqe->res >= 0)
            slot.got = cqe->res;
          break;
        case 2: {
          long got = slot.got;
          if (got == static_cast<long>(kCap)) {
            const BucketDir& b = g_buckets[slot.chunk->bucket];
            got = slot.record ? read_at(g_apps_fd, g_apps_dir, slot.rest)
                              : read_at(b.fd, b.dir, slot.chunk->names[slot.item]);
          } else if (got >= 0) {
            g_files.fetch_add(1, std::memory_order_relaxed);
            g_bytes.fetch_add(got, std::memory_order_relaxed);
          }
          if (slot.record) {
            slot.chunk->record[slot.item] = got;
          } else {
            slot.chunk->manifest[slot.item] = got;
            if (got >= 0 &&
                may_have_record(slot.chunk->names[slot.item], slot.chunk->lens[slot.item] - 5u)) {
              if (g_means.plain_records) {
                char rec[512];
                slot.chunk->record[slot.item] = read_at(
                    g_apps_fd, g_apps_dir,
                    record_rest(slot.chunk->names[slot.item], slot.chunk->lens[slot.item], rec));
              } else {
                records.emplace_back(slot.chunk, slot.item);
              }
            }
          }
          free_slots[nfree++] = s;
          --in_flight;
          break;
        }
      }
    }
    io_uring_cq_advance(&ring, seen);
  }
  io_uring_queue_exit(&ring);
}
#endif

void work() {
  if (!g_means.shared_table && g_max_threads > 1)
    own_descriptor_table();
  if (g_means.own_cred) {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[2];
    if (syscall(SYS_capget, &h, d) != 0 || syscall(SYS_capset, &h, d) != 0)
      std::exit(1);
  }
  for (;;) {
    const uint32_t t = g_next_task.fetch_add(1, std::memory_order_relaxed);
    if (t >= g_tasks.size())
      break;
    list_range(g_tasks[t]);
  }
#ifdef FLOOR_URING
  if (g_means.uring) {
    read_chunks_uring();
    return;
  }
#endif
  read_chunks();
}

void* thread_main(void*) {
  work();
  g_done.fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, &g_done, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  return nullptr;
}

void start_thread() {
  const int t = g_started.fetch_add(1, std::memory_order_relaxed);
  if (t >= g_max_threads) {
    g_started.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  g_busy.fetch_add(1, std::memory_order_relaxed);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, g_stacks + kStack * static_cast<std::size_t>(t), kStack);
  if (g_means.pin) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<unsigned>(g_cpus[static_cast<std::size_t>(t) % g_cpus.size()]), &one);
    pthread_attr_setaffinity_np(&attr, sizeof one, &one);
  }
  pthread_t th;
  if (pthread_create(&th, &attr, thread_main, nullptr) != 0)
    std::abort();
  pthread_attr_destroy(&attr);
}

bool on_ext4(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == 0xEF53;
}

int search(int argc, char** argv) {
  bool case_sensitive = false;
  std::optional<std::string> bucket;
  std::optional<std::string> pattern;
  for (int i = 0; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-I" || a == "--installed") {
      g_installed = true;
    } else if (a == "-C" || a == "--case-sensitive") {
      case_sensitive = true;
    } else if ((a == "-b" || a == "--bucket") && i + 1 < argc) {
      bucket = argv[++i];
    } else if (a == "--abs") {
      g_means.abs = true;
    } else if (a == "--shared-table") {
      g_means.shared_table = true;
    } else if (a == "--fstat") {
      g_means.fstat = true;
    } else if (a == "--list-first") {
      g_means.list_first = true;
    } else if (a == "--split") {
      g_means.split = true;
    } else if (a == "--pin") {
      g_means.pin = true;
    } else if (a == "--own-cred") {
      g_means.own_cred = true;
    } else if (a == "--plain-records") {
      g_means.plain_records = true;
    } else if (a == "--checked-records") {
      g_means.checked_records = true;
    } else if (a == "--uring") {
#ifdef FLOOR_URING
      g_means.uring = true;
#else
      std::fprintf(stderr, "floor: built without liburing\n");
      return 2;
#endif
    } else if (a == "--counts") {
      g_means.counts = true;
    } else if (a == "--threads" && i + 1 < argc) {
      g_means.threads = std::atoi(argv[++i]);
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
  g_re = &re;

  g_max_threads = allowed_cpus(&g_cpus);
  if (g_means.threads > 0)
    g_max_threads = std::min(g_max_threads, g_means.threads);
  g_arena = static_cast<char*>(::mmap(nullptr, kArena, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  g_chunk = static_cast<Chunk**>(take(sizeof(Chunk*) * kMaxChunks));
  g_chunk_ready = static_cast<std::atomic<int>*>(take(sizeof(std::atomic<int>) * kMaxChunks));
  g_stacks = static_cast<char*>(take(kStack * static_cast<std::size_t>(g_max_threads)));

  g_root = root_path();
  g_apps_dir = g_root + "/apps";
  g_apps_fd = ::open(g_apps_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string buckets_dir = g_root + "/buckets";
  std::vector<std::string> names;
  if (!list_names(buckets_dir, names))
    return 1;
  for (const std::string& n : names) {
    if (filter && n != *filter)
      continue;
    BucketDir b;
    b.name = n;
    b.dir = buckets_dir + "/" + n;
    struct stat st;
    if (::lstat((b.dir + "/bucket").c_str(), &st) == 0)
      b.dir += "/bucket";
    b.prefix = b.dir + "/";
    b.fd = ::open(b.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (b.fd < 0)
      return 1;
    g_buckets.push_back(std::move(b));
  }
  // With --split, as many listing tasks as threads, the large directories
  // of ext4 cut into ranges of their hash order.
  const uint32_t ranges =
      g_means.split && !g_buckets.empty()
          ? std::clamp<uint32_t>(static_cast<uint32_t>((static_cast<std::size_t>(g_max_threads) +
                                                        g_buckets.size() - 1) /
                                                       g_buckets.size()),
                                 1, 8)
          : 1;
  for (uint32_t b = 0; b < g_buckets.size(); ++b) {
    const uint32_t r = ranges > 1 && on_ext4(g_buckets[b].fd) ? ranges : 1;
    for (uint32_t k = 0; k < r; ++k)
      g_tasks.push_back({b, k, r});
  }
  g_listers_left.store(static_cast<int>(g_tasks.size()));

  if (g_means.pin && g_max_threads > 1) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<unsigned>(g_cpus[0]), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  // A thread for every further listing task from the start; the readers
  // come as the chunks do.
  for (std::size_t t = 1; t < g_tasks.size() && g_started.load() < g_max_threads; ++t)
    start_thread();
  work();
  g_busy.fetch_sub(1);
  for (;;) {
    const int d = g_done.load(std::memory_order_acquire);
    const int started = g_started.load(std::memory_order_acquire);
    if (d == started - 1)
      break;
    syscall(SYS_futex, &g_done, FUTEX_WAIT_PRIVATE, d, nullptr, nullptr, 0);
  }

  // The chunks in bucket and listing order.
  const uint32_t count = g_reserved.load();
  std::vector<Chunk*> chunks(g_chunk, g_chunk + count);
  std::sort(chunks.begin(), chunks.end(), [](const Chunk* a, const Chunk* b) {
    return std::tie(a->bucket, a->range, a->seq) < std::tie(b->bucket, b->range, b->seq);
  });
  std::string out;
  uint32_t shown = UINT32_MAX;
  for (const Chunk* c : chunks) {
    if (c->bucket != shown) {
      out += g_buckets[c->bucket].name + ":\n";
      shown = c->bucket;
    }
    for (uint32_t i = 0; i < c->n; ++i) {
      if (g_installed && c->record[i] < 0 && c->manifest[i] >= 0)
        continue;
      out += "  ";
      out.append(c->names[i], c->lens[i] - 5u);
      out += ' ';
      out += std::to_string(c->manifest[i]);
      out += '\n';
    }
  }
  write_out(out);
  if (g_means.counts)
    std::fprintf(stderr, "files=%ld bytes=%ld threads=%d\n", g_files.load(), g_bytes.load(),
                 g_started.load());
  ::_exit(0);
}

// ---------------------------------------------------------------- others

// A directory held open on this thread, for opening files by their path
// relative to it.
struct OpenDir {
  int fd = -1;
  OpenDir() = default;
  ~OpenDir() {
    if (fd >= 0)
      ::close(fd);
  }
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  void open(const std::string& dir) {
    if (pelk::commands::tuning::kDescriptorTablePerThread)
      own_descriptor_table();
    fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  long read(const std::string& rest) const {
    return read_opened(::openat(fd, rest.c_str(), O_RDONLY | O_CLOEXEC), false);
  }
};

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
  // Runs of entries, one to a task, as pelk's groups (commands/list/tuning.h);
  // each task holds apps/ open for its run.
  const std::size_t threads =
      threads_for(entries.size(), pelk::commands::list::tuning::kEntriesPerThread);
  const std::size_t run = pelk::commands::list::tuning::group_size(entries.size(), threads);
  parallel((entries.size() + run - 1) / run, threads, [&](std::size_t r) {
    OpenDir held;
    held.open(apps);
    for (std::size_t i = r * run; i < std::min(entries.size(), (r + 1) * run); ++i) {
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
        manifest = read_whole(dir + "/current/manifest.json", false);
        record = read_whole(dir + "/current/install.json", false);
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

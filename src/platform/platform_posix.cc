// POSIX implementation of the platform layer (Linux and other Unix systems).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/read_whole.h"
#include "platform/ring_posix.h"
#include "util/utf8.h"

namespace pelk::platform {

Error os_error(int code) {
  return Error(std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

Arguments arguments(int argc, char** argv) {
  Arguments args;
  args.words.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (!util::is_valid_utf8(arg)) {
      // The first names the program (only its file name is shown, in usage
      // lines): a name that is not UTF-8 is shown lossily, not refused.
      if (i == 0) {
        args.words.push_back(util::utf8_lossy(arg));
        continue;
      }
      args.words.resize(1);
      args.invalid = Error("invalid UTF-8 was detected in one or more arguments");
      return args;
    }
    args.words.emplace_back(arg);
  }
  return args;
}

std::optional<Path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return Path(value);
}

std::optional<Path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return std::nullopt;
  return Path(home);
}

Path user_path(const Path& path) {
  return path;
}

bool exists(const Path& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool entry_exists(const Path& path) {
  struct stat st;
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

Result<Path> canonical(const Path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved)
    return fail(os_error(errno));
  return Path(resolved.get());
}

Path::string_type join_text(const Path& base, const Path::string_type& name) {
  Path::string_type text;
  text.reserve(base.native().size() + 1 + name.size());
  text += base.native();
  if (!text.empty() && text.back() != '/')
    text += '/';
  text += name;
  return text;
}

Result<Path> canonical_entry(const Path& canonical_dir, const Path::string_type& name) {
  Path entry(join_text(canonical_dir, name));
  struct stat st;
  if (::lstat(entry.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
    return entry;
  return platform::canonical(entry);
}

Path join_piece(const Path& base, std::string_view piece) {
  return base / piece;
}

namespace {
// The last-modification time of a file's status in whole seconds since 1970.
Result<std::int64_t> seconds_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0)
    return fail("second time provided was later than self");
  return std::int64_t{st.st_mtim.tv_sec};
}
}  // namespace

Result<std::int64_t> modified_seconds(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return fail(os_error(errno));
  return seconds_of(st);
}

std::int64_t local_utc_offset_seconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr)
    return 0;
  return std::int64_t{local.tm_gmtoff};
}

#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
const bool kThreadsShareDescriptors = false;
#else
const bool kThreadsShareDescriptors = true;
#endif

void leave_descriptor_table() {
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
  (void)::unshare(CLONE_FILES);
#endif
}

void own_credentials() {
#ifdef __linux__
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  // Where either call is refused, the thread goes on with the shared record.
  if (::syscall(SYS_capget, &header, data) == 0)
    (void)::syscall(SYS_capset, &header, data);
#endif
}

void own_descriptor_table() {
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
  if (::unshare(CLONE_FILES) != 0)
    return;
    // The copy holds what every thread had open at this moment: only the
    // standard streams stay.
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
    return;
#endif
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(fds);
    std::vector<int> open;
    while (const dirent* entry = ::readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own)
        open.push_back(fd);
    }
    ::closedir(fds);
    for (const int fd : open)
      ::close(fd);
  }
#endif
}

namespace {
// The held directories of this thread (OpenDir), newest first: released
// when the thread's table has no descriptor left for an open.
thread_local OpenDir* held_dirs = nullptr;

bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE;
}
}  // namespace

void OpenDir::release_held() {
  // The ring's chains open below the held directories: they go first.
  detail::ring_release();
  for (OpenDir* dir = held_dirs; dir != nullptr; dir = dir->next_held_) {
    if (dir->handle_ >= 0) {
      ::close(static_cast<int>(dir->handle_));
      dir->handle_ = -1;
    }
  }
}

namespace {
// Opens with `open`, and where no descriptor is free, releases this
// thread's held directories and tries once more.
template <class Open>
int open_releasing(Open open) {
  const int fd = open();
  if (fd >= 0 || !out_of_descriptors(errno))
    return fd;
  OpenDir::release_held();
  return open();
}
}  // namespace

Result<Listing> list_dir(const Path& dir) {
  DIR* handle = nullptr;
  if (open_releasing([&] {
        handle = ::opendir(dir.c_str());
        return handle == nullptr ? -1 : 0;
      }) < 0) {
    return fail(os_error(errno));
  }
  Listing listing;
  listing.prefix = (dir / "x").native();
  listing.prefix.pop_back();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) {
      if (errno != 0)
        listing.error = os_error(errno);
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      continue;
    listing.names.emplace_back(name);
  }
  ::closedir(handle);
  return listing;
}

namespace {
// The machine's physical memory in bytes, 0 when unknown.
std::size_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0)
    return 0;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}
}  // namespace

Result<std::string> read_file(const Path& path) {
  return read_file(path.native());
}

namespace {
// The room of the first read where a short read is taken as the end: most
// files read here are far smaller, and a larger one is read on as below.
constexpr std::size_t kFirstRead = 64 * 1024;

// Reads the whole of the file that `fd` has just opened (a negative `fd`:
// the open failed, with errno), and closes it (`ring_closes`: the thread's
// ring does, with its next chains, where it can): its text is in the thread's
// room for first reads, until the thread's next read, or else in `buffer`,
// whose memory is reused (what it holds is dropped).
//
// `ends_short`: the file lies on a file system where a read of a regular
// file returns less than asked only at its end (see OpenDir). Then the file
// is first read whole without asking its status: one read at offset 0 into
// the thread's room (a PageRoom larger than most files), which comes back
// short. Only what such a read cannot tell apart from a regular file's text
// is asked about as below: an error (a directory, or a FIFO, socket or
// terminal, which cannot be read at an offset), nothing at all (an empty
// file, or a device that gives nothing) and a full room (a large file, or
// an endless device). The read at an offset leaves the file's position at
// 0 for that.
Result<std::string_view> read_opened_view(int fd, std::string& buffer, bool ends_short,
                                          bool ring_closes = false) {
  if (fd < 0)
    return fail(os_error(errno));
  struct Closer {
    int fd;
    bool ring_closes;
    ~Closer() {
      if (!ring_closes || !detail::ring_close(fd))
        ::close(fd);
    }
  } closer{fd, ring_closes};
  if (ends_short) {
    // Without memory for the room, the file is read as below.
    thread_local const detail::PageRoom room(kFirstRead);
    ssize_t got = 0;
    if (room.data() != nullptr) {
      do
        got = ::pread(fd, room.data(), kFirstRead, 0);
      while (got < 0 && errno == EINTR);
    }
    if (got > 0 && static_cast<std::size_t>(got) < kFirstRead)
      return std::string_view(room.data(), static_cast<std::size_t>(got));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return fail(os_error(errno));
  if (S_ISDIR(st.st_mode))
    return fail(os_error(EISDIR));
  if (!S_ISREG(st.st_mode))
    return fail("not a regular file");
  // Never more memory than the machine has (a sparse file of a terabyte, an
  // endless file under /proc).
  static const std::size_t memory = physical_memory();
  auto read = [fd](char* into, std::size_t want) -> Result<std::size_t> {
    for (;;) {
      const ssize_t n = ::read(fd, into, want);
      if (n >= 0)
        return static_cast<std::size_t>(n);
      if (errno != EINTR)
        return fail(os_error(errno));
    }
  };
  return detail::read_whole_view(static_cast<std::size_t>(st.st_size), SIZE_MAX, memory, ENOMEM,
                                 read, buffer, {});
}

// The same into a text of its own, in `reuse`'s memory.
Result<std::string> read_opened(int fd, std::string reuse = {}, bool ends_short = false) {
  return detail::own_text(read_opened_view(fd, reuse, ends_short), reuse);
}

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; only
// regular files are read at all.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// Only a handle to name the directory by: it needs no right to read it.
#ifdef O_PATH
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
}  // namespace

Result<std::string> read_file(const Path::string_type& path, std::uint64_t /*listed_size*/) {
  return read_opened(open_releasing([&] { return ::open(path.c_str(), kReadFlags); }));
}

namespace {
// True for the file systems on which a read of a regular file returns less
// than it asked for only at the file's end: those that read through the
// page cache of a local disk or of memory. Elsewhere (the files of /proc
// and /sys, FUSE, network file systems) a file may hand out its text in
// pieces, and its status is asked for first.
bool reads_end_short(int dir) {
#ifdef __linux__
  struct statfs fs;
  if (::fstatfs(dir, &fs) != 0)
    return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // F2FS
    case 0x794C7630:  // overlayfs
      return true;
    default:
      return false;
  }
#else
  (void)dir;
  return false;
#endif
}
}  // namespace

OpenDir::OpenDir(Path::string_type prefix) : prefix_(std::move(prefix)), next_held_(held_dirs) {
  held_dirs = this;
  // An empty prefix is the working directory as it is at each read.
  if (prefix_.empty())
    return;
#if defined(__linux__) && defined(SYS_openat2)
  // Held only where the directory is reached without a link: the system
  // counts the links it follows for one open against its limit (ELOOP), and
  // an open below the handle would not count those of the directory's own
  // path. Where openat2 is missing, reads go by the joined text.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kDirFlags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, prefix_.c_str(), &how, sizeof how);
  if (fd >= 0)
    handle_ = fd;
#else
  handle_ = ::open(prefix_.c_str(), kDirFlags);
#endif
  if (handle_ < 0)
    return;
  // A walk holds the same few directories open again and again (a bucket's
  // manifests, apps/): their answer is kept for the thread's next ones.
  struct Known {
    Path::string_type prefix;
    bool ends_short = false;
  };
  thread_local Known known[4];
  thread_local std::size_t next = 0;
  for (const Known& k : known) {
    if (!k.prefix.empty() && k.prefix == prefix_) {
      ends_short_ = k.ends_short;
      return;
    }
  }
  ends_short_ = reads_end_short(static_cast<int>(handle_));
  known[next] = {prefix_, ends_short_};
  next = (next + 1) % std::size(known);
}

OpenDir::~OpenDir() {
  if (asked_)
    detail::ring_forget(this);
  if (handle_ >= 0)
    ::close(static_cast<int>(handle_));
  // Made and ended on one thread, in reverse order (they live on its stack).
  OpenDir** link = &held_dirs;
  while (*link != nullptr && *link != this)
    link = &(*link)->next_held_;
  if (*link == this)
    *link = next_held_;
}

Result<std::string> OpenDir::read_file(const Path::string_type& rest, std::string reuse,
                                       std::uint64_t listed_size) const {
  return detail::own_text(read_view(rest, reuse, listed_size), reuse);
}

Result<std::string_view> OpenDir::read_view(const Path::string_type& rest, std::string& buffer,
                                            std::uint64_t /*listed_size*/) const {
  const auto by_path = [&]() -> Result<std::string_view> {
    auto read = platform::read_file(entry_text(rest));
    if (!read)
      return std::unexpected(std::move(read.error()));
    buffer = std::move(*read);
    return std::string_view(buffer);
  };
  // A joined text that the system would refuse as too long is read as such,
  // to fail as it fails; so is a rest that is itself absolute.
  if (handle_ < 0 || prefix_.size() + rest.size() >= PATH_MAX || rest.starts_with('/'))
    return by_path();
  // A file read ahead whole is taken as it is; what the ring could not read
  // whole (an error, nothing, a full room) is read here, to give exactly
  // what it gives.
  if (asked_) {
    if (const auto ahead = detail::ring_take(this, rest)) {
      if (ahead->opened < 0)
        return ahead->text;
      return read_opened_view(ahead->opened, buffer, ends_short_, true);
    }
  }
  const int fd = ::openat(static_cast<int>(handle_), rest.c_str(), kReadFlags);
  // No descriptor free: the held directories go, this one too, and the file
  // is opened by its path.
  if (fd < 0 && out_of_descriptors(errno)) {
    release_held();
    return by_path();
  }
  return read_opened_view(fd, buffer, ends_short_);
}

std::size_t OpenDir::read_ahead_room() {
  return detail::ring_room();
}

bool OpenDir::may_read_ahead() {
  return detail::ring_possible();
}

bool OpenDir::read_ahead(const Path::string_type& rest, const EntryFacts& listed) const {
  // Only what read_file reads with its one read at offset 0 (ends_short_),
  // a regular file as listed: the ring's read would take a FIFO's data, or
  // wait on it, where read_file's read at an offset is refused.
  if (!listed.regular || !ends_short_ || handle_ < 0 || prefix_.size() + rest.size() >= PATH_MAX ||
      rest.starts_with('/'))
    return false;
  if (!detail::ring_ask(this, static_cast<int>(handle_), rest))
    return false;
  asked_ = true;
  return true;
}

bool OpenDir::open_ahead(const Path::string_type& rest) const {
  // Opened as read_file opens it, and then read by read_file as it reads
  // what it opens itself.
  if (handle_ < 0 || prefix_.size() + rest.size() >= PATH_MAX || rest.starts_with('/'))
    return false;
  if (!detail::ring_ask_open(this, static_cast<int>(handle_), rest, kReadFlags))
    return false;
  asked_ = true;
  return true;
}

std::optional<Result<std::int64_t>> OpenDir::unlinked_entry_seconds(
    const Path::string_type& name, const EntryFacts* /*listed*/) const {
  struct stat st;
  if (handle_ < 0 || prefix_.size() + name.size() >= PATH_MAX ||
      name.find('/') != Path::string_type::npos ||
      ::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISLNK(st.st_mode)) {
    return std::nullopt;
  }
  return seconds_of(st);
}

std::string file_name_text(const Path& path) {
  return util::utf8_lossy(path.filename().native());
}

std::string path_text(const Path& path) {
  return util::utf8_lossy(path.native());
}

std::string native_text(const Path::string_type& native) {
  return util::utf8_lossy(native);
}

bool native_equals(const Path::string_type& native, std::string_view name) {
  return native == name;
}

namespace {
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}
}  // namespace

Result<void> write_stdout(std::string_view bytes) {
  return write_all(STDOUT_FILENO, bytes);
}
Result<void> write_stderr(std::string_view bytes) {
  return write_all(STDERR_FILENO, bytes);
}

std::size_t processors() {
#ifdef __linux__
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

namespace {
struct ThreadStart {
  void (*run)(void*);
  void* arg;
  bool placed;
};

#ifdef __linux__
// The processors this process could run on when its first thread started.
const cpu_set_t* process_processors() {
  static const cpu_set_t* const set = [] {
    static cpu_set_t mask;
    return ::sched_getaffinity(0, sizeof mask, &mask) == 0 ? &mask : nullptr;
  }();
  return set;
}
#endif

void* thread_main(void* raw) {
  auto* start = static_cast<ThreadStart*>(raw);
#ifdef __linux__
  // Placed: free to move again.
  if (start->placed)
    (void)::sched_setaffinity(0, sizeof(cpu_set_t), process_processors());
#endif
  start->run(start->arg);
  // Only now: the thread's first use of the allocator sets up its own arena,
  // which `run` may have better things to do before.
  delete start;
  return nullptr;
}

// The n-th processor (from 0, round) of the process's set `all`, where
// `home`, if it is one of them, comes last; nothing where there is none.
std::optional<std::size_t> nth_processor(const cpu_set_t& all, int home, std::size_t n) {
  const auto count = static_cast<std::size_t>(CPU_COUNT(&all));
  if (count == 0)
    return std::nullopt;
  n %= count;
  const auto at_home = static_cast<std::size_t>(home);
  const bool has_home = home >= 0 && at_home < CPU_SETSIZE && CPU_ISSET(at_home, &all);
  if (has_home && n == count - 1)
    return at_home;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all) && !(has_home && cpu == at_home) && n-- == 0)
      return cpu;
  }
  return std::nullopt;
}

// Starts the thread with `attr`, placed on processor `place` of the
// process's set where `place` is given: place 1 on its first processor,
// and so on, where the processor that the first thread to start one was on
// when it did (most often the process's main thread, which goes on working
// there) comes last.
bool create(pthread_attr_t& attr, ThreadStart* start, const std::optional<std::size_t>& place) {
#ifdef __linux__
  start->placed = false;
  const cpu_set_t* all = process_processors();
  static const int home = ::sched_getcpu();
  if (place && all != nullptr && CPU_COUNT(all) > 1) {
    if (const auto cpu = nth_processor(*all, home, *place > 0 ? *place - 1 : 0)) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(*cpu, &one);
      if (::pthread_attr_setaffinity_np(&attr, sizeof one, &one) == 0) {
        start->placed = true;
        pthread_t thread;
        const int error = ::pthread_create(&thread, &attr, &thread_main, start);
        if (error != EINVAL)
          return error == 0;
        // The processor is no longer the process's: started unplaced.
        start->placed = false;
        cpu_set_t any = *all;
        (void)::pthread_attr_setaffinity_np(&attr, sizeof any, &any);
      }
    }
  }
#else
  (void)place;
  start->placed = false;
#endif
  pthread_t thread;
  return ::pthread_create(&thread, &attr, &thread_main, start) == 0;
}
}  // namespace

bool start_thread(void (*run)(void*), void* arg, std::size_t stack, std::size_t place) {
  auto* start = new (std::nothrow) ThreadStart{run, arg, false};
  if (start == nullptr)
    return false;
  pthread_attr_t attr;
  bool started = false;
  if (::pthread_attr_init(&attr) == 0) {
    started = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              ::pthread_attr_setstacksize(
                  &attr, std::max(stack, static_cast<std::size_t>(PTHREAD_STACK_MIN))) == 0 &&
              create(attr, start, place);
    ::pthread_attr_destroy(&attr);
  }
  if (!started)
    delete start;
  return started;
}

bool lacks_resources(const Error& error) {
  if (error.message == "out of memory")
    return true;
  // As os_error writes them; without allocating, since memory may be short.
  for (const int code : {EMFILE, ENFILE}) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " (os error %d)", code);
    if (std::string_view(error.message).ends_with(suffix))
      return true;
  }
  return false;
}

void init_process() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace pelk::platform

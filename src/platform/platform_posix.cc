// POSIX implementation of the platform layer (Linux and other Unix systems).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/pids_group.h"
#include "platform/platform.h"
#include "platform/read_whole.h"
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

namespace {
// Gives the calling thread a descriptor table of its own, once per thread.
// Every open and close takes the lock of the table it goes to; with one
// table for the whole process, threads that open files at once spend their
// time waiting for each other in the kernel, and more of them make a walk
// slower. Only the descriptors open at that moment are shared by the copy
// (the standard streams): what this layer opens, it closes in the same call
// and on the same thread. Not under ThreadSanitizer, which takes a
// descriptor's number for one file of the whole process: with tables of
// their own, two threads hold the same number for different files at once,
// which it would report as a race.
void own_descriptor_table() {
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
  thread_local const bool owned = ::unshare(CLONE_FILES) == 0;
  (void)owned;
#endif
}
}  // namespace

Result<Listing> list_dir(const Path& dir) {
  own_descriptor_table();
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr)
    return fail(os_error(errno));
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
// Reads the whole of the file that `fd` has just opened (a negative `fd`:
// the open failed, with errno), and closes it; into `reuse`'s memory.
Result<std::string> read_opened(int fd, std::string reuse = {}) {
  if (fd < 0)
    return fail(os_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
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
  return detail::read_whole(
      static_cast<std::size_t>(st.st_size), SIZE_MAX, memory, ENOMEM,
      [fd](char* into, std::size_t want) -> Result<std::size_t> {
        for (;;) {
          const ssize_t n = ::read(fd, into, want);
          if (n >= 0)
            return static_cast<std::size_t>(n);
          if (errno != EINTR)
            return fail(os_error(errno));
        }
      },
      std::move(reuse));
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
  own_descriptor_table();
  return read_opened(::open(path.c_str(), kReadFlags));
}

OpenDir::OpenDir(Path::string_type prefix) : prefix_(std::move(prefix)) {
  own_descriptor_table();
  // An empty prefix is the working directory as it is at each read.
  if (!prefix_.empty())
    handle_ = ::open(prefix_.c_str(), kDirFlags);
}

OpenDir::~OpenDir() {
  if (handle_ >= 0)
    ::close(static_cast<int>(handle_));
}

Result<std::string> OpenDir::read_file(const Path::string_type& rest, std::string reuse,
                                       std::uint64_t /*listed_size*/) const {
  // A joined text that the system would refuse as too long is read as such,
  // to fail as it fails; so is a rest that is itself absolute.
  if (handle_ < 0 || prefix_.size() + rest.size() >= PATH_MAX || rest.starts_with('/'))
    return platform::read_file(entry_text(rest));
  return read_opened(::openat(static_cast<int>(handle_), rest.c_str(), kReadFlags),
                     std::move(reuse));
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

namespace {

// Below this many processes a user's limit is taken as set to be reached; a
// limit above it (the default is thousands) leaves the pool's few threads
// their room, and trying them would cost every run.
constexpr rlim_t kNearProcessLimit = 4096;

// The text of a small file of the system's (/proc, /sys), or nullopt where
// it cannot be read. Every run of a command with a pool reads a few, so
// they are read with the fewest calls: open, read to the end, close (no
// status, no size; read_file's checks guard against files these are not).
std::optional<std::string> read_system_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0)
        return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The room left under the pids limit of the control group at `dir` and of
// each group above it up to the hierarchy's top, the first `top` bytes of
// `dir`; nullopt where none is set.
std::optional<std::size_t> pids_headroom(std::string dir, std::size_t top) {
  std::optional<std::size_t> room;
  for (;;) {
    if (auto max = read_system_file(dir + "/pids.max"); max && !max->starts_with("max")) {
      const auto current = read_system_file(dir + "/pids.current");
      const long long limit = std::atoll(max->c_str());
      const long long used = current ? std::atoll(current->c_str()) : 0;
      const auto left = static_cast<std::size_t>(std::max(0LL, limit - used));
      room = room ? std::min(*room, left) : left;
    }
    const auto slash = dir.rfind('/');
    if (slash == std::string::npos || slash < top)
      break;
    dir.resize(slash);
  }
  return room;
}

}  // namespace

std::optional<std::size_t> thread_headroom() {
  std::optional<std::size_t> room;
  struct rlimit processes;
  if (::getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY &&
      processes.rlim_cur < kNearProcessLimit) {
    room = std::size_t{processes.rlim_cur};
  }
  if (auto groups = read_system_file("/proc/self/cgroup")) {
    if (auto group = detail::pids_group(*groups)) {
      if (auto left = pids_headroom(std::move(group->dir), group->top))
        room = room ? std::min(*room, *left) : *left;
    }
  }
  return room;
}

std::optional<std::size_t> live_threads() {
  // A thread leaves /proc/self/task only once the system has released it,
  // and with it its place under the process limit.
  auto tasks = list_dir(Path("/proc/self/task"));
  if (!tasks || tasks->error)
    return std::nullopt;
  return tasks->names.size();
}

const bool kJoinPoolBeforeExit = false;

void init_process() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace pelk::platform

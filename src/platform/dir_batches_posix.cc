// DirBatches on POSIX systems. On Linux the listing is read with getdents64
// into a buffer of its own; where ext4 lists a directory in the order of
// its names' hashes, a listing can be cut into parts by positions of that
// order (split). Elsewhere it is read with readdir, whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace pelk::platform {
namespace {

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Opens with `open`, and where no descriptor is free, releases this
// thread's held directories (OpenDir) and tries once more.
template <class Open>
int open_releasing(Open open) {
  const int fd = open();
  if (fd >= 0 || (errno != EMFILE && errno != ENFILE))
    return fd;
  OpenDir::release_held();
  return open();
}

Path::string_type prefix_of(const Path& dir) {
  Path::string_type prefix = (dir / "x").native();
  prefix.pop_back();
  return prefix;
}

// What a directory of ext4 holds per entry, about (a name of a dozen bytes
// and its head, in blocks filled three quarters); tmpfs counts 20 bytes an
// entry, Btrfs and XFS about as ext4.
constexpr std::uint64_t kDirBytesPerEntry = 32;

}  // namespace

std::size_t entries_hint(const Path& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_size <= 0)
    return 0;
  return static_cast<std::size_t>(st.st_size / static_cast<off_t>(kDirBytesPerEntry));
}

#ifdef __linux__

const bool kListingsCanBeCut = true;

namespace {

// One read of the listing, as the C library's readdir reads it.
constexpr std::size_t kReadBytes = 32 * 1024;
// Room for one entry of any name at the least.
constexpr std::size_t kLeastReadBytes = 4 * 1024;

constexpr unsigned long kExt4Magic = 0xEF53;  // also ext2 and ext3
// Where a listing in hash order ends: the position that a seek to the end
// of such a directory gives, with hash positions of 64 bits, or of 31 where
// the system hands a process positions of 32 bits. A directory listed in
// the order of its blocks gives its size instead.
constexpr std::uint64_t kHashEnd64 = 0x7fffffffffffffffULL;
constexpr std::uint64_t kHashEnd32 = 0x7fffffffULL;

// The head of one entry as getdents64 writes it; its name follows, ended by
// a zero byte, at kNameAt.
struct Dirent64 {
  std::uint64_t ino;
  std::int64_t off;  // the position of the entry after this one
  unsigned short reclen;
  unsigned char type;
};
constexpr std::size_t kNameAt = 19;

const char* name_of(const Dirent64* entry) {
  return reinterpret_cast<const char*>(entry) + kNameAt;
}

long getdents(int fd, char* into, std::size_t size) {
  long n = 0;
  do
    n = ::syscall(SYS_getdents64, fd, into, size);
  while (n < 0 && errno == EINTR);
  return n;
}

// The buffer of a listing that has ended, kept for the thread's next: its
// memory is the process's already.
thread_local std::unique_ptr<char[]> spare_buffer;

struct Reading {
  int fd = -1;
  std::unique_ptr<char[]> buffer;  // kReadBytes, of which `room` are read into
  std::size_t room = kReadBytes;
  std::size_t at = 0, end = 0;  // the entries of the last read not yet taken
  ListingPart part;
  bool begun = false;  // an entry has been read
  bool last = false;   // the entry taken last was the part's last

  ~Reading() {
    if (fd >= 0)
      ::close(fd);
    if (buffer && !spare_buffer)
      spare_buffer = std::move(buffer);
  }
};

// True when `first`, the first entry that a listing set to the start of a
// part gave and whose successor lies beyond the part, lies in the part
// itself: the listing set to the next part's start gives another entry
// first, or none. An entry's own position is not written in it, only its
// successor's.
Result<bool> first_is_in_part(const Reading& r, const char* first) {
  if (::lseek(r.fd, static_cast<off_t>(r.part.to), SEEK_SET) < 0)
    return fail(os_error(errno));
  char head[kLeastReadBytes];
  const long n = getdents(r.fd, head, sizeof head);
  if (n < 0)
    return fail(os_error(errno));
  return n == 0 || std::strcmp(name_of(reinterpret_cast<const Dirent64*>(head)), first) != 0;
}

}  // namespace

DirBatches::DirBatches(const Path& dir, std::size_t batch_entries, const ListingPart& part)
    : prefix_(prefix_of(dir)), batch_entries_(std::max<std::size_t>(batch_entries, 1)) {
  const int fd = open_releasing(
      [&] { return ::open(dir.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY); });
  if (fd < 0) {
    error_ = os_error(errno);
    return;
  }
  auto reading = std::make_unique<Reading>();
  reading->fd = fd;
  reading->part = part;
  if (part.read_bytes != 0)
    reading->room = std::clamp(part.read_bytes, kLeastReadBytes, kReadBytes);
  if (part.from != 0 && ::lseek(fd, static_cast<off_t>(part.from), SEEK_SET) < 0) {
    error_ = os_error(errno);
    return;
  }
  handle_ = reading.release();
}

DirBatches::~DirBatches() {
  delete static_cast<Reading*>(handle_);
}

std::vector<ListingPart> DirBatches::split(std::size_t most, std::size_t part_entries) {
  auto* r = static_cast<Reading*>(handle_);
  if (r == nullptr || r->begun || r->part.from != 0 || r->part.to != 0 || most < 2)
    return {};
  struct stat st;
  if (::fstat(r->fd, &st) != 0 || st.st_size <= 0)
    return {};
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t parts = std::min<std::uint64_t>(
      most, size / kDirBytesPerEntry / std::max<std::size_t>(part_entries, 1));
  if (parts < 2)
    return {};
  struct statfs fs;
  if (::fstatfs(r->fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != kExt4Magic)
    return {};
  // Hash order shows in where the listing ends; the seek is undone either
  // way, before anything is read.
  const off_t end = ::lseek(r->fd, 0, SEEK_END);
  if (::lseek(r->fd, 0, SEEK_SET) != 0) {
    error_ = os_error(errno);
    delete r;
    handle_ = nullptr;
    return {};
  }
  const auto last = static_cast<std::uint64_t>(end);
  if (end < 0 || (last != kHashEnd64 && last != kHashEnd32))
    return {};
  // The hashes spread evenly over the positions: parts of equal spans hold
  // about as many entries each. A read of about a part's entries, so that
  // the system lists little beyond the part's end.
  const std::uint64_t span = last / parts;
  const std::size_t read_bytes = size / parts * 5 / 4;
  r->part = {0, span, read_bytes};
  r->room = std::clamp(read_bytes, kLeastReadBytes, kReadBytes);
  std::vector<ListingPart> rest;
  for (std::uint64_t k = 1; k < parts; ++k)
    rest.push_back({span * k, k + 1 < parts ? span * (k + 1) : 0, read_bytes});
  return rest;
}

bool DirBatches::next(std::vector<Path::string_type>& names) {
  return next_kept(names, nullptr, nullptr);
}

bool DirBatches::next_kept(std::vector<Path::string_type>& names, bool (*keep)(void*, NameView),
                           void* context) {
  names.clear();
  facts_.clear();
  auto* r = static_cast<Reading*>(handle_);
  if (r == nullptr)
    return false;
  std::size_t listed = 0;  // entries of this batch, kept or not
  auto done = [&] {
    delete r;
    handle_ = nullptr;
    return listed > 0 && !error_;
  };
  while (listed < batch_entries_) {
    if (r->at == r->end) {
      if (r->last)
        return done();
      if (!r->buffer) {
        r->buffer = spare_buffer ? std::move(spare_buffer)
                                 : std::make_unique_for_overwrite<char[]>(kReadBytes);
      }
      const long n = getdents(r->fd, r->buffer.get(), r->room);
      if (n <= 0) {
        if (n < 0)
          error_ = os_error(errno);
        return done();
      }
      r->at = 0;
      r->end = static_cast<std::size_t>(n);
    }
    const auto* entry = reinterpret_cast<const Dirent64*>(r->buffer.get() + r->at);
    r->at += entry->reclen;
    const std::uint64_t after = static_cast<std::uint64_t>(entry->off);
    if (r->part.to != 0 && after >= r->part.to) {
      // The entry's successor begins the next part: the part ends with this
      // entry, or before it where it is the first of the listing and lies
      // in the next part itself (a part that holds no entry).
      r->last = true;
      r->at = r->end;
      if (!r->begun && r->part.from != 0) {
        auto in_part = first_is_in_part(*r, name_of(entry));
        if (!in_part) {
          error_ = std::move(in_part.error());
          return done();
        }
        if (!*in_part)
          return done();
      }
    }
    r->begun = true;
    const char* name = name_of(entry);
    if (is_dot_or_dot_dot(name))
      continue;
    ++listed;
    const NameView view(name);
    if (keep == nullptr || keep(context, view)) {
      names.emplace_back(view);
      facts_.push_back(EntryFacts{.regular = entry->type == DT_REG});
    }
  }
  return true;
}

#else

const bool kListingsCanBeCut = false;

DirBatches::DirBatches(const Path& dir, std::size_t batch_entries, const ListingPart& /*part*/)
    : prefix_(prefix_of(dir)), batch_entries_(std::max<std::size_t>(batch_entries, 1)) {
  DIR* handle = nullptr;
  if (open_releasing([&] {
        handle = ::opendir(dir.c_str());
        return handle == nullptr ? -1 : 0;
      }) < 0) {
    error_ = os_error(errno);
    return;
  }
  handle_ = handle;
}

DirBatches::~DirBatches() {
  if (handle_ != nullptr)
    ::closedir(static_cast<DIR*>(handle_));
}

std::vector<ListingPart> DirBatches::split(std::size_t /*most*/, std::size_t /*part_entries*/) {
  return {};
}

bool DirBatches::next(std::vector<Path::string_type>& names) {
  return next_kept(names, nullptr, nullptr);
}

bool DirBatches::next_kept(std::vector<Path::string_type>& names, bool (*keep)(void*, NameView),
                           void* context) {
  names.clear();
  if (handle_ == nullptr)
    return false;
  auto* handle = static_cast<DIR*>(handle_);
  std::size_t listed = 0;  // entries of this batch, kept or not
  while (listed < batch_entries_) {
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) {
      if (errno != 0)
        error_ = os_error(errno);
      ::closedir(handle);
      handle_ = nullptr;
      return listed > 0 && !error_;
    }
    if (is_dot_or_dot_dot(entry->d_name))
      continue;
    ++listed;
    const NameView view(entry->d_name);
    if (keep == nullptr || keep(context, view))
      names.emplace_back(view);
  }
  return true;
}

#endif

}  // namespace pelk::platform

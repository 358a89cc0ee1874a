// The platform layer: everything the program asks of the operating system.
//
// The rest of the program never sees a platform header. Two files implement
// this interface: platform_posix.cc and platform_windows.cc; CMake builds the
// one that fits the target. Every function is thread-safe and keeps no state
// unless its comment says otherwise. Errors carry the system's own
// description, formatted as "<description> (os error <code>)".
//
// Paths are taken as the program built them: the file system sees every name
// in them as written. On Windows, where the plain form of a path would let
// the system rewrite a name (drop a trailing dot, take "con.json" for the
// console), each absolute path is handed over in verbatim form; "/" and "\"
// still both separate, and "." and ".." are resolved as written. A path that
// a user wrote goes through user_path() first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace pelk::platform {

using Path = std::filesystem::path;

// The error for a system error code (errno on POSIX, GetLastError() on
// Windows).
Error os_error(int code);

// The process's command-line arguments as UTF-8 text, program name first.
// On POSIX they come from argv; on Windows from GetCommandLineW. The
// program's name is shown lossily where it is not valid Unicode; any other
// argument that is not (ill-formed UTF-8, or a lone surrogate) is refused:
// `invalid` says so, and `words` then holds the program's name alone.
struct Arguments {
  std::vector<std::string> words;
  std::optional<Error> invalid;
};
Arguments arguments(int argc, char** argv);

// Value of an environment variable as a path, or nullopt when it is unset. A
// variable set to the empty string yields an empty path.
std::optional<Path> env_path(const char* name);

// The current user's home directory (the profile folder on Windows), or
// nullopt when it cannot be determined.
std::optional<Path> home_dir();

// The path that a user wrote (the root's candidate) in the form that the
// functions below read as the system reads such a path: on Windows made
// absolute under the plain-path rules (GetFullPathNameW: trailing dots
// dropped, device names, "." and ".."); on POSIX unchanged.
Path user_path(const Path& path);

// True when something exists at `path` (metadata query following links
// succeeds). False for the empty path and on any error.
bool exists(const Path& path);

// True when an entry named `path` exists, without following a final link.
bool entry_exists(const Path& path);

// Absolute, link-resolved form of `path`. On Windows the verbatim prefix is
// removed wherever the plain drive-letter form names the same file.
Result<Path> canonical(const Path& path);

// The text of `base` joined with the single component `name`, without
// building the joined path: the separator is added where `base / name` adds
// one after a name, and `name` is a name whatever it holds (on Windows,
// `base / name` would take "Z:x" or "q:" for a drive).
Path::string_type join_text(const Path& base, const Path::string_type& name);

// The absolute, link-resolved form of the entry `name` of the directory
// `canonical_dir`, which is itself canonical. An entry that is no link is
// canonical as joined and costs one metadata query; a link is resolved in
// full, with canonical's error when that fails (a dangling link).
Result<Path> canonical_entry(const Path& canonical_dir, const Path::string_type& name);

// `base` joined with `piece`, a relative path written with "/" between its
// components, as ONE piece: the slash stays as written, since the system
// reads it as a separator. Under a Windows verbatim path ("\\?\..."), where
// a slash is no separator, the slashes are written as "\" instead.
Path join_piece(const Path& base, std::string_view piece);

// Last-modification time of `path` (links followed) in whole seconds since
// 1970-01-01T00:00:00 UTC, the fraction dropped. A time before 1970 fails with
// "second time provided was later than self".
Result<std::int64_t> modified_seconds(const Path& path);

// The local time zone's offset from UTC in seconds east of UTC, now.
std::int64_t local_utc_offset_seconds();

// What a listing tells of one entry besides its name, where the system's
// listing tells it without a query per entry (Windows). On POSIX a listing
// tells nothing of the kind, and Listing::facts stays empty.
struct EntryFacts {
  // The size of an entry listed as a plain file (no directory, no link, no
  // device), for read_file's first read; 0 for anything else, for an empty
  // file, and where the listing does not tell.
  std::uint64_t file_size = 0;
  // The entry's last-modification time in the system's own units, and
  // whether it was listed as a directory that is no link: read by
  // OpenDir::unlinked_entry_seconds.
  std::uint64_t modified = 0;
  bool unlinked_dir = false;
};

// One directory listing, complete, in the order the system returned it: the
// entries' bare names as the system holds them (bytes on POSIX, UTF-16 on
// Windows); "." and ".." are never entries. `error` is set when the listing
// broke off after `names`. A listing of thousands of entries builds no path
// per entry: callers test the names and join only the ones they open.
struct Listing {
  std::vector<Path::string_type> names;
  std::optional<Error> error;
  // The listed directory as `dir / name` writes it in front of a name: the
  // directory's text and the separator the join adds, if any.
  Path::string_type prefix;
  // Empty, or what the listing told of each entry of `names`, in its order.
  std::vector<EntryFacts> facts;

  // The text of the listed directory joined with `name`, exactly as
  // `dir / name` would write it.
  Path::string_type entry_text(const Path::string_type& name) const { return prefix + name; }
  // The listed directory joined with `name`.
  Path entry(const Path::string_type& name) const { return Path(entry_text(name)); }
};
// Fails when the directory cannot be opened for listing.
//
// list_dir and read_file close what they open before they return, on the
// thread that called them; on Linux each thread that calls them first gets
// a descriptor table of its own, so that threads listing and reading at the
// same time do not wait for each other on the process's one table.
Result<Listing> list_dir(const Path& dir);

// Reads the whole file at `path` with one open and one read. Only regular
// files (after following links) are read; anything else (directory, FIFO,
// device) fails without blocking.
Result<std::string> read_file(const Path& path);
// The same for a path given as the system's text: a file that is only
// opened needs no Path (which splits its text into components on the heap).
// `listed_size` is EntryFacts::file_size of the file where a listing gave
// one (0: none): a hint only, the result is the same without it.
Result<std::string> read_file(const Path::string_type& path, std::uint64_t listed_size = 0);

// A directory held open for reading the files under it: each read names the
// file by its path relative to the directory, so the system walks only that
// path and not the directory's own again. The directory is given as the text
// that a join writes in front of a name in it (Listing::prefix), and a read
// of `rest` gives exactly what read_file(prefix + rest) gives: the same bytes
// or the same error. Where the directory cannot be opened, or the system
// keeps no handle for it (Windows), or the joined text would be too long for
// the system to open, a read goes by the joined text.
//
// Bound to the thread that made it: on Linux each thread that reads has a
// descriptor table of its own (see list_dir), so the handle exists only on
// that thread. It is closed when the object ends, which must be on the same
// thread. Not copyable.
class OpenDir {
 public:
  explicit OpenDir(Path::string_type prefix);
  ~OpenDir();
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;

  // read_file(prefix + rest), for `rest` a relative path in the system's
  // form (a bare name, or components with the system's separators). The
  // text may be read into the memory of `reuse` (what it holds is dropped),
  // so that a caller reading many files can hand back the last one's.
  // `listed_size` as for platform::read_file.
  Result<std::string> read_file(const Path::string_type& rest, std::string reuse = {},
                                std::uint64_t listed_size = 0) const;

  // The text of the file `rest` under the directory: prefix + rest.
  Path::string_type entry_text(const Path::string_type& rest) const { return prefix_ + rest; }

  // For an entry `name` (a bare name) of a directory that is itself
  // canonical: where one metadata query of the entry, not following a final
  // link, finds it and finds no link, the entry is canonical as joined
  // (canonical_entry gives prefix + name) and this is what
  // modified_seconds(prefix + name) gives. nullopt where that query is not
  // made (no handle) or finds a link or fails: the caller then asks
  // canonical_entry and modified_seconds, which give the answer or the error.
  // `listed`, where given, is what a listing of the directory told of the
  // entry: where that tells enough (Windows), no query is made.
  std::optional<Result<std::int64_t>> unlinked_entry_seconds(
      const Path::string_type& name, const EntryFacts* listed = nullptr) const;

 private:
  Path::string_type prefix_;
  long long handle_ = -1;  // the open directory, -1 when there is none
};

// Final component of `path` as UTF-8, lossily (U+FFFD for what cannot be
// converted).
std::string file_name_text(const Path& path);

// The whole path as UTF-8, lossily.
std::string path_text(const Path& path);

// A path or name in the system's own form (`Path::string_type`) as UTF-8,
// lossily.
std::string native_text(const Path::string_type& native);

// True when the name or path `native`, as the system holds it (bytes on
// POSIX, UTF-16 on Windows), is exactly the text `name`: the same bytes, or
// the same UTF-16 units as the UTF-8 of `name`, without case folding or
// normalisation. Text that is not UTF-8 equals nothing on Windows.
bool native_equals(const Path::string_type& native, std::string_view name);

// A path piece from UTF-8 text (a bucket or package name as the program
// holds it) in the system's path encoding: the inverse of native_text.
inline Path path_from_text(std::string_view text) {
  return Path(std::u8string(text.begin(), text.end()));
}

// How many threads beyond the calling one this process may start, where the
// system sets a limit that could be reached: a user's process limit
// (RLIMIT_NPROC) or a control group's pids limit on POSIX, a job object's
// memory limit on Windows. nullopt when no such limit applies. The value is
// an upper bound only: what other processes take of the same limit is not
// seen, so callers try the threads (commands::startable_threads).
std::optional<std::size_t> thread_headroom();

// The number of threads of this process that the system still counts, or
// nullopt where it does not tell. A thread that has ended and been joined
// may count against a limit for a moment longer.
std::optional<std::size_t> live_threads();

// Writes all of `bytes` to standard output or standard error, as one write
// where the system allows it. Returns the error when the stream cannot take
// them (closed, full, or a pipe whose reader has gone).
Result<void> write_stdout(std::string_view bytes);
Result<void> write_stderr(std::string_view bytes);

// True where the work pool's worker threads must be joined before the
// process exits: a statically linked oneTBB (the Windows build) otherwise
// races its own teardown at exit and can crash after all output was written.
extern const bool kJoinPoolBeforeExit;

// Called once at start-up by main(): sets the standard streams to binary mode
// and ignores SIGPIPE so that a broken pipe is a write error, not a signal.
void init_process();

}  // namespace pelk::platform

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
// listing tells it without a query per entry: on Windows its size and time
// (Listing and DirBatches), on Linux whether it is a regular file
// (DirBatches only; Listing::facts stays empty on POSIX).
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
  // Listed as a regular file (Linux: the listing's d_type is DT_REG; false
  // for anything else and where the file system does not tell): such a file
  // may be read ahead (OpenDir::read_ahead).
  bool regular = false;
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
// thread that called them. Where no descriptor is free, they first release
// the calling thread's held directories (OpenDir) and try again.
Result<Listing> list_dir(const Path& dir);

// About how many entries the directory `dir` holds, as its size tells where
// the file system gives a directory a size that grows with its entries; 0
// where it does not (Windows), and on any error. A hint of the work that a
// listing brings, before it is read.
std::size_t entries_hint(const Path& dir);

// A part of a directory's listing: where the system lists a directory in an
// order of positions that a listing can be set to (ext4 lists an indexed
// directory in the order of its names' hashes), DirBatches::split cuts the
// listing at positions into parts that threads list at once, and the parts,
// one after another, give exactly the whole listing. What a DirBatches needs
// to list the part alone; the default is the whole listing.
struct ListingPart {
  std::uint64_t from = 0;      // the position the part starts at: 0, the start
  std::uint64_t to = 0;        // the position the next part starts at; 0: none
  std::size_t read_bytes = 0;  // the room of one read of the listing; 0: the usual
};

// True where a listing of some file systems can be cut into parts
// (DirBatches::split): Linux.
extern const bool kListingsCanBeCut;

// The same listing handed out in batches as it is read, for a caller that
// starts on the first entries while the rest are still being listed: the
// batches together are exactly the names, in the order, that list_dir gives.
// Bound to the thread that made it (its handle lives in that thread's
// descriptor table); closed when the object ends. Not copyable.
class DirBatches {
 public:
  // Opens `dir` for listing, to be handed out `batch_entries` entries at a
  // time (at least 1); error() tells when it cannot be (list_dir's error).
  // With a `part` that split() gave, only the entries of that part.
  DirBatches(const Path& dir, std::size_t batch_entries, const ListingPart& part = {});
  ~DirBatches();
  DirBatches(const DirBatches&) = delete;
  DirBatches& operator=(const DirBatches&) = delete;

  // Cuts a whole listing that has not begun into up to `most` parts of about
  // `part_entries` entries at the least, as far as the directory's size tells
  // how many it holds: this object lists the first part from then on, and
  // the others are returned, in listing order, for a DirBatches each. Empty,
  // and the listing whole, where it is not worth cutting or cannot be cut
  // (a file system whose listing cannot be set to a position of its order;
  // Windows).
  std::vector<ListingPart> split(std::size_t most, std::size_t part_entries);

  // Replaces `names` with the next batch of entries (`batch_entries` at the
  // most; Windows lists the whole directory as one). False once no entry is
  // left, or when the listing broke off or could not be opened: error() then
  // says why, and `names` holds the entries read before the break.
  bool next(std::vector<Path::string_type>& names);
  const std::optional<Error>& error() const { return error_; }
  // Listing::prefix of the directory.
  const Path::string_type& prefix() const { return prefix_; }
  // Listing::facts of the last batch: empty, or one for each of its names.
  const std::vector<EntryFacts>& facts() const { return facts_; }

 private:
  Path::string_type prefix_;
  std::optional<Error> error_;
  std::vector<EntryFacts> facts_;
  void* handle_ = nullptr;  // the open listing, nullptr once it is done
  std::size_t batch_entries_;
};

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
// or the same error, also where the system's limit of links followed in one
// path is reached. Where the directory cannot be opened, or is reached
// through a link, or the system keeps no handle for it (Windows), or the
// joined text would be too long for the system to open, a read goes by the
// joined text; so it does once no descriptor is left for a read below it
// (the handle is then released).
//
// Bound to the thread that made it: a thread may have a descriptor table of
// its own (own_descriptor_table), so the handle exists only on that thread.
// It is closed when the object ends, which must be on the same thread. Not
// copyable.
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
  // `listed_size` as for platform::read_file. A file asked for ahead
  // (read_ahead) is taken from what was read for it, where that holds the
  // whole file; anything else is read here, so the result is the same.
  Result<std::string> read_file(const Path::string_type& rest, std::string reuse = {},
                                std::uint64_t listed_size = 0) const;
  // The same, without a copy: the text is in `buffer` (whose memory is
  // reused, what it held dropped) or in memory of the calling thread's that
  // stays as it is until the thread's next read or read_ahead_room or
  // read_ahead through any OpenDir.
  Result<std::string_view> read_view(const Path::string_type& rest, std::string& buffer,
                                     std::uint64_t listed_size = 0) const;

  // Reading ahead: the calling thread may have files below held directories
  // read for it while it works on others, many at a time with no system call
  // of its own per file (Linux, through an io_uring of the thread), and then
  // take each with read_file. How many more it may ask for now: 0 where it
  // reads nothing ahead (elsewhere, without a ring, or where reading ahead
  // does not pay on this machine). The first call on a thread sets up what
  // reading ahead needs.
  static std::size_t read_ahead_room();
  // True where reading ahead may be had here, as far as can be told without
  // setting it up: it is built in, used on this many processors, not ruled
  // out by a limit of the address space nor refused by the system so far.
  static bool may_read_ahead();
  // Asks for the file `rest` to be read ahead; `listed` is what the
  // directory's listing told of it. True where it was asked for: only a file
  // listed as regular (EntryFacts::regular), below a held handle, with room
  // left. Files asked for are best taken by read_file in the order asked;
  // what the directory asked for and did not take is dropped when it ends.
  bool read_ahead(const Path::string_type& rest, const EntryFacts& listed) const;
  // Asks for the file `rest`, which no listing has shown to be regular (an
  // install record below a package's link), to be opened ahead only: with
  // many others at a time, as read_ahead's files are, and then read by
  // read_file as it reads any file it opens. True where it was asked for.
  bool open_ahead(const Path::string_type& rest) const;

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

  // Closes the handles of the calling thread's held directories, whose reads
  // then go by the joined text.
  static void release_held();

 private:
  Path::string_type prefix_;
  mutable long long handle_ = -1;  // the open directory, -1 when there is none
  OpenDir* next_held_ = nullptr;   // the thread's held directory made before this one
  // The directory's file system ends a read of a regular file short only
  // at its end: a file is read whole without asking its size first.
  bool ends_short_ = false;
  // Some file was asked for ahead (read_ahead).
  mutable bool asked_ = false;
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

// The processors this process may run on (its affinity), at least 1.
std::size_t processors();

// Starts a thread that runs run(arg) with a stack of `stack` bytes, and is
// never joined: it ends when run returns, or with the process. False when the
// system does not start it (no memory for its stack, a limit of processes or
// threads reached); nothing is left behind then. On Linux the thread begins
// on processor `place` of the process's set (modulo its size) and is then
// free to run on any of them: left to itself, the system starts a new thread
// on its creator's processor and moves it only milliseconds later when the
// creator stays busy.
bool start_thread(void (*run)(void*), void* arg, std::size_t stack, std::size_t place);

// Gives the calling thread a descriptor table of its own that holds only the
// standard streams (Linux; elsewhere it does nothing): the opens and closes
// of threads that each have their own do not wait for each other on the
// process's one table, and none holds another's files. A thread that calls
// it opens and closes only on itself from then on. Not under
// ThreadSanitizer, which takes a descriptor's number for one file of the
// whole process.
void own_descriptor_table();

// Gives the calling thread a record of its credentials of its own (Linux;
// elsewhere it does nothing), with the same identity and rights: threads
// start sharing the process's one, and every open and close counts a
// reference on it, which the opens of many threads then contend for. It
// sets the thread's capabilities to what they are, which makes the copy.
void own_credentials();

// True where the threads of the process open files in one descriptor table
// (POSIX, where own_descriptor_table does nothing): their opens then wait for
// each other on it, and under a low descriptor limit take each other's last
// free descriptor. False on Linux, where each worker has a table of its own,
// and on Windows, where handles have no such limit.
extern const bool kThreadsShareDescriptors;

// Moves the calling thread to a copy of its descriptor table, holding what
// it held, and leaves the table to the threads it started (which share it
// until they take their own): a thread starting up may open a file (the C
// library does), and in a table of one descriptor left that could take the
// one its starter is about to open. Same platforms as own_descriptor_table.
void leave_descriptor_table();

// True when `error` (as the functions here give it) says that the system
// lacked the resources to do what was asked: no descriptor free (the
// process's or the system's), or no memory to be had for a file that fits in
// the machine's ("out of memory"; a file larger than that fails with the
// system's out-of-memory error, which is the file's). Such a failure is the
// program's, not the file's: a caller must not take it for a file that
// cannot be read.
bool lacks_resources(const Error& error);

// Writes all of `bytes` to standard output or standard error, as one write
// where the system allows it. Returns the error when the stream cannot take
// them (closed, full, or a pipe whose reader has gone).
Result<void> write_stdout(std::string_view bytes);
Result<void> write_stderr(std::string_view bytes);

// Called once at start-up by main(): sets the standard streams to binary mode
// and ignores SIGPIPE so that a broken pipe is a write error, not a signal.
void init_process();

}  // namespace pelk::platform

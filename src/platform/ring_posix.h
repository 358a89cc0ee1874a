// The calling thread's io_uring (Linux), through which platform_posix.cc
// reads files ahead below held directories: each file's open, read and
// close go as one chain of linked requests, the descriptor in the ring's
// own table, and many files' chains are handed to the system in one call.
// Only platform_posix.cc and ring_posix.cc include this header. A build
// without liburing, or a system that gives no ring, reads nothing ahead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelk::platform::detail {

// Room of each read: a file of this size or more is read again the plain
// way (as is one that gives nothing, or an error).
// The manifests of the real buckets are 1.2 KiB at the median and below 16
// KiB but for a few of 4,406.
inline constexpr std::size_t kRingRoom = 16 * 1024;

// Files in flight at once on one thread.
inline constexpr std::size_t kRingSlots = 32;

// How many more files the calling thread may ask for now: 0 where it has no
// ring. The ring is set up at the first call on the thread, where one can be
// had here and reading through it pays (see ring_posix.cc).
std::size_t ring_room();

// True where ring_room may give room here: the build has rings, they pay on
// this many processors, no limit of the address space rules them out and no
// thread has found them refused.
bool ring_possible();

// Asks for the file `rest` below the directory handle `dir`, for `owner`
// (the asking directory, by which it is taken and forgotten): its chain is
// handed to the system at the thread's next wait. False where no slot is
// free or the thread has no ring: nothing was asked then.
bool ring_ask(const void* owner, int dir, const std::string& rest);

// Asks for the file `rest` below `dir` to be opened only, with the open's
// `flags`, into the thread's own table of descriptors: a file that no
// listing has shown to be regular, which the caller reads itself, as its
// plain reads do, from the descriptor that ring_take gives. False where
// nothing was asked (as ring_ask).
bool ring_ask_open(const void* owner, int dir, const std::string& rest, int flags);

// What ring_take gives: the text of a file read whole, or the descriptor of
// a file asked to be opened only (`opened`, then the caller's to read and
// close; -1 otherwise).
struct RingTaken {
  std::string_view text;
  int opened = -1;
};

// Takes the file `rest` that `owner` asked for, the oldest such one: what
// was asked before it and not taken is forgotten. Waits until its chain has
// completed. Where its read came back short and not empty: exactly the
// file's bytes, in the ring's memory, which stays as it is until the
// thread's next call of any of these. Where it was asked to be opened only
// and was opened: its descriptor.
// Nothing where it was not asked, or its open or read failed, gave nothing
// or filled the room, or the ring failed: the caller then reads the file the
// plain way.
std::optional<RingTaken> ring_take(const void* owner, const std::string& rest);

// Asks the ring to close `fd`, a descriptor that ring_take gave, with the
// thread's next chains: it stays open until then. False where the caller
// closes it itself (no ring, or closes enough are pending).
bool ring_close(int fd);

// Forgets what `owner` asked and did not take (its handle is about to
// close): their results are dropped as they complete.
void ring_forget(const void* owner);

// Closes the calling thread's ring for good (no descriptor is left for the
// thread's plain opens): what was asked and not taken is read the plain way.
void ring_release();

}  // namespace pelk::platform::detail

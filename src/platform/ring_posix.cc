// The calling thread's io_uring of ring_posix.h.
#include "platform/ring_posix.h"

#if PELK_HAVE_URING
#include <fcntl.h>
#include <liburing.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "platform/read_whole.h"
#endif

namespace pelk::platform::detail {

#if PELK_HAVE_URING
namespace {

// On more processors than this the plain reads were as fast or faster.
// Measured with `search a`, interleaved hyperfine rounds of the same
// program with and without rings, time with rings over time without: on
// 1 processor 0.80-0.91 (one-fold root) and 0.88-0.94 (ten-fold), on 4
// 0.79-1.02 and 0.79-0.99, on 8 1.02-1.49 and 0.94-1.09, on all 15
// 1.25-1.41 and 1.00-1.27: there, every thread's ring costs its set-up and
// shares the files it reads with more threads, and the plain reads of many
// threads already keep the system busy.
constexpr std::size_t kRingProcessors = 4;

// Each file's chain: open, read, close, each posting its completion (also
// when an earlier one failed and cancelled it).
constexpr unsigned kSteps = 3;

// Descriptors left open at most, their close asked of the ring (close_later):
// few, so that a limit of the descriptors is not reached for them.
constexpr std::size_t kClosingMost = 16;
constexpr std::uint64_t kOpen = 0, kRead = 1;

// Set once a thread finds that no ring can be had here (the system's
// switch, a filter of system calls, a kernel too old for the ring's
// settings), so that the others do not ask again.
std::atomic<bool> no_rings{false};

// True under a limit of the process's address space: each ring's room is
// memory that the plain reads do without, and such a limit may leave none to
// spare.
bool memory_limited() {
  static const bool limited = [] {
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY;
  }();
  return limited;
}

struct Slot {
  const void* owner = nullptr;  // who asked; nullptr once taken or forgotten
  std::string rest;             // the name opened, kept until the open is done
  // The read's count, or the open's or read's error; for an open alone, the
  // descriptor opened or the open's error.
  int result = -ECANCELED;
  bool opened = false;
  bool open_only = false;  // only opened, into the thread's own table
  unsigned seen = 0;       // completions of the chain so far

  // Requests of its chain.
  unsigned steps() const { return open_only ? 1 : kSteps; }
};

class Ring {
 public:
  Ring() = default;
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  Ring* next = nullptr;  // in all_rings

  std::size_t room() {
    if (state_ == State::untried)
      set_up();
    give_back();
    return state_ == State::ready ? free_count_ : 0;
  }

  bool ask(const void* owner, int dir, const std::string& rest) {
    const std::optional<unsigned> claimed = claim(owner, rest, false);
    if (!claimed)
      return false;
    const unsigned s = *claimed;
    Slot& slot = slots_[s];
    // Opened into the ring's table at the slot's place; read at offset 0
    // into the slot's room (the kernel reads a regular file on until its
    // end or the room is full); closed whatever the read gave.
    io_uring_sqe* open = next_sqe();
    io_uring_prep_openat_direct(open, dir, slot.rest.c_str(), O_RDONLY, 0, s);
    open->flags |= IOSQE_IO_LINK;
    open->user_data = (std::uint64_t{s} << 2) | kOpen;
    io_uring_sqe* read = next_sqe();
    io_uring_prep_read(read, static_cast<int>(s), room_of(s), kRingRoom, 0);
    read->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    read->user_data = (std::uint64_t{s} << 2) | kRead;
    io_uring_sqe* close = next_sqe();
    io_uring_prep_close_direct(close, s);
    close->user_data = (std::uint64_t{s} << 2) | 2;
    return true;
  }

  bool ask_open(const void* owner, int dir, const std::string& rest, int flags) {
    const std::optional<unsigned> claimed = claim(owner, rest, true);
    if (!claimed)
      return false;
    const unsigned s = *claimed;
    io_uring_sqe* open = next_sqe();
    io_uring_prep_openat(open, dir, slots_[s].rest.c_str(), flags, 0);
    open->user_data = (std::uint64_t{s} << 2) | kOpen;
    return true;
  }

  bool close_later(int fd) {
    if (state_ != State::ready || closing_ >= kClosingMost || io_uring_sq_space_left(&ring_) < 1)
      return false;
    io_uring_sqe* close = next_sqe();
    io_uring_prep_close(close, fd);
    close->user_data = std::uint64_t{kRingSlots} << 2;
    ++closing_;
    return true;
  }

  std::optional<RingTaken> take(const void* owner, const std::string& rest) {
    give_back();
    if (state_ != State::ready)
      return std::nullopt;
    std::size_t at = 0;
    while (at < asked_ && !is(order_[(first_ + at) % kRingSlots], owner, rest))
      ++at;
    if (at == asked_)
      return std::nullopt;
    // What was asked before it is not wanted any more.
    for (std::size_t i = 0; i < at; ++i)
      drop(order_[(first_ + i) % kRingSlots]);
    const unsigned s = order_[(first_ + at) % kRingSlots];
    first_ = (first_ + at + 1) % kRingSlots;
    asked_ -= at + 1;
    Slot& slot = slots_[s];
    slot.owner = nullptr;
    taking_ = s;
    while (slot.seen < slot.steps()) {
      if (!wait()) {
        taking_ = kRingSlots;
        return std::nullopt;
      }
    }
    taking_ = kRingSlots;
    if (slot.open_only) {
      free_[free_count_++] = s;
      if (slot.result < 0)
        return std::nullopt;
      return RingTaken{.text = {}, .opened = slot.result};
    }
    if (slot.result <= 0 || static_cast<std::size_t>(slot.result) >= kRingRoom) {
      free_[free_count_++] = s;
      return std::nullopt;
    }
    // Lent until the thread's next use of the ring.
    lent_ = s;
    return RingTaken{.text = std::string_view(room_of(s), static_cast<std::size_t>(slot.result))};
  }

  void forget(const void* owner) {
    give_back();
    if (state_ != State::ready)
      return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < asked_; ++i) {
      const unsigned s = order_[(first_ + i) % kRingSlots];
      if (slots_[s].owner == owner)
        drop(s);
      else
        order_[(first_ + kept++) % kRingSlots] = s;
    }
    asked_ = kept;
    // The owner's handle closes next: its chains are completed first, so
    // that none opens below whatever takes the handle's number.
    while (state_ == State::ready && free_count_ + asked_ < kRingSlots) {
      if (!wait())
        return;
    }
  }

  void close() {
    give_back();
    if (state_ != State::ready)
      return;
    // Every chain completes before the ring goes, so that no read writes
    // into a buffer that has gone.
    for (std::size_t i = 0; i < asked_; ++i)
      drop(order_[(first_ + i) % kRingSlots]);
    asked_ = 0;
    while (free_count_ < kRingSlots || closing_ > 0) {
      if (!wait())
        return;
    }
    io_uring_queue_exit(&ring_);
    room_ = PageRoom();
    state_ = State::none;
  }

 private:
  enum class State { untried, ready, none };

  void set_up() {
    state_ = State::none;
    if (!ring_possible())
      return;
    io_uring_params params{};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN |
                   IORING_SETUP_SUBMIT_ALL | IORING_SETUP_CQSIZE;
    params.cq_entries = 2 * kSteps * kRingSlots;
    const int made = io_uring_queue_init_params(4 * kRingSlots, &ring_, &params);
    if (made < 0) {
      // No descriptor or memory to spare says nothing of other threads.
      if (made != -EMFILE && made != -ENFILE && made != -ENOMEM)
        no_rings.store(true, std::memory_order_relaxed);
      return;
    }
    // Opens into the ring's own table came with Linux 5.15, before the
    // settings above (6.1), which an older kernel refuses.
    if (io_uring_register_files_sparse(&ring_, kRingSlots) < 0) {
      io_uring_queue_exit(&ring_);
      return;
    }
    (void)io_uring_register_ring_fd(&ring_);
    // The rooms of all slots in one block: the memory of one mapping, not
    // of a growth of the thread's heap for each. Each room starts at a
    // page's start (see PageRoom).
    room_ = PageRoom(kRingSlots * kRingRoom);
    if (room_.data() == nullptr) {
      io_uring_queue_exit(&ring_);
      return;
    }
    for (unsigned s = 0; s < kRingSlots; ++s)
      free_[s] = kRingSlots - 1 - s;
    free_count_ = kRingSlots;
    state_ = State::ready;
  }

  // An entry of the submission queue, which ask() has checked has room.
  io_uring_sqe* next_sqe() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr)
      std::abort();
    return sqe;
  }

  char* room_of(unsigned s) const { return room_.data() + std::size_t{s} * kRingRoom; }

  // Frees the slot whose room take() lent, if any.
  void give_back() {
    if (lent_ != kRingSlots) {
      free_[free_count_++] = lent_;
      lent_ = kRingSlots;
    }
  }

  bool is(unsigned s, const void* owner, const std::string& rest) const {
    return slots_[s].owner == owner && slots_[s].rest == rest;
  }

  // Takes a free slot for `owner`'s file `rest`, whose chain (an open alone
  // where `open_only`) the caller then puts in the queue, and counts it as
  // asked.
  std::optional<unsigned> claim(const void* owner, const std::string& rest, bool open_only) {
    give_back();
    if (state_ != State::ready || free_count_ == 0 ||
        io_uring_sq_space_left(&ring_) < (open_only ? 1 : kSteps))
      return std::nullopt;
    const unsigned s = free_[free_count_ - 1];
    Slot& slot = slots_[s];
    try {
      slot.rest.assign(rest);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    --free_count_;
    slot.owner = owner;
    slot.result = -ECANCELED;
    slot.opened = false;
    slot.open_only = open_only;
    slot.seen = 0;
    order_[(first_ + asked_) % kRingSlots] = s;
    ++asked_;
    return s;
  }

  // Frees the slot `s`, whose chain is done and which nobody takes: a
  // descriptor opened for it is closed.
  void release(unsigned s) {
    Slot& slot = slots_[s];
    if (slot.open_only && slot.result >= 0) {
      ::close(slot.result);
      slot.result = -ECANCELED;
    }
    free_[free_count_++] = s;
  }

  // Gives up the slot `s`, asked and not taken: free once its chain is done.
  void drop(unsigned s) {
    slots_[s].owner = nullptr;
    if (slots_[s].seen == slots_[s].steps())
      release(s);
  }

  // Hands the chains asked to the system, waits for a completion (with
  // deferred task work, completions are posted only in this call) and reaps
  // what has completed. False where the ring failed: it is then given up,
  // and its buffers are kept to the end, since a read may still write to
  // them.
  bool wait() {
    for (;;) {
      const int waited = io_uring_submit_and_wait(&ring_, 1);
      if (waited >= 0)
        break;
      if (waited == -EINTR || waited == -EAGAIN || waited == -EBUSY)
        continue;
      room_.leak();  // kept to the end
      io_uring_queue_exit(&ring_);
      state_ = State::none;
      return false;
    }
    unsigned head = 0, seen = 0;
    io_uring_cqe* cqe = nullptr;
    io_uring_for_each_cqe(&ring_, head, cqe) {
      ++seen;
      const auto s = static_cast<unsigned>(cqe->user_data >> 2);
      if (s >= kRingSlots) {  // a close asked by close_later
        --closing_;
        continue;
      }
      Slot& slot = slots_[s];
      switch (cqe->user_data & 3) {
        case kOpen:
          slot.opened = cqe->res >= 0;
          if (!slot.opened || slot.open_only)
            slot.result = cqe->res;
          break;
        case kRead:
          if (slot.opened)
            slot.result = cqe->res;
          break;
        default:
          break;
      }
      // A slot given up frees itself once its chain is done; one asked
      // waits for take().
      if (++slot.seen == slot.steps() && slot.owner == nullptr && s != taking_)
        release(s);
    }
    io_uring_cq_advance(&ring_, seen);
    return true;
  }

  io_uring ring_{};
  PageRoom room_;  // kRingRoom for each slot
  State state_ = State::untried;
  std::array<Slot, kRingSlots> slots_{};
  std::array<unsigned, kRingSlots> free_{};
  std::size_t free_count_ = 0;
  // The slots asked and not yet taken, oldest first: asked_ of them from
  // order_[first_] on, round.
  std::array<unsigned, kRingSlots> order_{};
  std::size_t first_ = 0, asked_ = 0;
  // The slot that take() waits for, which it frees itself; kRingSlots: none.
  unsigned taking_ = kRingSlots;
  // The slot whose room take() last lent out, free at the ring's next use;
  // kRingSlots: none.
  unsigned lent_ = kRingSlots;
  // Closes of descriptors the thread is done with, asked and not yet
  // completed: each such descriptor stays open until the ring's next wait.
  std::size_t closing_ = 0;
};

// The thread's ring, made at its first use. Never destroyed: a thread's
// end registers no destructor (which needs memory that may not be there),
// and the system closes the ring with the process. Every ring made stays
// on all_rings, so that none is lost.
thread_local Ring* this_ring = nullptr;
thread_local bool ring_made = false;
std::atomic<Ring*> all_rings{nullptr};

}  // namespace

bool ring_possible() {
  // Asked for every batch a search lists: the processors once.
  static const bool few_processors = processors() <= kRingProcessors;
  return !no_rings.load(std::memory_order_relaxed) && few_processors && !memory_limited();
}

std::size_t ring_room() {
  if (!ring_made) {
    ring_made = true;
    this_ring = new (std::nothrow) Ring;
    if (this_ring == nullptr)
      return 0;
    this_ring->next = all_rings.load(std::memory_order_relaxed);
    while (!all_rings.compare_exchange_weak(this_ring->next, this_ring, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
  }
  return this_ring == nullptr ? 0 : this_ring->room();
}

bool ring_ask(const void* owner, int dir, const std::string& rest) {
  return ring_room() > 0 && this_ring->ask(owner, dir, rest);
}

bool ring_ask_open(const void* owner, int dir, const std::string& rest, int flags) {
  return ring_room() > 0 && this_ring->ask_open(owner, dir, rest, flags);
}

std::optional<RingTaken> ring_take(const void* owner, const std::string& rest) {
  if (this_ring == nullptr)
    return std::nullopt;
  return this_ring->take(owner, rest);
}

bool ring_close(int fd) {
  return this_ring != nullptr && this_ring->close_later(fd);
}

void ring_forget(const void* owner) {
  if (this_ring != nullptr)
    this_ring->forget(owner);
}

void ring_release() {
  if (this_ring != nullptr)
    this_ring->close();
}

#else

bool ring_possible() {
  return false;
}

std::size_t ring_room() {
  return 0;
}

bool ring_ask(const void* /*owner*/, int /*dir*/, const std::string& /*rest*/) {
  return false;
}

bool ring_ask_open(const void* /*owner*/, int /*dir*/, const std::string& /*rest*/, int /*flags*/) {
  return false;
}

std::optional<RingTaken> ring_take(const void* /*owner*/, const std::string& /*rest*/) {
  return std::nullopt;
}

bool ring_close(int /*fd*/) {
  return false;
}

void ring_forget(const void* /*owner*/) {}

void ring_release() {}

#endif

}  // namespace pelk::platform::detail

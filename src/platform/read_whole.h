// The reading loop of read_file and the memory reads go into, which the
// platform's sources share: only they include this header. Keeps no state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace pelk::platform::detail {

// Memory for reads that starts at a page's start. The system copies a file
// out of its cache, where the file starts at a page's start; into memory a
// few bytes past a page's start (as the heap hands out a large block), each
// load of that copy waits on the store just before it to the same place in
// a page (4K aliasing). Measured with `search a` on one processor: the
// system's copy of the manifests took 3.5 times as long into such memory,
// a sixth of the whole time.
class PageRoom {
 public:
  static constexpr std::size_t kPage = 4096;

  PageRoom() = default;
  // `size` bytes, or none where the memory cannot be had (data() is null).
  explicit PageRoom(std::size_t size)
      : data_(static_cast<char*>(::operator new[](size, std::align_val_t{kPage}, std::nothrow))) {}

  char* data() const { return data_.get(); }
  // Gives the memory up without freeing it.
  void leak() { (void)data_.release(); }

 private:
  struct Free {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kPage}); }
  };
  std::unique_ptr<char[], Free> data_;
};

// Resizes `s` to `size`; the error when the memory cannot be had: `size` is
// `limit` or more (a limit of 0 is none), which no run of the program could
// read, os_error(out_of_memory); the allocation fails, which says nothing
// of the file, "out of memory" (see lacks_resources).
inline Result<void> try_resize(std::string& s, std::size_t size, std::size_t limit,
                               int out_of_memory) {
  if (limit != 0 && size >= limit)
    return fail(os_error(out_of_memory));
  try {
    s.resize(size);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::length_error&) {
    return fail(os_error(out_of_memory));
  }
  return {};
}

// The text of a read into a view (`view`, or its error) as a string of its
// own in `reuse`'s memory (moved out): `reuse` itself where the view shows
// all of it. Fails with "out of memory" (see lacks_resources).
inline Result<std::string> own_text(const Result<std::string_view>& view, std::string& reuse) {
  if (!view)
    return std::unexpected(view.error());
  const std::string_view text = *view;
  if (text.data() == reuse.data() && text.size() == reuse.size())
    return std::move(reuse);
  try {
    reuse.resize_and_overwrite(text.size(), [text](char* into, std::size_t) {
      std::memcpy(into, text.data(), text.size());
      return text.size();
    });
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  return std::move(reuse);
}

// Reads an open file whose size the system gave as `size` (0 for files that
// give none) by one read of the whole file: it asks for a byte more than the
// size, so a read that comes back short after the size has been read proves
// the end. The loop only continues when the file is shorter or longer than
// its size said, and for files that give no size (they are read in pieces
// until a read returns nothing). A file that does not fit in memory fails as
// try_resize says.
//
// `read(char* into, std::size_t want)` reads at most `want` bytes, which is
// never more than `max_read`, and returns Result<std::size_t>: how many
// (0 at the end), or the error. The text is read into `content`, whose
// memory is reused (what it holds is dropped), and the view shows it.
//
// `room` (a PageRoom's memory, or none): where the file gives a size and
// that first read fits there, the read goes into `room`. Where it proves
// the end, the text is left there; otherwise its bytes are copied into
// `content` and the reading goes on there. The reads made and what comes
// of them are the same either way.
template <class Read>
Result<std::string_view> read_whole_view(std::size_t size, std::size_t max_read, std::size_t limit,
                                         int out_of_memory, Read& read, std::string& content,
                                         std::span<char> room) {
  content.clear();
  // A file that gives no size (most under /proc) starts with a page's room:
  // such files are short, and are then read in two reads, not in a dozen.
  std::size_t capacity = size > 0 ? size + 1 : 4096;
  std::size_t used = 0;
  // The read of size + 1 fits (written so that it cannot overflow).
  if (size > 0 && size < std::min(room.size(), max_read)) {
    const Result<std::size_t> got = read(room.data(), capacity);
    if (!got)
      return std::unexpected(got.error());
    // The end, as below: nothing, or short after the size.
    if (*got == 0 || *got == size)
      return std::string_view(room.data(), *got);
    try {
      content.assign(room.data(), *got);
    } catch (const std::bad_alloc&) {
      return fail("out of memory");
    }
    used = *got;
  }
  if (auto resized = try_resize(content, capacity, limit, out_of_memory); !resized)
    return std::unexpected(std::move(resized.error()));
  for (;;) {
    if (used == capacity) {
      capacity *= 2;
      if (auto resized = try_resize(content, capacity, limit, out_of_memory); !resized)
        return std::unexpected(std::move(resized.error()));
    }
    const std::size_t want = std::min(capacity - used, max_read);
    const Result<std::size_t> got = read(content.data() + used, want);
    if (!got)
      return std::unexpected(got.error());
    if (*got == 0)
      break;
    used += *got;
    if (*got < want && size > 0 && used >= size)
      break;
  }
  content.resize(used);
  return std::string_view(content);
}

}  // namespace pelk::platform::detail

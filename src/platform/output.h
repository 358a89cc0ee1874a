// OutputBuffer: standard output for the main thread, gathered and written in
// large writes. Commands append their whole result and flush once at the
// end; a write failure (closed stream, full disk, a pipe whose reader has
// gone) comes back from flush() as an error. Not thread-safe: workers write
// their few lines directly with platform::write_stdout.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace pelk::platform {

class OutputBuffer {
 public:
  OutputBuffer() { buffer_.reserve(kFlushAt + kFlushAt / 4); }

  // After a failed write nothing more is written.
  void append(std::string_view text) {
    if (!pending_) return;
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt) pending_ = flush_now();
  }
  void append(char c) { append(std::string_view(&c, 1)); }

  // Writes what is buffered. Returns the first write error seen.
  Result<void> flush() {
    if (!pending_) return pending_;
    return flush_now();
  }

 private:
  // Small enough that the buffer's pages are touched once and reused, large
  // enough that a big result takes few writes.
  static constexpr std::size_t kFlushAt = 1 << 16;

  Result<void> flush_now() {
    if (buffer_.empty()) return {};
    auto written = write_stdout(buffer_);
    buffer_.clear();
    if (!written) return fail("failed printing to stdout: " + written.error().message);
    return {};
  }

  std::string buffer_;
  Result<void> pending_;
};

}  // namespace pelk::platform

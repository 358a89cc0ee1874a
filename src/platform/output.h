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
  OutputBuffer() { buffer_.reserve(1 << 16); }

  void append(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt) pending_ = flush_now();
  }
  void append(char c) { buffer_.push_back(c); }

  // Appends `text`, taken whole: when nothing is buffered, the string itself
  // becomes the buffer, so that a result rendered at once (hundreds of
  // kilobytes for a large list) is not copied into fresh pages.
  void take(std::string text) {
    if (!buffer_.empty()) return append(std::string_view(text));
    buffer_ = std::move(text);
    if (buffer_.size() >= kFlushAt) pending_ = flush_now();
  }

  // Writes what is buffered. Returns the first write error seen.
  Result<void> flush() {
    if (!pending_) return pending_;
    return flush_now();
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;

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

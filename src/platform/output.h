// Standard output as the commands use it.
//
// OutputBuffer: the main thread's result, gathered and written in large
// writes. Commands append their whole result and flush once at the end; a
// write failure (closed stream, full disk, a pipe whose reader has gone)
// comes back from flush() as an error. Not thread-safe.
//
// write_stdout_whole(): the few texts that workers write while the main
// thread gathers its result (the loader's reports of files that do not
// parse). Thread-safe: each text reaches the stream whole, whatever its
// length and whatever the stream, and the first failure is kept for
// stdout_failure(), which the entry checks before it reports success.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace pelk::platform {

// Writes `text` to standard output as one unit: writers on other threads
// wait, so that no other text of theirs falls inside it (a pipe keeps only
// writes of up to a few kilobytes whole by itself). After a failed write
// nothing more is written. Takes a lock only when called: the path without
// reports pays nothing.
void write_stdout_whole(std::string_view text);

// The error of the first failed write_stdout_whole(), as the output error
// of the command ("failed printing to stdout: ..."), or nullopt.
std::optional<Error> stdout_failure();

// The error that a failed write of the standard output becomes.
Error stdout_error(const Error& write_error);

class OutputBuffer {
 public:
  OutputBuffer() { buffer_.reserve(kFlushAt + kFlushAt / 4); }

  // After a failed write nothing more is written.
  void append(std::string_view text) {
    if (!pending_)
      return;
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt)
      pending_ = flush_now();
  }
  void append(char c) { append(std::string_view(&c, 1)); }

  // Writes what is buffered. Returns the first write error seen.
  Result<void> flush() {
    if (!pending_)
      return pending_;
    return flush_now();
  }

 private:
  // Small enough that the buffer's pages are touched once and reused, large
  // enough that a big result takes few writes.
  static constexpr std::size_t kFlushAt = 1 << 16;

  Result<void> flush_now() {
    if (buffer_.empty())
      return {};
    auto written = write_stdout(buffer_);
    buffer_.clear();
    if (!written)
      return fail(stdout_error(written.error()));
    return {};
  }

  std::string buffer_;
  Result<void> pending_;
};

}  // namespace pelk::platform

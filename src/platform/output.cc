#include "platform/output.h"

#include <atomic>
#include <mutex>

namespace pelk::platform {

namespace {

// Shared by every thread of the process, as standard output is.
struct SharedStdout {
  std::mutex mutex;
  std::optional<Error> failure;  // guarded by `mutex`
  std::atomic<bool> failed{false};
};

SharedStdout& shared_stdout() {
  static SharedStdout shared;
  return shared;
}

}  // namespace

Error stdout_error(const Error& write_error) {
  return Error("failed printing to stdout: " + write_error.message);
}

void write_stdout_whole(std::string_view text) {
  SharedStdout& shared = shared_stdout();
  const std::lock_guard lock(shared.mutex);
  if (shared.failure)
    return;
  if (auto written = write_stdout(text); !written) {
    shared.failure = stdout_error(written.error());
    shared.failed.store(true, std::memory_order_release);
  }
}

std::optional<Error> stdout_failure() {
  SharedStdout& shared = shared_stdout();
  // Nothing to lock for on the path without reports.
  if (!shared.failed.load(std::memory_order_acquire))
    return std::nullopt;
  const std::lock_guard lock(shared.mutex);
  return shared.failure;
}

}  // namespace pelk::platform

#include "commands/pool.h"

#include "platform/platform.h"

namespace pelk::commands {

namespace {
// A worker's stack. Its deepest calls are the JSON reader's, whose nesting is
// bounded (json::kMaxDepth), and a regular-expression match, which keeps its
// state on the heap; far less than the calling thread's. Small stacks leave
// room for more workers where the address space is limited. The sanitizers
// make every frame larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kWorkerStack = std::size_t{4} << 20;
#else
constexpr std::size_t kWorkerStack = std::size_t{512} << 10;
#endif

// Threads for work that waits (waiting_threads) at the least. On one
// processor four readers of manifests took 0.6 of one reader's time with
// nothing cached, and 0.76 under Wine, where every open waits on another
// process; with every file cached, the same time. From four processors on,
// one thread a processor (more cost more there, in thread starts).
constexpr std::size_t kWaitingThreads = 4;

std::size_t processors() {
  static const std::size_t count = platform::processors();
  return count;
}
}  // namespace

bool Pool::start_platform_thread(void (*run)(void*), void* arg, std::size_t place) {
  // Worker n begins on the process's processor n: the calling thread is
  // most often on another.
  return platform::start_thread(run, arg, kWorkerStack, place);
}

Pool& Pool::shared() {
  // Never destroyed: its workers wait in it until the process ends.
  static Pool* const pool = new Pool(std::max(processors(), kWaitingThreads) - 1);
  return *pool;
}

std::size_t pool_threads() {
  return std::min(Pool::shared().threads(), processors());
}

std::size_t waiting_threads() {
  // Where the threads share one descriptor table, readers beyond the
  // processors would only wait on it, and under a low descriptor limit take
  // the one descriptor that another reader's next open needs.
  if (platform::kThreadsShareDescriptors)
    return pool_threads();
  return Pool::shared().threads();
}

Pool::~Pool() {
  std::unique_lock lock(mutex_);
  stop_ = true;
  wake_.notify_all();
  done_.wait(lock, [&] { return live_ == 0; });
}

void Pool::reserve(std::size_t threads) {
  {
    const std::lock_guard lock(mutex_);
    const std::size_t wanted = std::min(threads > 0 ? threads - 1 : 0, limit_);
    if (wanted <= target_ || refused_)
      return;
    target_ = wanted;
  }
  grow(1);
}

void Pool::grow(std::size_t count, bool leave) {
  // The threads started here begin in this thread's descriptor table; it
  // goes on in a copy (tuning::kDescriptorTablePerThread).
  bool started = false;
  struct Leave {
    const bool& started;
    const bool leave;
    ~Leave() {
      if (tuning::kDescriptorTablePerThread && started && leave)
        platform::leave_descriptor_table();
    }
  } leaving{started, leave};
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t place = 0;
    {
      const std::lock_guard lock(mutex_);
      if (stop_ || refused_ || claimed_ >= target_)
        return;
      place = ++claimed_;
      ++live_;
    }
    if (!starter_(&worker_entry, this, place)) {
      const std::lock_guard lock(mutex_);
      --claimed_;
      --live_;
      refused_ = true;
      workers_.store(claimed_, std::memory_order_relaxed);
      done_.notify_all();
      return;
    }
    started = true;
  }
}

std::size_t Pool::started() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return up_ == claimed_ && (claimed_ == target_ || refused_); });
  return up_;
}

void Pool::worker_entry(void* raw) {
  auto& pool = *static_cast<Pool*>(raw);
  // The others first: each start costs the starter tens of microseconds, and
  // the sooner they start the sooner they start more. Then a descriptor
  // table and credentials of its own, before it opens anything: the one
  // table it takes for itself also leaves the one it shares with those it
  // started.
  pool.grow(2, /*leave=*/false);
  if constexpr (tuning::kDescriptorTablePerThread)
    platform::own_descriptor_table();
  platform::own_credentials();
  {
    const std::lock_guard lock(pool.mutex_);
    ++pool.up_;
    pool.done_.notify_all();
  }
  pool.work();
}

void Pool::work() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // The newest job first: a map nested in an item of an older one, whose
    // item waits for it.
    Job* job = nullptr;
    for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) {
      if ((*it)->joined < (*it)->helpers && !(*it)->exhausted()) {
        job = *it;
        break;
      }
    }
    if (job == nullptr) {
      ++idle_;
      wake_.wait(lock);
      --idle_;
      continue;
    }
    ++job->joined;
    ++job->busy;
    lock.unlock();
    job->work();
    lock.lock();
    if (--job->busy == 0)
      done_.notify_all();
  }
  // Under the lock to the end: ~Pool may go on once it is released.
  --live_;
  done_.notify_all();
}

void Pool::run(Job& job) {
  std::size_t wake = 0;
  {
    // Listed even when no worker runs yet: one that a reserve() made while
    // the job runs joins it (Walk::on_threads).
    const std::lock_guard lock(mutex_);
    jobs_.push_back(&job);
    wake = std::min(job.helpers, idle_);
  }
  for (std::size_t i = 0; i < wake; ++i)
    wake_.notify_one();
  job.work();
  std::unique_lock lock(mutex_);
  std::erase(jobs_, &job);
  done_.wait(lock, [&] { return job.busy == 0; });
}

PoolScope::PoolScope() {
  // The processors are counted now, not when the first map begins.
  (void)Pool::shared();
}

Error Walk::exception_error(std::exception_ptr exception) {
  try {
    std::rethrow_exception(std::move(exception));
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  } catch (const std::exception& e) {
    return Error(std::string("the work could not be run: ") + e.what());
  } catch (...) {
    return Error("the work could not be run");
  }
}

}  // namespace pelk::commands

#include "runner/pool.hpp"

#include <errno.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "logging.hpp"
#include "run_error.hpp"
#include "threads.hpp"

namespace tarnuq {
namespace {

// How long a thread that has run out of work keeps looking before it sleeps. Long enough to
// bridge the driver's work between two parallel-tempering blocks of a small lattice without a
// wake-up, short enough to cost nothing that matters when no work comes.
constexpr auto kSpinTime = std::chrono::microseconds(50);

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How long stop() waits, for all workers together, for the kernel to release the joined ones:
// far beyond the microseconds that takes, and short enough that an id taken over by a later
// thread of the process (see wait_until_released) cannot hold up a run's return for long.
constexpr auto kReleaseWait = std::chrono::seconds(1);

// Polls `ready` for up to kSpinTime; true as soon as it holds.
template <class Ready>
bool spin_until(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

}  // namespace

// One job or one parallel_for: the indices, who has taken which, and the first error. Shared by
// the dispatching thread and every worker that was asked to help; a helper that comes late
// finds no index left and touches nothing but this record.
struct WorkerPool::Region {
  Region(uint64_t count, IndexBody callable, uint64_t helpers)
      : n(count), body(callable), helpers_wanted(helpers) {}

  const uint64_t n;
  const IndexBody body;               // valid only while an index below n is being run
  std::atomic<uint64_t> next{0};      // the lowest index nobody has taken
  std::atomic<uint64_t> finished{0};  // indices run or skipped
  std::atomic<bool> failed{false};    // a body has thrown; a thread that sees it skips its index
  // The first exception of a body: written only by the thread that set `failed`, before it
  // counts its index as finished; read only once every index has finished.
  std::exception_ptr error;
  std::mutex mutex;  // guards `done`
  std::condition_variable all_finished;
  bool done = false;

  // Guarded by Shared::mutex: how many more helpers to hand this region to, and the region
  // queued after it.
  uint64_t helpers_wanted;
  std::shared_ptr<Region> queued_next;

  // Takes indices in order until none is left. `finished` counts an index only after its body
  // has returned, so once it reaches n no thread calls the body again. Nothing on the way from
  // a body's exception to `failed` allocates or locks.
  void take_part() noexcept {
    for (;;) {
      const uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      if (!failed.load(std::memory_order_relaxed)) {
        try {
          body(i);
        } catch (...) {
          if (!failed.exchange(true, std::memory_order_relaxed)) error = std::current_exception();
        }
      }
      if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
        std::lock_guard lock(mutex);
        done = true;
        all_finished.notify_all();
      }
    }
  }

  // Waits until every index has finished; rethrows the first error. The error is taken out of
  // the region, so that it ends with the caller and not with a late helper's reference.
  void wait() {
    if (!spin_until([&] { return finished.load(std::memory_order_acquire) == n; })) {
      std::unique_lock lock(mutex);
      all_finished.wait(lock, [&] { return done; });
    }
    const std::exception_ptr first = std::move(error);
    if (first) std::rethrow_exception(first);
    // A body threw something that could not be kept (an exception of another language).
    if (failed.load(std::memory_order_relaxed)) throw std::bad_exception();
  }
};

struct WorkerPool::Shared {
  std::mutex mutex;  // guards the fields below up to `pending`, and those of the setting up
  std::condition_variable wake;
  // The regions that still want helpers, oldest first, linked through Region::queued_next, so
  // that queueing a region allocates nothing. A region stays until it has been handed to as many
  // helpers as it asked for, even when its indices have all been taken meanwhile.
  std::shared_ptr<Region> first;
  Region* last = nullptr;
  uint64_t sleepers = 0;
  bool stopping = false;
  // Copies of `first != nullptr` and `stopping`, read without the lock while spinning.
  std::atomic<bool> pending{false};
  std::atomic<bool> stop_seen{false};

  // The setting up of the workers, once at the start: the function (set before the first worker
  // starts), the workers started and not yet through it, and whether one of them failed it. The
  // thread that starts the pool waits on `set_up` for the count to reach zero.
  ThreadSetup setup = nullptr;
  uint64_t setting_up = 0;
  bool setup_failed = false;
  std::condition_variable set_up;

  // Queues `region` for region->helpers_wanted helpers; cannot fail.
  void enqueue(std::shared_ptr<Region> region) noexcept {
    Region* const queued = region.get();
    (last != nullptr ? last->queued_next : first) = std::move(region);
    last = queued;
    pending.store(true, std::memory_order_relaxed);
  }

  // Takes the first region off the queue.
  std::shared_ptr<Region> pop_first() noexcept {
    std::shared_ptr<Region> region = std::move(first);
    first = std::move(region->queued_next);
    if (first == nullptr) last = nullptr;
    pending.store(first != nullptr, std::memory_order_relaxed);
    return region;
  }

  // Sets up the calling worker's per-thread data, with the lock held, so that workers do it
  // one at a time and only once the pool's thread has stopped starting threads; false when the
  // worker is to end at once: its data could not be set up, or the pool is stopping already.
  bool set_up_worker() noexcept {
    std::lock_guard lock(mutex);
    bool ready = false;
    if (!stopping) {
      ready = setup();
      if (!ready) setup_failed = true;
    }
    if (--setting_up == 0) set_up.notify_all();
    return ready;
  }

  // The next region to help with, or null once the pool is told to stop and nothing is left.
  std::shared_ptr<Region> next_ticket() {
    spin_until([&] {
      return pending.load(std::memory_order_relaxed) || stop_seen.load(std::memory_order_relaxed);
    });
    std::unique_lock lock(mutex);
    while (first == nullptr && !stopping) {
      ++sleepers;
      wake.wait(lock);
      --sleepers;
    }
    if (first == nullptr) return nullptr;
    if (--first->helpers_wanted == 0) return pop_first();
    return first;
  }
};

void* WorkerPool::worker_main(void* arg) {
  Worker& worker = *static_cast<Worker*>(arg);
  worker.tid = current_thread_id();
  Shared& shared = *worker.shared;
  // Before any work: the worker's first throw may be std::bad_alloc.
  if (!shared.set_up_worker()) return nullptr;
  while (const std::shared_ptr<Region> region = shared.next_ticket()) region->take_part();
  return nullptr;
}

bool prepare_run_thread() noexcept { return prepare_thread(logging::prepare_thread); }

WorkerPool::WorkerPool(uint64_t size, ThreadStarter starter, ThreadSetup setup)
    : shared_(std::make_unique<Shared>()), size_(std::max<uint64_t>(size, 1)) {
  shared_->setup = setup != nullptr ? setup : prepare_run_thread;
  int error = 0;
  try {
    error = start_workers(starter != nullptr ? starter : start_joinable_thread);
  } catch (...) {
    stop();
    throw;
  }
  if (error != 0) {
    stop();
    try {
      throw os_error(error);
    } catch (...) {
      throw_wrapped("Failed to build Rayon thread pool");
    }
  }
}

int WorkerPool::start_workers(ThreadStarter starter) {
  Shared& shared = *shared_;
  // The pool's last allocation, before any thread exists: a worker's record never moves.
  workers_.reserve(size_);
  // Held while the threads are started; each worker waits for it to set up its data. While the
  // workers set up, one after the other, this thread only waits, so nothing of the pool
  // allocates between a worker's check of the memory and its use of it.
  std::unique_lock lock(shared.mutex);
  for (uint64_t i = 0; i < size_; ++i) {
    Worker& worker = workers_.emplace_back(Worker{&shared});
    const int error = starter(worker_main, &worker, &worker.thread);
    if (error != 0) {
      workers_.pop_back();
      return error;
    }
    ++shared.setting_up;
  }
  shared.set_up.wait(lock, [&] { return shared.setting_up == 0; });
  return shared.setup_failed ? ENOMEM : 0;
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() noexcept {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->stop_seen.store(true, std::memory_order_relaxed);
  shared_->wake.notify_all();
  // Nothing of the pool is held while joining: the workers take the lock on their way out.
  for (const Worker& worker : workers_) pthread_join(worker.thread, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
  for (const Worker& worker : workers_) wait_until_released(worker.tid, deadline);
  workers_.clear();
}

void WorkerPool::dispatch(uint64_t n, IndexBody body, bool caller_takes_part) {
  const uint64_t helpers = std::min(n, size_) - (caller_takes_part ? 1 : 0);
  // The hand-over's only allocation, made before any worker can see the region: when memory
  // runs out, nothing has been handed over and no body is ever called.
  auto region = std::make_shared<Region>(n, body, helpers);
  uint64_t to_wake = 0;
  if (helpers > 0) {
    std::lock_guard lock(shared_->mutex);
    shared_->enqueue(region);
    to_wake = std::min(helpers, shared_->sleepers);
  }
  for (uint64_t i = 0; i < to_wake; ++i) shared_->wake.notify_one();
  if (caller_takes_part) region->take_part();
  region->wait();
}

}  // namespace tarnuq

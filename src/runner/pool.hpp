#pragma once
// The worker pool of a run: a fixed number of detached threads, started together and told to
// stop together, never joined. The thread that owns the pool hands it one job and waits for it;
// inside the job, parallel_for spreads indices over the workers.

#include <cstdint>
#include <memory>
#include <type_traits>

namespace tarnuq {

// Sets up the calling thread's per-thread data for a run through prepare_thread (threads.hpp):
// the C++ library's exception state and the logger's line buffer. Every worker does it when it
// starts, and the thread that calls run_simulation before anything else. False when memory is
// too short for it.
bool prepare_run_thread() noexcept;

class WorkerPool {
 public:
  // Starts `body(arg)` on a new thread; returns 0 or an error number. Replaceable for tests.
  using ThreadStarter = int (*)(void* (*body)(void*), void* arg);
  // Sets up a new worker's per-thread data; false when it cannot. Replaceable for tests.
  using ThreadSetup = bool (*)() noexcept;

  // Starts `size` (at least 1) workers, each a detached thread with a 2 MiB stack, and returns
  // once every one has set up its per-thread data (`setup`, prepare_run_thread unless given),
  // one worker at a time, before it takes any work. When one cannot be started, or one cannot
  // set up its data (error number ENOMEM), all are told to stop and RunError "Failed to build
  // Rayon thread pool" is thrown, with the operating-system error as its cause.
  explicit WorkerPool(uint64_t size, ThreadStarter starter = nullptr, ThreadSetup setup = nullptr);
  // Tells the workers to stop; does not wait for them.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  uint64_t size() const { return size_; }

  // Runs `job()` on one worker and blocks the calling thread, which must not be a worker of this
  // pool, until it has finished; the job's exception is rethrown here. When the hand-over runs
  // out of memory, std::bad_alloc is thrown here and the job never runs.
  template <class Job>
  void run(Job&& job) {
    auto body = [&job](uint64_t) { job(); };
    dispatch(1, IndexBody(body), false);
  }

  // Runs `body(i)` once for every i in [0, n) and returns when all have finished. The calling
  // thread takes part; idle workers join in, each taking the lowest index not yet taken and
  // running it to its end. A thread looks for an error between taking an index and beginning
  // it: once the first exception has left its body and been caught, an index is skipped by a
  // thread that looks; one whose thread looked before that still runs to its end, even if it
  // begins while the exception is unwinding the body. The first exception is rethrown here once
  // no index is running. When the hand-over runs out of memory, std::bad_alloc is thrown here
  // and no index is ever begun.
  template <class Body>
  void parallel_for(uint64_t n, Body&& body) {
    if (n != 0) dispatch(n, IndexBody(body), true);
  }

  // Signals every worker and wakes the sleeping ones, then returns at once. A worker ends when
  // it has nothing left to do; the last one to end releases the pool's shared state. No job may
  // be handed over afterwards.
  void stop() noexcept;

 private:
  // A borrowed callable of one index.
  class IndexBody {
   public:
    template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, IndexBody>) explicit IndexBody(F& f)
        : object_(&f), call_([](void* o, uint64_t i) { (*static_cast<F*>(o))(i); }) {}
    void operator()(uint64_t i) const { call_(object_, i); }

   private:
    void* object_;
    void (*call_)(void*, uint64_t);
  };
  struct Region;  // one job or one parallel_for
  struct Shared;  // what the workers share; released by the last owner

  void dispatch(uint64_t n, IndexBody body, bool caller_takes_part);
  // Starts the workers and waits until each has set up its data; 0 or an error number.
  int start_workers(ThreadStarter starter);
  static void* worker_main(void* shared);

  std::shared_ptr<Shared> shared_;
  uint64_t size_ = 0;
};

}  // namespace tarnuq

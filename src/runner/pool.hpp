#pragma once
// The worker pool of a run: a fixed number of threads, started together and stopped together.
// Stopping joins every worker and waits until the kernel has let go of it, so that once the pool
// is stopped its workers hold nothing the next pool needs: no place under the user's thread
// limit, and no stack that the next pool's threads could not take over. The thread that owns the
// pool hands it one job and waits for it; inside the job, parallel_for spreads indices over the
// workers.

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace tarnuq {

// Sets up the calling thread's per-thread data for a run through prepare_thread (threads.hpp):
// the C++ library's exception state and the logger's line buffer. Every worker does it when it
// starts, and the thread that calls run_simulation before anything else. False when memory is
// too short for it.
bool prepare_run_thread() noexcept;

class WorkerPool {
 public:
  // Starts `body(arg)` on a new joinable thread and stores its handle in `*thread`; returns 0
  // or an error number (no thread then). start_joinable_thread unless replaced, as tests do.
  using ThreadStarter = int (*)(void* (*body)(void*), void* arg, pthread_t* thread);
  // Sets up a new worker's per-thread data; false when it cannot. Replaceable for tests.
  using ThreadSetup = bool (*)() noexcept;

  // Starts `size` (at least 1) workers, each a joinable thread with a 2 MiB stack, and returns
  // once every one has set up its per-thread data (`setup`, prepare_run_thread unless given),
  // one worker at a time, before it takes any work. When one cannot be started, or one cannot
  // set up its data (error number ENOMEM), the pool is stopped (all started workers have ended
  // when the constructor throws) and RunError "Failed to build Rayon thread pool" is thrown,
  // with the operating-system error as its cause.
  explicit WorkerPool(uint64_t size, ThreadStarter starter = nullptr, ThreadSetup setup = nullptr);
  // Stops the pool (see stop()).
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

  // Signals every worker and wakes the sleeping ones, then joins them: a worker ends once it has
  // nothing left to do, so a job still running (handed over by another thread) is waited for.
  // Returns when every worker has ended and the kernel has released it (wait_until_released in
  // threads.hpp, given one second for all workers together). Called by the pool's owner, never
  // by a worker of the pool; a second call does nothing more. No job may be handed over
  // afterwards. Holds nothing that the "ctrl-c" thread needs, so Ctrl-C ends the process also
  // while this waits.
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
  struct Shared;  // what the workers share
  // One started worker: its thread, the kernel's id of it (written by the worker itself when it
  // starts, read once it has been joined) and what it shares.
  struct Worker {
    Shared* shared;
    pthread_t thread{};
    pid_t tid = 0;
  };

  void dispatch(uint64_t n, IndexBody body, bool caller_takes_part);
  // Starts the workers and waits until each has set up its data; 0 or an error number.
  int start_workers(ThreadStarter starter);
  static void* worker_main(void* worker);

  std::unique_ptr<Shared> shared_;
  // The started workers, at their final addresses: room for all is reserved before the first
  // starts. Emptied once they are joined.
  std::vector<Worker> workers_;
  uint64_t size_ = 0;
};

}  // namespace tarnuq

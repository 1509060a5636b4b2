#include "runner/pool.hpp"

#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../failing_allocation.hpp"
#include "../test_files.hpp"
#include "../thread_list.hpp"
#include "run_error.hpp"
#include "threads.hpp"

namespace tarnuq {
namespace {

using namespace std::chrono_literals;
using testing::FailingAllocation;

// A barrier that gives up after a while instead of hanging the test: true when all `count`
// threads arrived in time.
class TimedBarrier {
 public:
  explicit TimedBarrier(uint64_t count) : count_(count) {}
  bool arrive_and_wait(std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    if (++arrived_ == count_) all_here_.notify_all();
    return all_here_.wait_for(lock, timeout, [&] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  const uint64_t count_;
  uint64_t arrived_ = 0;
};

// A gate that test code opens once.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Every worker runs at the same time, more workers than cores included: k indices that each
// wait for all k never finish unless k threads run them together, the driver's among them.
TEST(pool_test, all_workers_run_at_once) {
  const uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
  for (const uint64_t k : {uint64_t{1}, uint64_t{3}, 2 * cores + 1}) {
    const int baseline = testing::baseline_thread_count();
    {
      WorkerPool pool(k);
      EXPECT_EQ(k, pool.size());
      EXPECT_EQ(baseline + static_cast<int>(k), testing::count_threads());
      TimedBarrier barrier(k);
      std::atomic<uint64_t> in_time{0};
      std::mutex mutex;
      std::set<std::thread::id> runners;
      std::thread::id driver;
      pool.run([&] {
        driver = std::this_thread::get_id();
        pool.parallel_for(k, [&](uint64_t) {
          {
            std::lock_guard lock(mutex);
            runners.insert(std::this_thread::get_id());
          }
          if (barrier.arrive_and_wait()) in_time.fetch_add(1);
        });
      });
      EXPECT_EQ(k, in_time.load()) << k << " workers";
      EXPECT_EQ(k, runners.size());
      EXPECT_TRUE(runners.contains(driver)) << "the driver's thread takes part";
      EXPECT_FALSE(runners.contains(std::this_thread::get_id())) << "the caller only waits";
    }
    EXPECT_EQ(baseline, testing::count_threads()) << k << " workers, none left once destroyed";
  }
}

// Each index runs exactly once, however many workers and indices; back-to-back rounds (as
// parallel tempering makes them, one per block) see each other's work complete.
TEST(pool_test, every_index_runs_once_per_round) {
  struct Case {
    uint64_t workers, indices, rounds;
  };
  const Case cases[] = {{1, 5, 3}, {4, 1, 50}, {4, 3, 200}, {3, 1000, 5}, {8, 8, 2000}};
  for (const Case& c : cases) {
    WorkerPool pool(c.workers);
    std::vector<uint64_t> runs(c.indices, 0);  // plain: each index is one writer per round
    pool.run([&] {
      for (uint64_t round = 0; round < c.rounds; ++round) {
        pool.parallel_for(c.indices, [&](uint64_t i) { ++runs[i]; });
      }
    });
    for (uint64_t i = 0; i < c.indices; ++i) {
      ASSERT_EQ(c.rounds, runs[i]) << "index " << i << " of " << c.indices << " on " << c.workers;
    }
  }
}

// The first exception ends the parallel_for: no index is begun after it, those running finish,
// and the first one (in time) comes back to the caller.
TEST(pool_test, first_error_stops_further_indices) {
  constexpr uint64_t kWorkers = 4;
  constexpr uint64_t kIndices = 200;
  constexpr uint64_t kFailing = 10;
  WorkerPool pool(kWorkers);
  std::vector<std::atomic<int>> begun(kIndices);
  std::vector<std::atomic<int>> ended(kIndices);
  std::atomic<bool> thrown{false};
  try {
    pool.run([&] {
      pool.parallel_for(kIndices, [&](uint64_t i) {
        begun[i].store(1);
        if (i == kFailing) {
          thrown.store(true);
          throw RunError("index 10 failed");
        }
        if (i > kFailing) {
          // Begun before the failure, failing well after it: dropped.
          while (!thrown.load()) std::this_thread::yield();
          std::this_thread::sleep_for(100ms);
          ended[i].store(1);
          throw RunError("a later failure");
        }
        ended[i].store(1);
      });
    });
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ("index 10 failed", e.message());
  }
  uint64_t begun_count = 0;
  for (uint64_t i = 0; i < kIndices; ++i) {
    begun_count += static_cast<uint64_t>(begun[i].load());
    if (i != kFailing) {
      EXPECT_EQ(begun[i].load(), ended[i].load()) << "index " << i;
    }
  }
  // Each worker may have taken one index after the failing one before it saw the error.
  EXPECT_LE(begun_count, kFailing + kWorkers);
  EXPECT_EQ(1, begun[kFailing].load());
}

TEST(pool_test, job_error_reaches_the_caller) {
  WorkerPool pool(2);
  try {
    pool.run([] { throw RunError("job failed"); });
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ("job failed", e.message());
  }
  // The pool stays usable for a further job.
  int value = 0;
  pool.run([&] { value = 7; });
  EXPECT_EQ(7, value);
}

// Whichever way a pool's use ends, no worker of it is left once it is stopped: not a thread
// of the process, and not in the kernel's count of the user's threads (the thread list is
// emptied in the same step). Stopping by hand, and then by the destructor, which does nothing
// more; or by the destructor alone.
TEST(pool_test, no_worker_is_left_once_the_pool_is_stopped) {
  struct Case {
    const char* name;
    void (*job)();
    bool throws;
  };
  const Case cases[] = {
      {"job succeeds", [] {}, false},
      {"job throws", [] { throw RunError("job failed"); }, true},
      {"job runs out of memory", [] { throw std::bad_alloc(); }, true},
  };
  for (const Case& c : cases) {
    for (const bool by_hand : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (by_hand ? ", stop()" : ", destructor"));
      const int baseline = testing::baseline_thread_count();
      {
        WorkerPool pool(16);
        EXPECT_EQ(baseline + 16, testing::count_threads());
        bool threw = false;
        try {
          pool.run([&] {
            pool.parallel_for(64, [&](uint64_t i) {
              if (i == 63) c.job();
            });
          });
        } catch (const std::exception&) {
          threw = true;
        }
        EXPECT_EQ(c.throws, threw);
        if (by_hand) {
          pool.stop();
          EXPECT_EQ(baseline, testing::count_threads());
          pool.stop();
        }
      }
      EXPECT_EQ(baseline, testing::count_threads());
    }
  }
}

// Stopping wakes the idle workers and joins them all, the busy one once its job is done: a
// job handed over by another thread is waited for, not cut short.
TEST(pool_test, stop_waits_for_a_busy_worker) {
  const int baseline = testing::baseline_thread_count();
  WorkerPool pool(6);
  Gate started;
  Gate release;
  std::atomic<bool> stopped{false};
  std::atomic<bool> stopped_before_job_ended{true};
  std::thread caller([&] {
    pool.run([&] {
      started.open();
      release.wait();
      stopped_before_job_ended = stopped.load();
    });
  });
  started.wait();
  std::thread releaser([&] {
    // The five idle workers leave; the busy one, the waiting caller and this thread stay.
    EXPECT_TRUE(testing::eventually([&] { return testing::count_threads() == baseline + 3; }))
        << testing::count_threads();
    release.open();
  });
  pool.stop();
  stopped = true;
  EXPECT_FALSE(stopped_before_job_ended.load());
  releaser.join();
  caller.join();
  EXPECT_EQ(baseline, testing::count_threads());
}

// A body that counts its calls per index. The tests keep it alive until the pool's workers have
// ended, so that a call that comes after its hand-over failed is counted, not undefined.
struct CountingBody {
  explicit CountingBody(uint64_t n) : calls(n) {}
  void operator()(uint64_t i) { calls[i].fetch_add(1, std::memory_order_relaxed); }
  uint64_t total() const {
    uint64_t sum = 0;
    for (const auto& c : calls) sum += c.load();
    return sum;
  }
  std::vector<std::atomic<uint64_t>> calls;
};

// One hand-over after another with its k-th allocation failing, k = 1, 2, ... until one goes
// through: a failed hand-over throws std::bad_alloc and leaves nothing a worker can reach, so
// its body is never called, neither then nor later; the pool goes on working. Both kinds of
// hand-over: the job from outside, and parallel_for from inside the job as the driver makes it,
// with enough helpers that a queue entry per helper would need fresh memory partway.
TEST(pool_test, failed_allocation_hands_over_nothing) {
  constexpr uint64_t kWorkers = 48;
  constexpr uint64_t kMaxAttempts = 16;
  constexpr uint64_t kRoundsAfter = 20;
  for (const bool from_job : {false, true}) {
    SCOPED_TRACE(from_job ? "parallel_for inside the job" : "the job");
    const int baseline = testing::baseline_thread_count();
    const uint64_t n = from_job ? kWorkers : 1;
    std::vector<CountingBody> attempts;  // all made before anything is armed
    attempts.reserve(kMaxAttempts);
    for (uint64_t k = 0; k < kMaxAttempts; ++k) attempts.emplace_back(n);
    CountingBody after(kWorkers);
    uint64_t failed = 0;
    uint64_t through = 0;  // the attempt that went through, counted from 1
    auto pool = std::make_unique<WorkerPool>(kWorkers);
    // False when the k-th allocation of this thread failed and the hand-over threw.
    auto attempt = [&](uint64_t k) {
      CountingBody& body = attempts[k - 1];
      try {
        const FailingAllocation failing(k);
        if (from_job) {
          pool->parallel_for(n, body);
        } else {
          pool->run([&] { body(0); });
        }
        EXPECT_FALSE(failing.failed()) << "allocation " << k << " failed unnoticed";
        return true;
      } catch (const std::bad_alloc&) {
        return false;
      }
    };
    auto attempts_until_through = [&] {
      for (uint64_t k = 1; k <= kMaxAttempts && through == 0; ++k) {
        if (attempt(k)) {
          through = k;
        } else {
          ++failed;
        }
      }
    };
    if (from_job) {
      pool->run(attempts_until_through);
    } else {
      attempts_until_through();
    }
    for (uint64_t round = 0; round < kRoundsAfter; ++round) {
      pool->run([&] { pool->parallel_for(kWorkers, after); });
    }
    // Workers drain whatever is still queued before they end: a ticket left behind by a failed
    // hand-over would call its body by then.
    pool.reset();
    EXPECT_EQ(baseline, testing::count_threads());

    EXPECT_GE(failed, 1u) << "the first allocation of a hand-over failed";
    ASSERT_NE(0u, through) << "no hand-over went through";
    for (uint64_t k = 1; k < through; ++k) {
      EXPECT_EQ(0u, attempts[k - 1].total()) << "hand-over failing at allocation " << k;
    }
    for (uint64_t i = 0; i < n; ++i) {
      EXPECT_EQ(1u, attempts[through - 1].calls[i].load()) << "index " << i;
    }
    for (uint64_t i = 0; i < kWorkers; ++i) {
      EXPECT_EQ(kRoundsAfter, after.calls[i].load()) << "index " << i << " after the failures";
    }
  }
}

// An allocation that fails in a job or in one index of a parallel_for comes back to the
// caller as std::bad_alloc (which a run reports as "out of memory"); the pool goes on working.
TEST(pool_test, failed_allocation_in_a_body_reaches_the_caller) {
  // Allocates on a thread whose first allocation fails, as a body that runs out of memory.
  auto run_out_of_memory = [] {
    const FailingAllocation failing(1);
    void* block = ::operator new(64);
    ::operator delete(block);
  };
  WorkerPool pool(4);
  EXPECT_THROW(pool.run(run_out_of_memory), std::bad_alloc);
  CountingBody body(100);
  EXPECT_THROW(pool.run([&] {
    pool.parallel_for(100, [&](uint64_t i) {
      if (i == 10) run_out_of_memory();
      body(i);
    });
  }),
               std::bad_alloc);
  EXPECT_EQ(0u, body.calls[10].load());
  CountingBody again(100);
  pool.run([&] { pool.parallel_for(100, again); });
  EXPECT_EQ(100u, again.total());
}

// A thread starter for the failure tests: starts real threads until `budget` runs out, then
// reports `error`.
std::atomic<int> starter_budget{0};
std::atomic<int> starter_error{0};
std::atomic<int> starter_calls{0};
int failing_starter(void* (*body)(void*), void* arg, pthread_t* thread) {
  starter_calls.fetch_add(1);
  if (starter_budget.fetch_sub(1) <= 0) return starter_error.load();
  return start_joinable_thread(body, arg, thread);
}

TEST(pool_test, failure_to_start_a_worker_fails_the_pool_with_the_os_error) {
  struct Case {
    int started;
    int error;
    const char* cause;
  };
  const Case cases[] = {
      {0, EAGAIN, "Resource temporarily unavailable (os error 11)"},
      {5, EAGAIN, "Resource temporarily unavailable (os error 11)"},
      {2, ENOMEM, "Cannot allocate memory (os error 12)"},
  };
  for (const Case& c : cases) {
    const int baseline = testing::baseline_thread_count();
    starter_budget = c.started;
    starter_error = c.error;
    starter_calls = 0;
    try {
      WorkerPool pool(8, failing_starter);
      FAIL() << "no error";
    } catch (const RunError& e) {
      EXPECT_EQ("Failed to build Rayon thread pool", e.message());
      EXPECT_EQ(c.cause, testing::cause_of(e));
    }
    EXPECT_EQ(c.started + 1, starter_calls.load()) << "no further attempt after a failure";
    // The workers that did start have ended by the time the constructor throws.
    EXPECT_EQ(baseline, testing::count_threads()) << c.started << " started";
  }
}

// A setup for the tests: counts its calls and the threads that made them, and fails the call
// numbered `setup_fails_at` (counted from 1; 0: none fails).
std::atomic<int> setup_calls{0};
std::atomic<int> setup_fails_at{0};
std::mutex setup_mutex;
std::set<std::thread::id> set_up_threads;
bool counting_setup() noexcept {
  const int call = setup_calls.fetch_add(1) + 1;
  {
    std::lock_guard lock(setup_mutex);
    set_up_threads.insert(std::this_thread::get_id());
  }
  return call != setup_fails_at.load();
}

void reset_setup(int fails_at) {
  setup_calls = 0;
  setup_fails_at = fails_at;
  std::lock_guard lock(setup_mutex);
  set_up_threads.clear();
}

// Every worker has set up its per-thread data by the time the pool is built: once each, on its
// own thread, none on the caller's; work reaches only threads that did.
TEST(pool_test, every_worker_is_set_up_before_the_pool_is_built) {
  constexpr uint64_t kWorkers = 24;
  reset_setup(0);
  WorkerPool pool(kWorkers, nullptr, counting_setup);
  EXPECT_EQ(static_cast<int>(kWorkers), setup_calls.load());
  std::set<std::thread::id> runners;
  TimedBarrier barrier(kWorkers);
  pool.run([&] {
    pool.parallel_for(kWorkers, [&](uint64_t) {
      {
        std::lock_guard lock(setup_mutex);
        runners.insert(std::this_thread::get_id());
      }
      barrier.arrive_and_wait();
    });
  });
  std::lock_guard lock(setup_mutex);
  EXPECT_EQ(kWorkers, set_up_threads.size());
  EXPECT_FALSE(set_up_threads.contains(std::this_thread::get_id()));
  EXPECT_EQ(set_up_threads, runners);
}

// A worker that cannot set up its per-thread data (memory too short for it) fails the pool as a
// worker that cannot be started does, whichever it is; every worker was asked, and all end.
TEST(pool_test, worker_that_cannot_be_set_up_fails_the_pool) {
  constexpr int kWorkers = 8;
  for (const int failing : {1, 5, kWorkers}) {
    const int baseline = testing::baseline_thread_count();
    reset_setup(failing);
    try {
      WorkerPool pool(kWorkers, nullptr, counting_setup);
      FAIL() << "no error, setup " << failing << " failing";
    } catch (const RunError& e) {
      EXPECT_EQ("Failed to build Rayon thread pool", e.message());
      EXPECT_EQ("Cannot allocate memory (os error 12)", testing::cause_of(e));
    }
    EXPECT_EQ(kWorkers, setup_calls.load()) << "setup " << failing << " failing";
    EXPECT_EQ(baseline, testing::count_threads()) << "setup " << failing << " failing";
  }
}

// Starting a pool with its k-th allocation failing, k = 1, 2, ... until it starts: each failure
// is std::bad_alloc and leaves no worker behind.
TEST(pool_test, failed_allocation_while_starting_leaves_no_worker) {
  constexpr uint64_t kWorkers = 6;
  const int baseline = testing::baseline_thread_count();
  uint64_t failed = 0;
  bool started = false;
  for (uint64_t k = 1; k <= 64 && !started; ++k) {
    try {
      const FailingAllocation failing(k);
      const WorkerPool pool(kWorkers);
      EXPECT_FALSE(failing.failed()) << "allocation " << k << " failed unnoticed";
      started = true;
    } catch (const std::bad_alloc&) {
      ++failed;
    }
    EXPECT_EQ(baseline, testing::count_threads()) << "allocation " << k;
  }
  EXPECT_TRUE(started);
  // The shared record and the table of the workers.
  EXPECT_GE(failed, 2u);
}

}  // namespace
}  // namespace tarnuq

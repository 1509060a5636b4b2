#include "interrupt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "logging.hpp"
#include "runner/pool.hpp"
#include "thread_list.hpp"

namespace tarnuq {
namespace {

std::atomic<unsigned long> busy_counter{0};

void say(const std::string& text) { (void)!write(1, text.data(), text.size()); }

// SIGINT must end the process with status 2 even while a run's threads are busy: the workers
// of a pool and a plain thread spin forever, and the calling thread waits for the pool.
TEST(interrupt_test, sigint_ends_a_busy_process_with_status_2) {
  const auto started = std::chrono::steady_clock::now();
  const auto child = testing::run_in_child([] {
    std::thread([] {
      for (;;) busy_counter.fetch_add(1, std::memory_order_relaxed);
    }).detach();
    for (int call = 0; call < 3; ++call) install_interrupt_handler();
    // The waiting thread names itself; give it a moment.
    testing::eventually([] { return testing::count_threads("ctrl-c") >= 1; });
    say("ctrl-c threads: " + std::to_string(testing::count_threads("ctrl-c")) + "\n");
    logging_detail::write_stdout("unfinished line");  // held in the line buffer
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(getpid(), SIGINT);
      kill(getpid(), SIGINT);  // a second interrupt must not change the outcome
    }).detach();
    WorkerPool pool(4);
    pool.run([&pool] {
      pool.parallel_for(64, [](uint64_t) {
        for (;;) busy_counter.fetch_add(1, std::memory_order_relaxed);
      });
    });
    std::_Exit(0);  // unreachable unless the interrupt was lost
  });
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(child.timed_out);
  EXPECT_TRUE(child.exited_with(2)) << "status " << child.status << ": " << child.err;
  // One waiting thread for three calls; the buffered text is flushed on the way out.
  EXPECT_EQ("ctrl-c threads: 1\nunfinished line", child.out);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tarnuq

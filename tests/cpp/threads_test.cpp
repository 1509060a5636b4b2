#include "threads.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "thread_list.hpp"

namespace tarnuq {
namespace {

std::atomic<int> touches{0};
void count_touch() noexcept { touches.fetch_add(1); }

// The address space the process has mapped now, in bytes.
long long mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long long kilobytes = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kilobytes;
      break;
    }
  }
  return kilobytes * 1024;
}

// With memory too short for its reserve, prepare_thread refuses and touches nothing; once a
// little room is given back, it goes ahead and touches the caller's data. The address space is
// filled with small blocks under a limit, in a child, until the allocator has no room left.
TEST(threads_test, prepare_thread_touches_nothing_when_memory_is_short) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator does not keep within an address-space limit";
#endif
  const auto child = testing::run_in_child([] {
    constexpr std::size_t kBlock = 4096;
    constexpr std::size_t kGivenBack = 32;  // 128 KiB, the blocks last allocated
    std::vector<void*> blocks;
    blocks.reserve(1 << 16);
    const long long room = 16LL * 1024 * 1024;
    const rlimit limit{static_cast<rlim_t>(mapped_bytes() + room),
                       static_cast<rlim_t>(mapped_bytes() + room)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    while (blocks.size() < blocks.capacity()) {
      void* block = std::malloc(kBlock);
      if (block == nullptr) break;
      blocks.push_back(block);
    }
    if (blocks.size() == blocks.capacity() || blocks.size() < kGivenBack) std::_Exit(4);
    const bool short_of_memory = prepare_thread(count_touch);
    const int touches_then = touches.load();
    for (std::size_t i = 0; i < kGivenBack; ++i) {
      std::free(blocks.back());
      blocks.pop_back();
    }
    const bool with_room = prepare_thread(count_touch);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%d %d %d %d\n", short_of_memory ? 1 : 0,
                                touches_then, with_room ? 1 : 0, touches.load());
    (void)!write(1, text, static_cast<std::size_t>(n));
  });
  ASSERT_TRUE(child.exited_with(0)) << child.status << "\n" << child.err;
  // Refused without touching; then done, touching once.
  EXPECT_EQ("0 0 1 1\n", child.out);
}

// A thread that records its kernel id, then waits until `go` is set.
struct Recorded {
  std::atomic<pid_t> tid{0};
  std::atomic<bool>* go = nullptr;
};
void* record_and_wait(void* arg) {
  auto& recorded = *static_cast<Recorded*>(arg);
  recorded.tid = current_thread_id();
  while (!recorded.go->load()) sched_yield();
  return nullptr;
}

// Joined threads that ended together are waited for until the kernel has released them: then
// none is in the process's list of threads, where the kernel keeps a thread as long as it
// counts it against the user's thread limit. A thread still running is never released: the
// wait gives up at its deadline instead of hanging.
TEST(threads_test, wait_until_released_ends_with_the_thread_or_at_the_deadline) {
  using std::chrono::steady_clock;
  constexpr int kThreads = 8;
  const int baseline = testing::baseline_thread_count();
  for (int round = 0; round < 100; ++round) {
    std::atomic<bool> go{false};
    Recorded recorded[kThreads];
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
      recorded[i].go = &go;
      ASSERT_EQ(0, start_joinable_thread(record_and_wait, &recorded[i], &threads[i]));
    }
    go = true;
    for (const pthread_t thread : threads) ASSERT_EQ(0, pthread_join(thread, nullptr));
    for (const Recorded& r : recorded) {
      ASSERT_NE(0, r.tid.load());
      ASSERT_TRUE(wait_until_released(r.tid, steady_clock::now() + std::chrono::seconds(10)));
    }
    ASSERT_EQ(baseline, testing::count_threads()) << "round " << round;
  }

  std::atomic<bool> go{false};
  Recorded running;
  running.go = &go;
  pthread_t thread;
  ASSERT_EQ(0, start_joinable_thread(record_and_wait, &running, &thread));
  ASSERT_TRUE(testing::eventually([&] { return running.tid.load() != 0; }));
  EXPECT_FALSE(wait_until_released(running.tid, steady_clock::now()));
  EXPECT_FALSE(
      wait_until_released(running.tid, steady_clock::now() + std::chrono::milliseconds(20)));
  go = true;
  ASSERT_EQ(0, pthread_join(thread, nullptr));
  EXPECT_TRUE(wait_until_released(running.tid, steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(baseline, testing::count_threads());
}

}  // namespace
}  // namespace tarnuq

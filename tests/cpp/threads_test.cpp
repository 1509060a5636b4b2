#include "threads.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"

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

}  // namespace
}  // namespace tarnuq

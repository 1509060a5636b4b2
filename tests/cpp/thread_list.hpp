#pragma once
// The threads of the test process as the kernel lists them, for tests of thread lifetimes.

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tarnuq::testing {

// The number of threads of this process; with a name, only those whose name is `name`.
inline int count_threads(const char* name = nullptr) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    if (name != nullptr) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string thread_name;
      std::getline(comm, thread_name);
      if (thread_name != name) continue;
    }
    ++count;
  }
  closedir(tasks);
  return count;
}

// The thread count to come back to after a test, once it has settled: threads that earlier
// tests left to end on their own are gone, and a sanitizer's runtime, which may start a helper
// thread along with the first thread of the process, has done so.
inline int baseline_thread_count() {
  std::thread([] {}).join();
  int count = count_threads();
  for (int steady = 0, rounds = 0; steady < 5 && rounds < 500; ++rounds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = count_threads();
    steady = now == count ? steady + 1 : 0;
    count = now;
  }
  return count;
}

// Polls until `ready()` holds or `timeout` has passed; returns its last value.
template <class Ready>
bool eventually(Ready ready, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tarnuq::testing

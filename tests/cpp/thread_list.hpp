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

// The thread count to come back to after a test: a sanitizer's runtime may start a helper
// thread of its own along with the first thread of the process, so one thread is started and
// joined before counting.
inline int baseline_thread_count() {
  std::thread([] {}).join();
  return count_threads();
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

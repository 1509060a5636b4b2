#include "threads.hpp"

#include <cxxabi.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace tarnuq {
namespace {

// The memory that must be free before a thread sets up its data: many times the few hundred
// bytes it takes (two small blocks of thread-local storage, the record of a thread-local
// destructor, the allocator's cache for a new thread), and below the size from which the
// allocator maps a block of its own, so that what the check frees stays with the allocator.
constexpr std::size_t kThreadSetupReserve = 64 * 1024;

// How often wait_until_released yields before it sleeps between polls: the rest of a thread's
// exit after the join takes a few microseconds unless the thread lost its processor meanwhile.
constexpr int kYieldingPolls = 64;
constexpr timespec kPollSleep{0, 20'000};

int start_thread(void* (*body)(void*), void* arg, int detach_state, pthread_t* thread) noexcept {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error != 0) return error;
  error = pthread_attr_setstacksize(&attr, kThreadStackSize);
  if (error == 0) error = pthread_attr_setdetachstate(&attr, detach_state);
  if (error == 0) error = pthread_create(thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  return error;
}

}  // namespace

int start_detached_thread(void* (*body)(void*), void* arg) noexcept {
  pthread_t thread;
  return start_thread(body, arg, PTHREAD_CREATE_DETACHED, &thread);
}

int start_joinable_thread(void* (*body)(void*), void* arg, pthread_t* thread) noexcept {
  return start_thread(body, arg, PTHREAD_CREATE_JOINABLE, thread);
}

pid_t current_thread_id() noexcept { return gettid(); }

// The kernel clears the id that pthread_join waits on when the exiting thread lets go of its
// memory, and drops the thread from its user's count and from the process only later in the
// exit, in one step that also frees its id: tgkill finds the thread until then (ESRCH after).
bool wait_until_released(pid_t tid, std::chrono::steady_clock::time_point deadline) noexcept {
  const pid_t process = getpid();
  for (int polls = 0; tgkill(process, tid, 0) == 0; ++polls) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (polls < kYieldingPolls) {
      sched_yield();
    } else {
      nanosleep(&kPollSleep, nullptr);
    }
  }
  return true;
}

bool prepare_thread(void (*touch_own)() noexcept) noexcept {
  // Stored through volatile, so that the compiler keeps the allocation and the call below.
  void* volatile reserve = std::malloc(kThreadSetupReserve);
  if (reserve == nullptr) return false;
  std::free(reserve);
  void* volatile exception_state = abi::__cxa_get_globals();
  (void)exception_state;
  if (touch_own != nullptr) touch_own();
  return true;
}

}  // namespace tarnuq

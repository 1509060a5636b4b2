#include "threads.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <cstddef>
#include <cstdlib>

namespace tarnuq {
namespace {

// The memory that must be free before a thread sets up its data: many times the few hundred
// bytes it takes (two small blocks of thread-local storage, the record of a thread-local
// destructor, the allocator's cache for a new thread), and below the size from which the
// allocator maps a block of its own, so that what the check frees stays with the allocator.
constexpr std::size_t kThreadSetupReserve = 64 * 1024;

}  // namespace

int start_detached_thread(void* (*body)(void*), void* arg) noexcept {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error != 0) return error;
  error = pthread_attr_setstacksize(&attr, kThreadStackSize);
  if (error == 0) error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  return error;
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

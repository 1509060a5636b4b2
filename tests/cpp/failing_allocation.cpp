/*
 * Replaces global operator new: while the calling thread has a countdown armed, the call that
 * brings it to zero throws std::bad_alloc, and every other call goes to the next operator new.
 */
#include "failing_allocation.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
  using tarnuq::testing::allocation_failed;
  using tarnuq::testing::allocations_to_failure;
  if (allocations_to_failure != 0 && --allocations_to_failure == 0) {
    allocation_failed = true;
    throw std::bad_alloc();
  }
  using OperatorNew = void* (*)(std::size_t);
  // RTLD_NEXT finds the next definition of this symbol after this library, looked up once through
  // the function-local static; a failed lookup aborts.
  static const auto next = reinterpret_cast<OperatorNew>(dlsym(RTLD_NEXT, "_Znwm"));
  if (next == nullptr) std::abort();
  return next(size);
}

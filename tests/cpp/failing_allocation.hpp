#pragma once
// Allocation failure on demand: FailingAllocation(k) makes the k-th allocation through the
// global operator new that its thread makes from then on throw std::bad_alloc. Other threads,
// and this one when nothing is armed, get the operator new the program has without the test's
// replacement (the C++ library's or a sanitizer's), so that every delete stays paired with its
// allocator. The replacement lives in failing_allocation.cpp.

#include <cstdint>

namespace tarnuq::testing {

inline thread_local uint64_t allocations_to_failure = 0;  // 0: nothing armed
inline thread_local bool allocation_failed = false;

class FailingAllocation {
 public:
  explicit FailingAllocation(uint64_t k) {
    allocation_failed = false;
    allocations_to_failure = k;
  }
  ~FailingAllocation() { allocations_to_failure = 0; }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  bool failed() const { return allocation_failed; }
};

}  // namespace tarnuq::testing

/*
 * Computes physical memory as the page count times the page size, both read with sysconf.
 */
#include "physical_memory.hpp"

#include <unistd.h>

#include <limits>

namespace tarnuq {

uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  uint64_t bytes = 0;
  // A nonpositive reply, or a product overflowing 64 bits, yields UINT64_MAX instead.
  if (pages <= 0 || page_size <= 0 ||
      __builtin_mul_overflow(static_cast<uint64_t>(pages), static_cast<uint64_t>(page_size),
                             &bytes)) {
    return std::numeric_limits<uint64_t>::max();
  }
  return bytes;
}

}  // namespace tarnuq

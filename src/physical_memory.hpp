#pragma once
// The physical memory of the machine, the bound for what a run may hold at once.

#include <cstdint>

namespace tarnuq {

// Physical memory of the machine in bytes; UINT64_MAX when the system does not tell.
uint64_t physical_memory_bytes();

}  // namespace tarnuq

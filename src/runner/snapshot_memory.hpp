#pragma once
// The memory the snapshot arrays of a run hold at their peak, checked against the machine
// before the first sweep so that a run that cannot keep its snapshots fails at once.

#include <cstdint>

#include "config/config.hpp"
#include "physical_memory.hpp"

namespace tarnuq {

// Snapshots one temperature keeps until its archive is written: equilibration snapshots after
// sweeps j = 0, I, 2I, ... and measurement snapshots after k = 0, I', 2I', ..., each phase
// counted from its own first sweep (an interval of 0 takes none).
uint64_t independent_snapshot_count(const Simulation& simulation, const Snapshots& snapshots);

// Snapshots one temperature of parallel tempering keeps: one at every block end (multiples of
// pt_interval, and the last sweep) that is a multiple of the interval of its phase. Counted in
// closed form, so that 1e18 block ends cost nothing.
uint64_t tempering_snapshot_count(const Simulation& simulation, const Snapshots& snapshots);

// Bytes of the snapshot arrays alive at the peak of a run whose pool has `pool_size` workers:
// every temperature's snapshots with parallel tempering (all are kept until the end), those of
// min(pool_size, temperatures) temperatures in independent mode. Each snapshot counts its
// elements and its record. 0 without a `snapshots` table; saturates at UINT64_MAX.
uint64_t snapshot_peak_bytes(const Config& config, uint64_t pool_size);

// Throws RunError when the snapshot arrays of the run need more than `physical_bytes`.
void require_snapshot_memory(const Config& config, uint64_t pool_size,
                             uint64_t physical_bytes = physical_memory_bytes());

}  // namespace tarnuq

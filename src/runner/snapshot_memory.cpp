#include "runner/snapshot_memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>

#include "lattice/grid.hpp"
#include "run_error.hpp"
#include "text.hpp"

namespace tarnuq {
namespace {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

// Multiples of `step` in [1, n].
uint64_t multiples_up_to(uint64_t n, uint64_t step) { return n / step; }

// The least common multiple; a saturated value stands for one beyond every sweep count.
uint64_t lcm_saturated(uint64_t a, uint64_t b) { return saturating_mul(a / std::gcd(a, b), b); }

// "{} bytes ({:.1} GiB)"; a saturated figure is only a lower bound and says so.
std::string byte_figure(uint64_t bytes) {
  const std::string gib = text::fixed(static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0), 1);
  return fmt::format("{}{} bytes ({} GiB)", bytes == kSaturated ? "at least " : "", bytes, gib);
}

}  // namespace

uint64_t independent_snapshot_count(const Simulation& simulation, const Snapshots& snapshots) {
  // After sweeps 0, I, 2I, ... of a phase of n sweeps: ceil(n / I) snapshots.
  auto phase = [](uint64_t sweeps, uint64_t interval) -> uint64_t {
    if (interval == 0 || sweeps == 0) return 0;
    return (sweeps - 1) / interval + 1;
  };
  return phase(simulation.equilibration_steps, snapshots.equilibration_interval) +
         phase(simulation.measurement_steps, snapshots.measurement_interval);
}

uint64_t tempering_snapshot_count(const Simulation& simulation, const Snapshots& snapshots) {
  const uint64_t block = simulation.pt_interval;
  const uint64_t E = simulation.equilibration_steps;
  const uint64_t total = E + simulation.measurement_steps;
  if (block == 0 || total == 0) return 0;
  const uint64_t I = snapshots.equilibration_interval;
  const uint64_t J = snapshots.measurement_interval;
  // Block ends are the multiples of the block length below `total`, then `total` itself. One at
  // or before E belongs to equilibration and is taken when it is a multiple of I; a later one to
  // measurement and is taken when it is a multiple of J. A multiple of the block length and of
  // an interval is a multiple of their least common multiple.
  const uint64_t inner_last = total - 1;  // the last block end before `total` lies at or below
  const uint64_t equil_last = std::min(E, inner_last);
  uint64_t count = 0;
  if (I != 0) {
    count += multiples_up_to(equil_last, lcm_saturated(block, I));
    if (total <= E && total % I == 0) ++count;
  }
  if (J != 0) {
    const uint64_t L = lcm_saturated(block, J);
    count += multiples_up_to(inner_last, L) - multiples_up_to(equil_last, L);
    if (total > E && total % J == 0) ++count;
  }
  return count;
}

uint64_t snapshot_peak_bytes(const Config& config, uint64_t pool_size) {
  if (!config.snapshots) return 0;
  const Simulation& simulation = config.simulation;
  const Grid& grid = config.grid;
  uint64_t per_snapshot = 3 * sizeof(double);
  per_snapshot = saturating_mul(per_snapshot, grid.sublattices);
  for (const uint64_t axis : grid.dimensions) per_snapshot = saturating_mul(per_snapshot, axis);
  if (per_snapshot != kSaturated) per_snapshot += sizeof(SnapshotArray);

  const uint64_t temperatures = simulation.temperatures.size();
  uint64_t count = 0;
  uint64_t alive = 0;  // temperatures whose snapshots exist at the same time
  if (simulation.pt_interval > 0) {
    count = tempering_snapshot_count(simulation, *config.snapshots);
    alive = temperatures;
  } else {
    count = independent_snapshot_count(simulation, *config.snapshots);
    alive = std::min(pool_size, temperatures);
  }
  if (count == 0 || alive == 0) return 0;
  return saturating_mul(saturating_mul(per_snapshot, count), alive);
}

void require_snapshot_memory(const Config& config, uint64_t pool_size, uint64_t physical_bytes) {
  const uint64_t needed = snapshot_peak_bytes(config, pool_size);
  if (needed <= physical_bytes) return;
  throw RunError(
      fmt::format("Snapshots need {} of memory, more than the {} of physical memory "
                  "of this machine",
                  byte_figure(needed), byte_figure(physical_bytes)));
}

}  // namespace tarnuq

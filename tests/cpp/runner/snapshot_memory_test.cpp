#include "runner/snapshot_memory.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "lattice/grid.hpp"
#include "run_error.hpp"

namespace tarnuq {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kRecord = sizeof(SnapshotArray);

Simulation sweeps(uint64_t equilibration, uint64_t measurement, uint64_t pt_interval = 0) {
  Simulation s;
  s.equilibration_steps = equilibration;
  s.measurement_steps = measurement;
  s.pt_interval = pt_interval;
  return s;
}

Snapshots every(uint64_t equilibration, uint64_t measurement) {
  Snapshots s;
  s.equilibration_interval = equilibration;
  s.measurement_interval = measurement;
  return s;
}

TEST(snapshot_memory_test, independent_counts) {
  const struct {
    uint64_t E, M, I, J, expected;
  } cases[] = {
      {12, 10, 5, 3, 3 + 4},  // after equilibration sweeps 0, 5, 10; measurement 0, 3, 6, 9
      {0, 10, 5, 1, 10},      // no equilibration: no equilibration snapshot
      {12, 10, 0, 0, 0},      // an interval of 0 takes none
      {12, 10, 0, 10, 1},
      {5, 5, 100, 100, 2},  // an interval beyond the phase: its first sweep only
      {1'000'000'000'000'000'000, 1'000'000'000'000'000'000, 1, 1, 2'000'000'000'000'000'000},
      {kMax - 1, 1, 1, 1, kMax},
      {kMax - 1, 1, kMax, kMax, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, independent_snapshot_count(sweeps(c.E, c.M), every(c.I, c.J)))
        << c.E << " " << c.M << " " << c.I << " " << c.J;
  }
}

// The block loop of parallel tempering, run sweep block by sweep block: the reference for the
// closed form.
uint64_t tempering_count_by_walking(uint64_t E, uint64_t M, uint64_t P, uint64_t I, uint64_t J) {
  const uint64_t total = E + M;
  uint64_t count = 0;
  for (uint64_t done = 0; done < total;) {
    const uint64_t end = std::min(done + P, total);
    const uint64_t interval = end <= E ? I : J;
    if (interval != 0 && end % interval == 0) ++count;
    done = end;
  }
  return count;
}

TEST(snapshot_memory_test, tempering_counts_match_the_block_loop) {
  for (uint64_t E = 0; E <= 13; ++E) {
    for (uint64_t M = 0; M <= 13; ++M) {
      for (uint64_t P = 1; P <= 14; ++P) {
        for (uint64_t I = 0; I <= 7; ++I) {
          for (uint64_t J = 0; J <= 7; ++J) {
            const uint64_t expected = tempering_count_by_walking(E, M, P, I, J);
            const uint64_t got = tempering_snapshot_count(sweeps(E, M, P), every(I, J));
            ASSERT_EQ(expected, got)
                << "E=" << E << " M=" << M << " P=" << P << " I=" << I << " J=" << J;
          }
        }
      }
    }
  }
}

TEST(snapshot_memory_test, tempering_counts) {
  const uint64_t big = 1'000'000'000'000'000'000;
  const struct {
    const char* name;
    uint64_t E, M, P, I, J, expected;
  } cases[] = {
      // Block ends 6 and 12 in equilibration, 15, 18 and 21 after it.
      {"equilibration_and_measurement", 12, 9, 3, 6, 3, 2 + 3},
      // Block ends every 10; only 70 and 140 are multiples of 7, and 200 is not.
      {"interval_not_a_multiple_of_the_block", 0, 200, 10, 0, 7, 2},
      // Ends 10, 20, 25: the short last block ends on a multiple of 5 too.
      {"short_last_block", 0, 25, 10, 0, 5, 3},
      // The block ending at 20 holds the last equilibration sweep 15: it counts as measurement.
      {"straddling_block_is_measurement", 15, 10, 10, 10, 20, 1 + 1},
      {"one_block", 5, 5, 100, 1, 1, 1},
      {"both_zero", 5, 5, 1, 0, 0, 0},
      {"every_sweep_of_a_huge_run", big, big, 1, 1, 1, 2 * big},
      // Multiples of 6 up to 1e18, of 15 above it, and the last sweep 2e18 (a multiple of 5).
      {"huge_run_sparse_snapshots", big, big, 3, 2, 5, 233'333'333'333'333'334},
      // The least common multiple of block and interval, 2^80 + 2^40, needs more than 64 bits
      // (wrapped around it would be 2^40): no block end is a multiple of the interval.
      {"lcm_beyond_64_bits", kMax - 2, 1, uint64_t{1} << 40, (uint64_t{1} << 40) + 1,
       (uint64_t{1} << 40) + 1, 0},
      {"last_sweep_is_the_largest_count", kMax - 1, 1, kMax - 1, 0, kMax, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, tempering_snapshot_count(sweeps(c.E, c.M, c.P), every(c.I, c.J)))
        << c.name;
  }
}

Config run(uint64_t sublattices, std::array<uint64_t, 3> dimensions, uint64_t temperatures,
           Simulation simulation, std::optional<Snapshots> snapshots) {
  Config c;
  c.grid.sublattices = sublattices;
  c.grid.dimensions = dimensions;
  c.simulation = simulation;
  c.simulation.temperatures.assign(temperatures, 1.0);
  c.snapshots = snapshots;
  return c;
}

TEST(snapshot_memory_test, peak_bytes) {
  const uint64_t per = 2 * 4 * 4 * 1 * 24 + kRecord;  // 32 sites of 3 doubles, and the record
  const uint64_t big = 1'000'000'000'000'000'000;
  const struct {
    const char* name;
    Config config;
    uint64_t pool_size;
    uint64_t expected;
  } cases[] = {
      {"no_snapshots_table", run(2, {4, 4, 1}, 5, sweeps(12, 10), std::nullopt), 2, 0},
      {"intervals_zero", run(2, {4, 4, 1}, 5, sweeps(12, 10), every(0, 0)), 2, 0},
      // Independent: as many temperatures at once as the pool runs, or as there are.
      {"independent_pool_smaller", run(2, {4, 4, 1}, 5, sweeps(12, 10), every(5, 3)), 2,
       2 * 7 * per},
      {"independent_pool_larger", run(2, {4, 4, 1}, 3, sweeps(12, 10), every(5, 3)), 8,
       3 * 7 * per},
      // Tempering keeps every temperature's snapshots to the end, whatever the pool.
      {"tempering", run(2, {4, 4, 1}, 3, sweeps(12, 9, 3), every(6, 3)), 1, 3 * 5 * per},
      {"tempering_snapshot_every_block",
       run(1, {100, 100, 1}, 2, sweeps(0, 1'000'000, 1), every(0, 1)), 1,
       2 * 1'000'000 * (240'000 + kRecord)},
      // Figures beyond 64 bits saturate instead of wrapping around to small numbers.
      {"huge_count_saturates", run(1, {100, 100, 1}, 4, sweeps(big, big, 1), every(1, 1)), 1, kMax},
      {"huge_lattice_saturates",
       run(1, {uint64_t{1} << 32, uint64_t{1} << 32, 1}, 1, sweeps(0, 1), every(0, 1)), 1, kMax},
      {"saturated_lattice_without_snapshots",
       run(1, {uint64_t{1} << 32, uint64_t{1} << 32, 1}, 1, sweeps(0, 1), every(0, 0)), 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, snapshot_peak_bytes(c.config, c.pool_size)) << c.name;
  }
}

std::string refusal(const Config& config, uint64_t pool_size, uint64_t physical) {
  try {
    require_snapshot_memory(config, pool_size, physical);
  } catch (const RunError& e) {
    return e.what();
  }
  return "<fits>";
}

TEST(snapshot_memory_test, refusal_names_both_figures) {
  // 100x100x1 Heisenberg, a snapshot after each of 1000000 measurement sweeps.
  const Config large = run(1, {100, 100, 1}, 1, sweeps(0, 1'000'000), every(0, 1));
  const uint64_t needed = 1'000'000 * (240'000 + kRecord);
  const uint64_t gib32 = uint64_t{32} << 30;
  EXPECT_EQ(fmt::format("Snapshots need {} bytes (223.6 GiB) of memory, more than the "
                        "34359738368 bytes (32.0 GiB) of physical memory of this machine",
                        needed),
            refusal(large, 4, gib32));
  EXPECT_EQ("<fits>", refusal(large, 4, needed));  // exactly enough passes
  EXPECT_NE("<fits>", refusal(large, 4, needed - 1));

  const Config huge =
      run(1, {100, 100, 1}, 4, sweeps(1'000'000'000'000'000'000, 1, 1), every(1, 1));
  EXPECT_EQ(
      "Snapshots need at least 18446744073709551615 bytes (17179869184.0 GiB) of memory, more "
      "than the 34359738368 bytes (32.0 GiB) of physical memory of this machine",
      refusal(huge, 1, gib32));

  const Config none = run(1, {100, 100, 1}, 1, sweeps(0, 1'000'000), std::nullopt);
  EXPECT_EQ("<fits>", refusal(none, 4, 0));
}

}  // namespace
}  // namespace tarnuq

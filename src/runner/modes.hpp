#pragma once
// The two run modes of the driver and what they share. Internal to the runner.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "lattice/grid.hpp"
#include "monte_carlo/replica.hpp"
#include "monte_carlo/stats.hpp"
#include "output/snapshots.hpp"
#include "runner/driver.hpp"

namespace tarnuq {

inline constexpr const char* kRunnerTarget = "tarnuq::runner";

// The swap test of neighbouring temperature positions (i, i+1): dE = E_a - E_b of their
// replicas, betas of positions i and i+1, u uniform in [0, 1) (always drawn). Accepts with
// probability min(1, exp((beta_a - beta_b) dE)); an infinite beta (T = 0) decides by the sign of
// dE alone, and a NaN product rejects.
bool accept_exchange(double dE, double beta_a, double beta_b, double u);

// One block of parallel tempering: the sweeps (done, end], then an exchange phase unless it is
// the last block; the phase tests the pairs from position `first_pair` (0 or 1) on.
struct TemperingBlock {
  uint64_t end = 0;
  bool exchange = false;
  uint64_t first_pair = 0;
};
TemperingBlock next_tempering_block(uint64_t done, uint64_t total, uint64_t interval);

// Writes the archive of one temperature to `path` (its directory must exist) and logs the
// outcome; a failed archive is logged and dropped.
void save_archive(const std::string& path, const Snapshots& snapshots,
                  const std::vector<SnapshotArray>& equil, const std::vector<SnapshotArray>& steps);

// Before the first sweep, in the order the end of the run meets them: creates the snapshot
// directory (when snapshots are taken; the folders made go to `made`), then checks that every
// archive path and the results table could be opened, without touching them. Throws the RunError
// the end of the run would meet; for an archive "Failed to save snapshots to file {} because {}",
// the text the end would log, with the OS error as its cause.
void prepare_output_targets(const Config& config, std::span<const std::string> archive_paths,
                            MadeDirectories* made);

// Independent mode: one temperature from its first sweep to its result. `archive_paths` holds
// one archive path per temperature when the run takes snapshots (snapshot_paths).
template <class S>
TemperatureResult run_temperature(uint64_t t, uint64_t n, const Config& config,
                                  const ProgressSettings& settings, BarPool& bars,
                                  std::span<const std::string> archive_paths, Lattice<S> lattice,
                                  Replica replica, StatsAccumulator<S> accumulator);

// Parallel-tempering mode over all replicas, each block spread over `pool`; results in
// temperature-list order.
template <class S>
std::vector<TemperatureResult> run_parallel_tempering(
    std::vector<Lattice<S>>& lattices, std::vector<Replica>& replicas,
    std::vector<StatsAccumulator<S>>& accumulators, const Config& config,
    const ProgressSettings& settings, std::span<const std::string> archive_paths,
    progress::ProgressBar& sweeps_bar, WorkerPool& pool);

}  // namespace tarnuq

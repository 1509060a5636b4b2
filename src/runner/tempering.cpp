// Parallel tempering: all replicas sweep in blocks in parallel; between blocks neighbouring
// temperatures try to exchange their replicas.

#include <cmath>
#include <numeric>
#include <utility>

#include "calculators/energy.hpp"
#include "logging.hpp"
#include "output/snapshots.hpp"
#include "runner/modes.hpp"
#include "spin/spin.hpp"
#include "text.hpp"

namespace tarnuq {
// Exchange acceptance with probability min(1, exp(dE * (beta_a - beta_b))): e.g. dE = 2, beta_a =
// 1, beta_b = 0.5 gives log(u) <= 1, which every u in [0, 1) passes. An infinite beta is tested by
// sign instead, keeping inf times 0 out of the product.
bool accept_exchange(double dE, double beta_a, double beta_b, double u) {
  if (std::isinf(beta_a)) return dE > 0.0 && std::isfinite(beta_b);
  if (std::isinf(beta_b)) return dE < 0.0;
  return std::log(u) <= dE * (beta_a - beta_b);
}

// Precondition done < total and interval > 0. Comparing interval with total - done avoids
// overflowing done + interval. With interval 10, the block ending at 10 is block 1 and tests pairs
// (1,2), (3,4), ...; the one ending at 20 tests (0,1), (2,3), ...
TemperingBlock next_tempering_block(uint64_t done, uint64_t total, uint64_t interval) {
  TemperingBlock block;
  block.end = interval >= total - done ? total : done + interval;
  block.exchange = block.end < total;
  block.first_pair = (block.end / interval) % 2;  // block number, counted from 1
  return block;
}

template <class S>
std::vector<TemperatureResult> run_parallel_tempering(
    std::vector<Lattice<S>>& lattices, std::vector<Replica>& replicas,
    std::vector<StatsAccumulator<S>>& accumulators, const Config& config,
    const ProgressSettings& settings, std::span<const std::string> archive_paths,
    progress::ProgressBar& sweeps_bar, WorkerPool& pool) {
  const Simulation& simulation = config.simulation;
  const uint64_t n = lattices.size();
  const uint64_t E = simulation.equilibration_steps;
  const uint64_t interval = simulation.pt_interval;
  const uint64_t stats_interval = config.output.stats_interval;
  const uint64_t total = settings.total_sweeps;
  const Snapshots* snapshots = config.snapshots ? &*config.snapshots : nullptr;

  // Maps temperature position to the replica now holding it; starts as the identity and changes
  // only in swap_replicas.
  std::vector<uint64_t> replica_of(n);
  std::iota(replica_of.begin(), replica_of.end(), 0);
  std::vector<std::vector<SnapshotArray>> equil(n);
  std::vector<std::vector<SnapshotArray>> steps(n);

  // The energies of the tested replicas, computed by their own workers at the end of the block
  // that precedes an exchange phase (their lattices do not change before the phase ends).
  std::vector<double> energy(n, 0.0);
  std::vector<uint64_t> position_of(n);  // inverse of replica_of

  auto swap_replicas = [&](uint64_t first_pair) {
    // A fresh generator for each exchange phase, seeded from the operating system.
    McgRng rng = McgRng::seed_from_thread_rng();
    for (uint64_t i = first_pair; i + 1 < n; i += 2) {
      const uint64_t a = replica_of[i];
      const uint64_t b = replica_of[i + 1];
      const double dE = energy[a] - energy[b];
      const double u = rng.next_f64();
      if (accept_exchange(dE, replicas[a].beta, replicas[b].beta, u)) {
        std::swap(replicas[a].beta, replicas[b].beta);
        // Accumulators move with the betas, so accumulators[replica_of[t]] always collects
        // statistics for temperature t.
        std::swap(accumulators[a], accumulators[b]);
        std::swap(replica_of[i], replica_of[i + 1]);
      }
    }
  };

  uint64_t done = 0;
  while (done < total) {
    const TemperingBlock block = next_tempering_block(done, total, interval);
    const uint64_t block_end = block.end;
    const uint64_t block_len = block_end - done;
    // Position t is tested after this block when it lies in a pair (i, i+1), i = first_pair,
    // first_pair + 2, ..., i + 1 < n.
    auto tested = [&](uint64_t t) {
      // With first_pair 1 and n = 4, positions 1 and 2 are tested, while 0 and 3 lie in no full
      // pair and skip the energy computation.
      if (!block.exchange || t < block.first_pair) return false;
      const uint64_t i = t - (t - block.first_pair) % 2;
      return i + 1 < n;
    };
    // Rebuilt each block because the previous exchange may have changed replica_of.
    for (uint64_t t = 0; t < n; ++t) position_of[replica_of[t]] = t;
    // Each worker touches only its own replica's lattice, accumulator and energy slot.
    pool.parallel_for(n, [&](uint64_t r) {
      Lattice<S>& lattice = lattices[r];
      Replica& replica = replicas[r];
      StatsAccumulator<S>& accumulator = accumulators[r];
      for (uint64_t j = 0; j < block_len; ++j) {
        const uint64_t g = done + j;  // global sweep index, equilibration included
        monte_carlo_step(replica, lattice);
        // Measurement counts sweeps globally: with E = 100 and stats_interval 10, sweeps 100, 110,
        // ... are accumulated.
        if (g >= E && g % stats_interval == 0) accumulate(accumulator, lattice);
      }
      if (tested(position_of[r])) energy[r] = total_energy(lattice);
    });

    // Runs after parallel_for returns, so every tested energy is in place.
    if (block.exchange) swap_replicas(block.first_pair);

    if (snapshots) {
      // Follows the same phase rule as tempering_snapshot_count, so the memory check matches what
      // is kept.
      const bool equilibrating = block_end <= E;
      const uint64_t every =
          equilibrating ? snapshots->equilibration_interval : snapshots->measurement_interval;
      if (every != 0 && block_end % every == 0) {
        for (uint64_t t = 0; t < n; ++t)
          (equilibrating ? equil : steps)[t].push_back(spins_to_array(lattices[replica_of[t]]));
      }
    }

    done = block_end;
    sweeps_bar.set_position(done);
    if (progress_line_due(settings, done)) {
      logging::info(kRunnerTarget, "Progress: parallel_tempering sweep={}/{}, {}%", done, total,
                    text::fixed(static_cast<double>(done) * 100.0 / static_cast<double>(total), 1));
    }
  }
  sweeps_bar.finish_with_message("done");

  // Each temperature's arrays are released right after its archive is saved, lowering the peak
  // while the others are written.
  if (snapshots) {
    create_snapshot_directory(snapshots->save_directory);
    for (uint64_t t = 0; t < n; ++t) {
      save_archive(archive_paths[t], *snapshots, equil[t], steps[t]);
      equil[t] = {};
      steps[t] = {};
    }
  }

  std::vector<TemperatureResult> results;
  results.reserve(n);
  // Results come out in temperature order, whichever replica ended at each position.
  for (uint64_t t = 0; t < n; ++t) results.push_back(finalize(accumulators[replica_of[t]]));
  return results;
}

// Explicit instantiations for the three spin types run_simulation dispatches on.
#define TARNUQ_INSTANTIATE(S)                                                             \
  template std::vector<TemperatureResult> run_parallel_tempering<S>(                      \
      std::vector<Lattice<S>>&, std::vector<Replica>&, std::vector<StatsAccumulator<S>>&, \
      const Config&, const ProgressSettings&, std::span<const std::string>,               \
      progress::ProgressBar&, WorkerPool&);
TARNUQ_INSTANTIATE(IsingSpin)
TARNUQ_INSTANTIATE(XYSpin)
TARNUQ_INSTANTIATE(HeisenbergSpin)
#undef TARNUQ_INSTANTIATE

}  // namespace tarnuq

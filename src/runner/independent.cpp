// Independent mode: one temperature on one worker, from the first sweep to its result.

#include "calculators/energy.hpp"
#include "logging.hpp"
#include "output/snapshots.hpp"
#include "runner/modes.hpp"
#include "spin/spin.hpp"
#include "text.hpp"

namespace tarnuq {

// Runs temperature t of n on the calling thread and owns its lattice, replica and accumulator by
// value. run_model has already made the snapshot directory and checked archive_paths[t] before any
// sweep.
template <class S>
TemperatureResult run_temperature(uint64_t t, uint64_t n, const Config& config,
                                  const ProgressSettings& settings, BarPool& bars,
                                  std::span<const std::string> archive_paths, Lattice<S> lattice,
                                  Replica replica, StatsAccumulator<S> accumulator) {
  const Simulation& simulation = config.simulation;
  const double T = simulation.temperatures[t];
  const uint64_t E = simulation.equilibration_steps;
  const uint64_t M = simulation.measurement_steps;
  const uint64_t total = settings.total_sweeps;
  const uint64_t stats_interval = config.output.stats_interval;
  const Snapshots* snapshots = config.snapshots ? &*config.snapshots : nullptr;
  const uint64_t equil_interval = snapshots ? snapshots->equilibration_interval : 0;
  const uint64_t steps_interval = snapshots ? snapshots->measurement_interval : 0;

  bars.temperatures_bar->inc(1);
  // Worker bars are shared round robin through one atomic counter: with 2 bars, the third
  // temperature begun takes bar 0 again, so reset clears what the earlier temperature left there.
  const uint64_t bar_index = bars.next_bar.fetch_add(1) % bars.worker_bars.size();
  progress::ProgressBar& bar = *bars.worker_bars[bar_index];
  const std::string label = "T=" + text::fixed(T, 4);
  bar.reset();
  bar.set_message(label);

  auto log_progress = [&](const char* phase, uint64_t s) {
    logging::info(kRunnerTarget, "Progress: temperature={}/{}, T={}, phase={}, sweep={}/{}, {}%",
                  t + 1, n, text::fixed(T, 4), phase, s, total,
                  text::fixed(static_cast<double>(s) * 100.0 / static_cast<double>(total), 1));
  };

  // Snapshots are held in memory until the last sweep and only then written.
  std::vector<SnapshotArray> equil;
  std::vector<SnapshotArray> steps;
  for (uint64_t j = 0; j < E; ++j) {
    monte_carlo_step(replica, lattice);
    const uint64_t s = j + 1;
    bar.set_position(s);
    if (progress_line_due(settings, s)) log_progress("equilibration", s);
    // Snapshots are taken at j = 0, interval, 2·interval and so on: with E = 10 and an interval of
    // 4, they follow sweeps 1, 5 and 9.
    if (equil_interval != 0 && j % equil_interval == 0) equil.push_back(spins_to_array(lattice));
  }
  bar.set_position(E);
  for (uint64_t k = 0; k < M; ++k) {
    monte_carlo_step(replica, lattice);
    // Measurements are taken at k = 0, stats_interval and so on: with M = 100 and an interval of
    // 10, the accumulator sees 10 lattices.
    if (k % stats_interval == 0) accumulate(accumulator, lattice);
    const uint64_t s = E + k + 1;
    bar.set_position(s);
    if (progress_line_due(settings, s)) log_progress("measurement", s);
    if (steps_interval != 0 && k % steps_interval == 0) steps.push_back(spins_to_array(lattice));
  }

  if (snapshots) {
    create_snapshot_directory(snapshots->save_directory);
    // A failed archive is logged inside save_archive and does not stop this temperature from
    // returning its result.
    save_archive(archive_paths[t], *snapshots, equil, steps);
  }
  // Frees the snapshot arrays as soon as they are saved, before the statistics are finalized.
  equil = {};
  steps = {};

  bar.set_position(total);
  bar.finish_with_message(label + " \u2713");
  return finalize(accumulator);
}

// The three spin types, matching run_model's instantiations, whose run_independent calls this
// function.
#define TARNUQ_INSTANTIATE(S)                                               \
  template TemperatureResult run_temperature<S>(                            \
      uint64_t, uint64_t, const Config&, const ProgressSettings&, BarPool&, \
      std::span<const std::string>, Lattice<S>, Replica, StatsAccumulator<S>);
TARNUQ_INSTANTIATE(IsingSpin)
TARNUQ_INSTANTIATE(XYSpin)
TARNUQ_INSTANTIATE(HeisenbergSpin)
#undef TARNUQ_INSTANTIATE

}  // namespace tarnuq

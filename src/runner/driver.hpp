#pragma once
// The per-model driver: one replica per temperature, then independent temperatures or
// parallel tempering over the run's worker pool.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "monte_carlo/stats.hpp"
#include "output/progress.hpp"
#include "runner/pool.hpp"

namespace tarnuq {

// How progress is reported; computed once per run.
struct ProgressSettings {
  uint64_t total_sweeps = 0;  // equilibration + measurement
  uint64_t log_interval = 0;  // 0: no progress lines
  bool bars_visible = false;
};

ProgressSettings make_progress_settings(const Simulation& simulation, const Output& output);

// True when a progress line is due after `done` completed sweeps.
inline bool progress_line_due(const ProgressSettings& settings, uint64_t done) {
  return settings.log_interval != 0 &&
         (done == settings.total_sweeps || done % settings.log_interval == 0);
}

// The bars of independent mode, shared by all temperatures of a run.
struct BarPool {
  std::shared_ptr<progress::ProgressBar> temperatures_bar;
  std::vector<std::shared_ptr<progress::ProgressBar>> worker_bars;
  std::atomic<uint64_t> next_bar{0};
};

// Runs every temperature of a validated, completed configuration with spins of type S, on a
// worker of `pool` and spreading its work over the others. Results come in temperature-list
// order. Throws RunError.
template <class S>
std::vector<TemperatureResult> run_model(const Config& config, const ObservableSelection& selection,
                                         WorkerPool& pool);

}  // namespace tarnuq

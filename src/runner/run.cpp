#include "runner/run.hpp"

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>

#include "config/loader.hpp"
#include "config/validate.hpp"
#include "logging.hpp"
#include "run_error.hpp"
#include "runner/couplings.hpp"
#include "runner/driver.hpp"
#include "runner/modes.hpp"
#include "runner/results.hpp"
#include "runner/summary.hpp"
#include "spin/spin.hpp"

namespace tarnuq {
namespace {

// The largest pool a run builds; more threads than this are refused by the thread pool.
constexpr uint64_t kMaxThreads = 65535;

ObservableSelection selection_of(const Output& output) {
  ObservableSelection s;
  s.group_count = output.group.size();
  s.energy = output.energy;
  s.heat_capacity = output.heat_capacity;
  s.magnetization = output.magnetization;
  s.susceptibility = output.susceptibility;
  s.magnetization_abs = output.magnetization_abs;
  s.susceptibility_abs = output.susceptibility_abs;
  s.group_magnetization = output.group_magnetization;
  s.group_susceptibility = output.group_susceptibility;
  s.group_magnetization_abs = output.group_magnetization_abs;
  s.group_susceptibility_abs = output.group_susceptibility_abs;
  return s;
}

}  // namespace

void run_simulation(std::string_view content) {
  Config config = load_config(content);
  validate_config(config);
  resolve_couplings(config);
  normalize_anisotropy(config);
  logging::info(kRunnerTarget, "{}", parameter_summary(config));

  // One arena per run: the calling thread joins it and waits there until the driver is done.
  // oneTBB never runs more threads than its parallelism limit (by default the cores the process
  // may use) and prints a warning on standard error when an arena asks for more, so the arena
  // asks for no more than that; the driver still keeps one worker bar per configured thread.
  const uint64_t pool_size = std::min(config.simulation.num_threads, kMaxThreads);
  const uint64_t arena_size = std::min<uint64_t>(
      pool_size, tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
  std::optional<tbb::task_arena> arena;
  try {
    arena.emplace(static_cast<int>(std::max<uint64_t>(arena_size, 1)));
    arena->initialize();
  } catch (...) {
    throw_wrapped("Failed to build Rayon thread pool");
  }

  const ObservableSelection selection = selection_of(config.output);
  std::vector<TemperatureResult> results;
  arena->execute([&] {
    switch (config.simulation.model) {
      case Model::Ising:
        results = run_model<IsingSpin>(config, selection, pool_size);
        break;
      case Model::Xy:
        results = run_model<XYSpin>(config, selection, pool_size);
        break;
      case Model::Heisenberg:
        results = run_model<HeisenbergSpin>(config, selection, pool_size);
        break;
    }
  });

  write_results(config.output.savefile, selection, results);
  logging::info(kRunnerTarget, "Simulation completed. Results saved to file: {}",
                config.output.savefile);
}

}  // namespace tarnuq

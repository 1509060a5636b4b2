#include "runner/run.hpp"

#include <algorithm>

#include "config/loader.hpp"
#include "config/validate.hpp"
#include "logging.hpp"
#include "output/results.hpp"
#include "output/summary.hpp"
#include "run_error.hpp"
#include "runner/couplings.hpp"
#include "runner/driver.hpp"
#include "runner/modes.hpp"
#include "runner/pool.hpp"
#include "spin/spin.hpp"

namespace tarnuq {
namespace {

// The largest pool a run builds; a larger num_threads gets this many workers.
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

  // A pool of its own for every run, as many workers as configured even beyond the cores.
  // The calling thread hands it the driver and waits; the pool is stopped on every way out, and
  // stopping returns once its workers have ended, so that none is left when the call returns.
  WorkerPool pool(std::min(config.simulation.num_threads, kMaxThreads));
  const ObservableSelection selection = selection_of(config.output);
  std::vector<TemperatureResult> results;
  pool.run([&] {
    switch (config.simulation.model) {
      case Model::Ising:
        results = run_model<IsingSpin>(config, selection, pool);
        break;
      case Model::Xy:
        results = run_model<XYSpin>(config, selection, pool);
        break;
      case Model::Heisenberg:
        results = run_model<HeisenbergSpin>(config, selection, pool);
        break;
    }
  });
  pool.stop();

  write_results(config.output.savefile, selection, results);
  logging::info(kRunnerTarget, "Simulation completed. Results saved to file: {}",
                config.output.savefile);
}

}  // namespace tarnuq

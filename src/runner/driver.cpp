#include "runner/driver.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <span>

#include "calculators/energy.hpp"
#include "logging.hpp"
#include "output/output_file.hpp"
#include "output/snapshots.hpp"
#include "run_error.hpp"
#include "runner/modes.hpp"
#include "runner/snapshot_memory.hpp"
#include "spin/spin.hpp"

namespace tarnuq {
namespace {

constexpr const char* kSweepsTemplate =
    "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {pos}/{len} sweeps ({eta})";
constexpr const char* kTemperaturesTemplate =
    "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {pos}/{len} temperatures";
constexpr const char* kWorkerTemplate =
    "  {msg} [{elapsed_precise}/{eta}] [{bar:20.cyan/dim}] {pos}/{len}";

std::shared_ptr<progress::ProgressBar> make_bar(uint64_t length, bool visible,
                                                const char* bar_template, const char* chars) {
  auto bar = std::make_shared<progress::ProgressBar>(length);
  if (!visible) bar->set_hidden();
  bar->set_style(bar_template, chars);
  return bar;
}

// Independent temperatures: every worker takes the next temperature in list order until none is
// left or a temperature has failed; a temperature that has begun always runs to its end.
template <class S>
std::vector<TemperatureResult> run_independent(std::vector<Lattice<S>>& lattices,
                                               std::vector<Replica>& replicas,
                                               std::vector<StatsAccumulator<S>>& accumulators,
                                               const Config& config,
                                               const ProgressSettings& settings,
                                               std::span<const std::string> archive_paths,
                                               WorkerPool& pool) {
  const uint64_t n = lattices.size();
  const uint64_t pool_size = pool.size();
  progress::MultiProgress container;
  BarPool bars;
  bars.temperatures_bar = make_bar(n, settings.bars_visible, kTemperaturesTemplate, "#>-");
  container.add(bars.temperatures_bar);
  bars.worker_bars.reserve(pool_size);
  for (uint64_t i = 0; i < pool_size; ++i) {
    auto bar = make_bar(settings.total_sweeps, settings.bars_visible, kWorkerTemplate, "█░");
    container.insert(i + 1, bar);
    bars.worker_bars.push_back(std::move(bar));
  }

  // The pool hands out temperatures in list order and stops handing them out after the first
  // error, which it rethrows once the temperatures begun have ended.
  std::vector<std::optional<TemperatureResult>> results(n);
  pool.parallel_for(n, [&](uint64_t t) {
    results[t] =
        run_temperature<S>(t, n, config, settings, bars, archive_paths, std::move(lattices[t]),
                           std::move(replicas[t]), std::move(accumulators[t]));
  });

  std::vector<TemperatureResult> out;
  out.reserve(n);
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

}  // namespace

ProgressSettings make_progress_settings(const Simulation& simulation, const Output& output) {
  ProgressSettings settings;
  settings.total_sweeps = simulation.equilibration_steps + simulation.measurement_steps;
  settings.bars_visible = output.progress_bar && isatty(2) == 1;
  if (output.progress_log_interval != 0) {
    settings.log_interval = output.progress_log_interval;
  } else if (settings.bars_visible) {
    settings.log_interval = 0;
  } else {
    settings.log_interval = std::max<uint64_t>(settings.total_sweeps / 20, 1);
  }
  return settings;
}

namespace {

// The text of an archive that cannot be written, in the log line of the run's end and in the
// error of the check before its first sweep.
std::string archive_failure(const std::string& path, const std::string& reason) {
  return fmt::format("Failed to save snapshots to file {} because {}", path, reason);
}

// The folders a run has made for its snapshots, taken away again when the run fails before its
// first sweep: a refused call leaves nothing behind.
class MadeUntilFirstSweep {
 public:
  MadeUntilFirstSweep() = default;
  MadeUntilFirstSweep(const MadeUntilFirstSweep&) = delete;
  MadeUntilFirstSweep& operator=(const MadeUntilFirstSweep&) = delete;
  ~MadeUntilFirstSweep() { made_.remove(); }

  MadeDirectories* record() { return &made_; }
  // The sweeps begin: the folders stay.
  void keep() noexcept { made_.paths.clear(); }

 private:
  MadeDirectories made_;
};

}  // namespace

void save_archive(const std::string& path, const Snapshots& snapshots,
                  const std::vector<SnapshotArray>& equil,
                  const std::vector<SnapshotArray>& steps) {
  try {
    write_snapshots(path, equil, steps, snapshots.compression_level);
    logging::info(kRunnerTarget, "Saved snapshots to file {} successfully", path);
  } catch (const std::exception& e) {
    logging::info(kRunnerTarget, "{}", archive_failure(path, error_text(e)));
  }
}

void prepare_output_targets(const Config& config, std::span<const std::string> archive_paths,
                            MadeDirectories* made) {
  if (config.snapshots) create_snapshot_directory(config.snapshots->save_directory, made);
  for (const std::string& path : archive_paths) {
    try {
      check_open_for_writing(path);
    } catch (const RunError& e) {
      throw_wrapped(archive_failure(path, e.message()));
    }
  }
  check_open_for_writing(config.output.savefile);
}

template <class S>
std::vector<TemperatureResult> run_model(const Config& config, const ObservableSelection& selection,
                                         WorkerPool& pool) {
  require_snapshot_memory(config, pool.size());
  const Simulation& simulation = config.simulation;
  const Grid& grid = config.grid;
  const uint64_t n = simulation.temperatures.size();
  const double kB = simulation.boltzmann_constant;

  // Sites per sublattice and the size every output group stands for.
  const double cells = static_cast<double>(grid.dimensions[0]) *
                       static_cast<double>(grid.dimensions[1]) *
                       static_cast<double>(grid.dimensions[2]);
  const double n_sites = static_cast<double>(grid.sublattices) * cells;
  std::vector<double> group_sizes;
  group_sizes.reserve(config.output.group.size());
  for (const auto& group : config.output.group)
    group_sizes.push_back(static_cast<double>(group.size()) *
                          (n_sites / static_cast<double>(grid.sublattices)));
  const HamiltonianTerms terms{!config.couplings.empty(), !config.ion_anisotropy.empty()};

  std::vector<Lattice<S>> lattices;
  std::vector<Replica> replicas;
  std::vector<StatsAccumulator<S>> accumulators;
  lattices.reserve(n);
  replicas.reserve(n);
  accumulators.reserve(n);
  for (const double T : simulation.temperatures) {
    const double beta = T == 0.0 ? std::numeric_limits<double>::infinity() : 1.0 / (kB * T);
    McgRng rng = McgRng::seed_from_thread_rng();
    lattices.push_back(build_lattice<S>(config, rng.state()));
    accumulators.push_back(make_accumulator<S>(selection, group_sizes, n_sites, kB, T));
    replicas.push_back(Replica{simulation.algorithm, rng, beta, terms, {}});
  }

  // What the run writes at its end is tried now, in the order the end meets it, so that an
  // unusable target fails the run before its first sweep instead of after its last.
  const std::vector<std::string> archive_paths =
      config.snapshots ? snapshot_paths(config.snapshots->save_directory, simulation.temperatures)
                       : std::vector<std::string>{};
  MadeUntilFirstSweep made;
  prepare_output_targets(config, archive_paths, made.record());

  if (simulation.pt_interval > 0) {
    logging::info(kRunnerTarget, "PT enabled, swap every {} sweeps", simulation.pt_interval);
  } else {
    logging::info(kRunnerTarget, "Non-PT mode, independent temperatures");
  }
  const ProgressSettings settings = make_progress_settings(simulation, config.output);
  made.keep();

  if (simulation.pt_interval > 0) {
    auto sweeps_bar =
        make_bar(settings.total_sweeps, settings.bars_visible, kSweepsTemplate, "#>-");
    return run_parallel_tempering<S>(lattices, replicas, accumulators, config, settings,
                                     archive_paths, *sweeps_bar, pool);
  }
  return run_independent<S>(lattices, replicas, accumulators, config, settings, archive_paths,
                            pool);
}

#define TARNUQ_INSTANTIATE(S)                                                                     \
  template std::vector<TemperatureResult> run_model<S>(const Config&, const ObservableSelection&, \
                                                       WorkerPool&);
TARNUQ_INSTANTIATE(IsingSpin)
TARNUQ_INSTANTIATE(XYSpin)
TARNUQ_INSTANTIATE(HeisenbergSpin)
#undef TARNUQ_INSTANTIATE

}  // namespace tarnuq

#pragma once
// Observable accumulation of one temperature and its finalisation into a results row.

#include <cstdint>
#include <optional>
#include <vector>

#include "lattice/grid.hpp"

namespace tarnuq {

// The observables a run reports: the ten switches of `output` and the number of groups.
struct ObservableSelection {
  uint64_t group_count = 0;
  bool energy = false;
  bool heat_capacity = false;
  bool magnetization = false;
  bool susceptibility = false;
  bool magnetization_abs = false;
  bool susceptibility_abs = false;
  bool group_magnetization = false;
  bool group_susceptibility = false;
  bool group_magnetization_abs = false;
  bool group_susceptibility_abs = false;
};

// One row of the results table; a field is present exactly when its switch is on.
struct TemperatureResult {
  std::optional<double> energy;
  std::optional<double> heat_capacity;
  std::optional<double> magnetization;
  std::optional<double> susceptibility;
  std::optional<double> magnetization_abs;
  std::optional<double> susceptibility_abs;
  std::optional<std::vector<double>> group_magnetization;
  std::optional<std::vector<double>> group_susceptibility;
  std::optional<std::vector<double>> group_magnetization_abs;
  std::optional<std::vector<double>> group_susceptibility_abs;
  double T = 0.0;
};

template <class S>
class StatsAccumulator;  // defined by the kernel code

// A zeroed accumulator. group_sizes[g] is N_g; n_sites is N.
template <class S>
StatsAccumulator<S> make_accumulator(const ObservableSelection& selection,
                                     std::vector<double> group_sizes, double n_sites, double kB,
                                     double T);

template <class S>
void accumulate(StatsAccumulator<S>& acc, const Lattice<S>& lattice);

template <class S>
TemperatureResult finalize(const StatsAccumulator<S>& acc);

}  // namespace tarnuq

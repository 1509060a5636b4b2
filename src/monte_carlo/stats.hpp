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

// Running sums of one temperature. V-shaped sums (spin type S used as a plain vector) start at
// S{} = 0. Plain values: movable, copyable and swappable as a whole.
template <class S>
struct StatsAccumulator {
  std::vector<S> sum_Mg;          // per group: sum of M_g
  std::vector<double> sum_Mg2;    // per group: sum of dot(M_g, M_g)
  std::vector<double> sum_absMg;  // per group: sum of norm(M_g)
  std::vector<double> N_g;        // per group: number of sites it stands for
  ObservableSelection selection;
  double sum_E = 0.0;  // eV
  double sum_E2 = 0.0;
  S sum_M{};
  double sum_M2 = 0.0;
  double sum_absM = 0.0;
  uint64_t samples = 0;
  double N = 0.0;   // site count
  double kB = 0.0;  // eV/K
  double T = 0.0;   // K
};

// A zeroed accumulator. group_sizes[g] is N_g; n_sites is N.
template <class S>
StatsAccumulator<S> make_accumulator(const ObservableSelection& selection,
                                     std::vector<double> group_sizes, double n_sites, double kB,
                                     double T);

template <class S>
void accumulate(StatsAccumulator<S>& acc, const Lattice<S>& lattice);

template <class S>
TemperatureResult finalize(const StatsAccumulator<S>& acc);

extern template StatsAccumulator<IsingSpin> make_accumulator<IsingSpin>(const ObservableSelection&,
                                                                        std::vector<double>, double,
                                                                        double, double);
extern template StatsAccumulator<XYSpin> make_accumulator<XYSpin>(const ObservableSelection&,
                                                                  std::vector<double>, double,
                                                                  double, double);
extern template StatsAccumulator<HeisenbergSpin> make_accumulator<HeisenbergSpin>(
    const ObservableSelection&, std::vector<double>, double, double, double);
extern template void accumulate<IsingSpin>(StatsAccumulator<IsingSpin>&, const Lattice<IsingSpin>&);
extern template void accumulate<XYSpin>(StatsAccumulator<XYSpin>&, const Lattice<XYSpin>&);
extern template void accumulate<HeisenbergSpin>(StatsAccumulator<HeisenbergSpin>&,
                                                const Lattice<HeisenbergSpin>&);
extern template TemperatureResult finalize<IsingSpin>(const StatsAccumulator<IsingSpin>&);
extern template TemperatureResult finalize<XYSpin>(const StatsAccumulator<XYSpin>&);
extern template TemperatureResult finalize<HeisenbergSpin>(const StatsAccumulator<HeisenbergSpin>&);

}  // namespace tarnuq

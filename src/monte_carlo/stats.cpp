/*
 * Measures observables for one temperature in three stages: make_accumulator builds zeroed sums,
 * accumulate adds one sample of the lattice after each step, and finalize turns the sums into
 * per-site means and fluctuations. The ObservableSelection copied into the accumulator decides
 * which sums are updated and which result fields are filled. Magnetisations are summed as raw spin
 * vectors and divided by the site count only in finalize.
 */
#include "monte_carlo/stats.hpp"

#include <algorithm>
#include <utility>

#include "calculators/energy.hpp"

namespace tarnuq {

template <class S>
StatsAccumulator<S> make_accumulator(const ObservableSelection& selection,
                                     std::vector<double> group_sizes, double n_sites, double kB,
                                     double T) {
  StatsAccumulator<S> acc;
  const size_t groups = selection.group_count;
  acc.sum_Mg.assign(groups, S{});
  acc.sum_Mg2.assign(groups, 0.0);
  acc.sum_absMg.assign(groups, 0.0);
  acc.N_g = std::move(group_sizes);
  // The sizes are padded with zeros or truncated so that N_g has exactly one entry per selected
  // group.
  acc.N_g.resize(groups, 0.0);
  acc.selection = selection;
  acc.N = n_sites;
  acc.kB = kB;
  acc.T = T;
  return acc;
}

template <class S>
void accumulate(StatsAccumulator<S>& acc, const Lattice<S>& lattice) {
  const ObservableSelection& sel = acc.selection;
  // Heat capacity needs sum_E as well as sum_E2, because its variance subtracts the squared mean
  // energy.
  if (sel.energy || sel.heat_capacity) {
    const double e = total_energy(lattice);
    acc.sum_E += e;
    if (sel.heat_capacity) acc.sum_E2 += e * e;
  }
  // sum_M2 is shared by both susceptibilities, so it is updated when either one is on.
  if (sel.magnetization || sel.susceptibility || sel.magnetization_abs || sel.susceptibility_abs) {
    S m{};
    for (const S& s : lattice.spins) m = m + s;
    if (sel.magnetization || sel.susceptibility) acc.sum_M = acc.sum_M + m;
    if (sel.magnetization_abs || sel.susceptibility_abs) acc.sum_absM += norm(m);
    if (sel.susceptibility || sel.susceptibility_abs) acc.sum_M2 += dot(m, m);
  }
  if (sel.group_magnetization || sel.group_susceptibility || sel.group_magnetization_abs ||
      sel.group_susceptibility_abs) {
    // Only groups present in both the accumulator and the lattice are summed; any others keep
    // their zero sums.
    const size_t groups = std::min(acc.sum_Mg.size(), lattice.groups.size());
    const S* spins = lattice.spins.data();
    for (size_t g = 0; g < groups; ++g) {
      S m{};
      for (const uint64_t i : lattice.groups[g]) m = m + spins[i];
      if (sel.group_magnetization || sel.group_susceptibility) acc.sum_Mg[g] = acc.sum_Mg[g] + m;
      if (sel.group_susceptibility || sel.group_susceptibility_abs) acc.sum_Mg2[g] += dot(m, m);
      if (sel.group_magnetization_abs || sel.group_susceptibility_abs) {
        acc.sum_absMg[g] += norm(m);
      }
    }
  }
  acc.samples += 1;
}

template <class S>
TemperatureResult finalize(const StatsAccumulator<S>& acc) {
  const ObservableSelection& sel = acc.selection;
  // The number of accumulate calls since make_accumulator.
  const double n = static_cast<double>(acc.samples);
  const double kB = acc.kB, T = acc.T, N = acc.N;
  TemperatureResult r;
  r.T = T;
  if (sel.energy) r.energy = (acc.sum_E / n) / N;
  if (sel.heat_capacity) {
    const double mean = acc.sum_E / n;
    // C = (<E^2> - <E>^2) / (kB T^2) / N. For example, samples of -2 and -4 eV give mean -3, <E^2>
    // = 10 and a variance of 1.
    r.heat_capacity = ((acc.sum_E2 / n - mean * mean) / (T * (kB * T))) / N;
  }
  // This is computed even when no magnetisation is selected; the result is used only under the
  // switches below.
  const S m = acc.sum_M / n;
  if (sel.magnetization) r.magnetization = norm(m) / N;
  if (sel.susceptibility) r.susceptibility = ((acc.sum_M2 / n - dot(m, m)) / (kB * T)) / N;
  const double abs_mean = acc.sum_absM / n;
  if (sel.magnetization_abs) r.magnetization_abs = abs_mean / N;
  if (sel.susceptibility_abs) {
    // <|M|>^2 is subtracted instead of |<M>|^2. With Ising samples M = +2 and -2, <M> = 0 and
    // <|M|> = 2, so susceptibility is 4 / (kB T) / N while susceptibility_abs is 0.
    r.susceptibility_abs = ((acc.sum_M2 / n - abs_mean * abs_mean) / (kB * T)) / N;
  }

  const size_t groups = acc.sum_Mg.size();
  // Builds one value per entry of sum_Mg by calling value(g) for each group index.
  auto per_group = [&](auto value) {
    std::vector<double> out(groups);
    for (size_t g = 0; g < groups; ++g) out[g] = value(g);
    return out;
  };
  if (sel.group_magnetization) {
    r.group_magnetization =
        per_group([&](size_t g) { return norm(acc.sum_Mg[g] / n) / acc.N_g[g]; });
  }
  if (sel.group_susceptibility) {
    r.group_susceptibility = per_group([&](size_t g) {
      const S mg = acc.sum_Mg[g] / n;
      return ((acc.sum_Mg2[g] / n - dot(mg, mg)) / (kB * T)) / acc.N_g[g];
    });
  }
  if (sel.group_magnetization_abs) {
    r.group_magnetization_abs =
        per_group([&](size_t g) { return (acc.sum_absMg[g] / n) / acc.N_g[g]; });
  }
  if (sel.group_susceptibility_abs) {
    r.group_susceptibility_abs = per_group([&](size_t g) {
      const double a = acc.sum_absMg[g] / n;
      return ((acc.sum_Mg2[g] / n - a * a) / (kB * T)) / acc.N_g[g];
    });
  }
  return r;
}

template StatsAccumulator<IsingSpin> make_accumulator<IsingSpin>(const ObservableSelection&,
                                                                 std::vector<double>, double,
                                                                 double, double);
template StatsAccumulator<XYSpin> make_accumulator<XYSpin>(const ObservableSelection&,
                                                           std::vector<double>, double, double,
                                                           double);
template StatsAccumulator<HeisenbergSpin> make_accumulator<HeisenbergSpin>(
    const ObservableSelection&, std::vector<double>, double, double, double);
template void accumulate<IsingSpin>(StatsAccumulator<IsingSpin>&, const Lattice<IsingSpin>&);
template void accumulate<XYSpin>(StatsAccumulator<XYSpin>&, const Lattice<XYSpin>&);
template void accumulate<HeisenbergSpin>(StatsAccumulator<HeisenbergSpin>&,
                                         const Lattice<HeisenbergSpin>&);
template TemperatureResult finalize<IsingSpin>(const StatsAccumulator<IsingSpin>&);
template TemperatureResult finalize<XYSpin>(const StatsAccumulator<XYSpin>&);
template TemperatureResult finalize<HeisenbergSpin>(const StatsAccumulator<HeisenbergSpin>&);

}  // namespace tarnuq

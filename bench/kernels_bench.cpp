// Kernel timings on a simple cubic 32^3 lattice: six nearest neighbours, J = 1, kB = 1,
// periodic, spins in index order. Counters: ns per Metropolis trial, per spin added to a
// Wolff cluster, per site of total_energy and accumulate.

#include <benchmark/benchmark.h>

#include <cmath>

#include "calculators/energy.hpp"
#include "lattice/grid.hpp"
#include "monte_carlo/replica.hpp"
#include "monte_carlo/stats.hpp"
#include "monte_carlo/wolff.hpp"

namespace tarnuq {
namespace {

// With 32 cells per side the lattice has n = 32^3 = 32768 sites, so each Metropolis step below
// adds 32768 to the trial count.
constexpr uint64_t kSide = 32;
// These steps run before timing starts, so the timed loop does not begin from the uniform initial
// state.
constexpr int kWarmupSweeps = 50;
// The 128-bit seed joins two 64-bit halves, the first shifted into the upper 64 bits; the lattice
// build uses it as is and the replica uses it XORed with a constant.
const u128 kSeed = (static_cast<u128>(0x9E3779B97F4A7C15ULL) << 64) | 0xD1B54A32D192ED03ULL;

template <class S>
Lattice<S> cubic_lattice() {
  Config config;
  config.grid.dimensions = {kSide, kSide, kSide};
  config.grid.sublattices = 1;
  config.grid.spin_magnitudes = {1.0};
  config.grid.periodic_boundary = {true, true, true};
  // Ising spins start along z and XY and Heisenberg spins along x, so every spin type starts from
  // a uniform state.
  config.simulation.initial_state = kIsIsing<S> ? InitialState::Z : InitialState::X;
  for (int axis = 0; axis < 3; ++axis) {
    // Each Coupling is one directed bond, so both signs are pushed on every axis: 3 axes times 2
    // signs gives the six neighbours, all from sublattice 0 to sublattice 0.
    for (const int64_t step : {1, -1}) {
      Coupling c;
      c.offset[axis] = step;
      c.strength = 1.0;
      config.couplings.push_back(c);
    }
  }
  return build_lattice<S>(config, kSeed);
}

Replica make_replica(Algorithm algorithm, double temperature, const HamiltonianTerms& terms) {
  // beta is 1/temperature with kB = 1, e.g. T = 2.2557 gives beta of about 0.4433; the trailing {}
  // default-initialises the last member.
  return Replica{algorithm, McgRng(kSeed ^ 0x5555), 1.0 / temperature, terms, {}};
}

// Seconds per item: an inverted rate (printed with an SI prefix, e.g. 11.5n).
benchmark::Counter per_item(double items) {
  // kIsRate divides the total by elapsed seconds and kInvert flips that, e.g. 32768 trials in 0.5
  // ms give 15.3 ns per trial.
  return benchmark::Counter(items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class S>
void BM_Metropolis(benchmark::State& state, double temperature) {
  Lattice<S> lattice = cubic_lattice<S>();
  Replica replica = make_replica(Algorithm::Metropolis, temperature, lattice.terms);
  for (int k = 0; k < kWarmupSweeps; ++k) monte_carlo_step(replica, lattice);
  double trials = 0;
  for (auto _ : state) {
    monte_carlo_step(replica, lattice);
    // One step is counted as n trials, one per site.
    trials += static_cast<double>(lattice.n);
  }
  // Keeps the spin array live, so the optimiser cannot drop the steps as unused work.
  benchmark::DoNotOptimize(lattice.spins.data());
  state.counters["ns_per_trial"] = per_item(trials);
}

template <class S>
void BM_Wolff(benchmark::State& state, double temperature) {
  Lattice<S> lattice = cubic_lattice<S>();
  Replica replica = make_replica(Algorithm::Wolff, temperature, lattice.terms);
  // 200 cluster updates run before timing, because a Wolff update moves a variable number of spins
  // rather than a full sweep.
  for (int k = 0; k < 200; ++k) wolff_update(replica, lattice);
  double added = 0;
  // The value wolff_update returns is summed as the number of spins moved, so the counter is time
  // per cluster spin, not per update.
  for (auto _ : state) added += static_cast<double>(wolff_update(replica, lattice));
  state.counters["ns_per_cluster_spin"] = per_item(added);
}

template <class S>
void BM_TotalEnergy(benchmark::State& state) {
  Lattice<S> lattice = cubic_lattice<S>();
  Replica replica = make_replica(Algorithm::Metropolis, 1.0, lattice.terms);
  // Five Metropolis steps at T = 1 move the spins off the uniform start before the energy is
  // timed.
  for (int k = 0; k < 5; ++k) monte_carlo_step(replica, lattice);
  double sites = 0;
  for (auto _ : state) {
    // Marks the result as used, so the call cannot be removed.
    benchmark::DoNotOptimize(total_energy(lattice));
    sites += static_cast<double>(lattice.n);
  }
  state.counters["ns_per_site"] = per_item(sites);
}

template <class S>
void BM_Accumulate(benchmark::State& state) {
  Lattice<S> lattice = cubic_lattice<S>();
  Replica replica = make_replica(Algorithm::Metropolis, 1.0, lattice.terms);
  for (int k = 0; k < 5; ++k) monte_carlo_step(replica, lattice);
  const ObservableSelection all{0, true, true, true, true, true, true, false, false, false, false};
  auto acc = make_accumulator<S>(all, {}, static_cast<double>(lattice.n), 1.0, 1.0);
  double sites = 0;
  for (auto _ : state) {
    accumulate(acc, lattice);
    sites += static_cast<double>(lattice.n);
  }
  // Keeps the accumulated sum live, so the accumulate calls are not removed as dead code.
  benchmark::DoNotOptimize(acc.sum_E);
  state.counters["ns_per_site"] = per_item(sites);
}

// Names read by bench/compare.sh.
const bool kRegistered = [] {
  // The lambda runs during static initialisation, and each extra argument, here the temperature,
  // is passed to the benchmark function on every run.
  benchmark::RegisterBenchmark("metropolis/ising/T2.2557", BM_Metropolis<IsingSpin>, 2.2557);
  benchmark::RegisterBenchmark("metropolis/ising/T4.5115", BM_Metropolis<IsingSpin>, 4.5115);
  benchmark::RegisterBenchmark("metropolis/xy/T0.722", BM_Metropolis<XYSpin>, 0.722);
  benchmark::RegisterBenchmark("metropolis/xy/T1.443", BM_Metropolis<XYSpin>, 1.443);
  benchmark::RegisterBenchmark("metropolis/heis/T0.722", BM_Metropolis<HeisenbergSpin>, 0.722);
  benchmark::RegisterBenchmark("metropolis/heis/T1.443", BM_Metropolis<HeisenbergSpin>, 1.443);
  benchmark::RegisterBenchmark("wolff/ising/T4.5115", BM_Wolff<IsingSpin>, 4.5115);
  benchmark::RegisterBenchmark("wolff/heis/T1.443", BM_Wolff<HeisenbergSpin>, 1.443);
  benchmark::RegisterBenchmark("total_energy/ising", BM_TotalEnergy<IsingSpin>);
  benchmark::RegisterBenchmark("total_energy/heis", BM_TotalEnergy<HeisenbergSpin>);
  benchmark::RegisterBenchmark("accumulate/ising", BM_Accumulate<IsingSpin>);
  benchmark::RegisterBenchmark("accumulate/heis", BM_Accumulate<HeisenbergSpin>);
  // The value is never read; it exists only so that the lambda runs.
  return true;
}();

}  // namespace
}  // namespace tarnuq

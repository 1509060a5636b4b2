#pragma once
// Small lattices, generator states and statistics shared by the kernel tests.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "calculators/energy.hpp"
#include "config/config.hpp"
#include "lattice/grid.hpp"
#include "spin/rng.hpp"
#include "spin/spin.hpp"

namespace tarnuq::testing {

inline Coupling bond(uint64_t from, uint64_t to, std::array<int64_t, 3> offset, double j) {
  return Coupling{from, to, offset, j};
}

// A validated-looking configuration: every sublattice of magnitude `m` unless given.
inline Config grid_config(std::array<uint64_t, 3> dims, uint64_t sublattices,
                          std::array<bool, 3> periodic, std::vector<Coupling> couplings,
                          InitialState initial = InitialState::Random, double m = 1.0) {
  Config config;
  config.grid.dimensions = dims;
  config.grid.sublattices = sublattices;
  config.grid.spin_magnitudes.assign(sublattices, m);
  config.grid.periodic_boundary = periodic;
  config.simulation.initial_state = initial;
  config.couplings = std::move(couplings);
  return config;
}

// A ring of n sites along x with both directed bonds of strength j.
inline Config ring_config(uint64_t n, double j, InitialState initial = InitialState::Random) {
  return grid_config({n, 1, 1}, 1, {true, false, false},
                     {bond(0, 0, {1, 0, 0}, j), bond(0, 0, {-1, 0, 0}, j)}, initial);
}

// Gives every site a random spin of its magnitude.
template <class S>
void randomize(Lattice<S>& lattice, McgRng& rng) {
  for (uint64_t i = 0; i < lattice.n; ++i) lattice.spins[i] = S::random(rng, lattice.magnitudes[i]);
}

// The state whose next step lands on `next`: state * M = next (mod 2^128).
inline u128 state_before(u128 next) {
  u128 inverse = McgRng::kMultiplier;  // Newton: each step doubles the correct low bits
  for (int k = 0; k < 7; ++k) inverse *= 2 - McgRng::kMultiplier * inverse;
  return next * inverse;
}

// A generator whose next output is hi ^ lo rotated by hi >> 58; lo must be odd.
inline McgRng rng_about_to_output(uint64_t hi, uint64_t lo) {
  return McgRng(state_before((static_cast<u128>(hi) << 64) | lo));
}

// The Boltzmann average of the total energy of a small Ising lattice, by enumerating all
// 2^n sign patterns (n <= 20).
inline double exact_mean_energy(Lattice<IsingSpin>& lattice, double beta) {
  std::vector<double> energies;
  double e_min = INFINITY;
  for (uint64_t pattern = 0; pattern < (1ULL << lattice.n); ++pattern) {
    for (uint64_t i = 0; i < lattice.n; ++i) {
      lattice.spins[i].s = (pattern >> i & 1) ? -lattice.magnitudes[i] : lattice.magnitudes[i];
    }
    energies.push_back(total_energy(lattice));
    e_min = std::min(e_min, energies.back());
  }
  double z = 0.0, sum = 0.0;
  for (const double e : energies) {
    const double w = std::exp(-beta * (e - e_min));
    z += w;
    sum += w * e;
  }
  return sum / z;
}

struct MeanError {
  double mean;
  double error;  // standard error from batch means
};

// Mean and its standard error from `batches` consecutive batches (correlated samples).
inline MeanError batch_mean(const std::vector<double>& x, int batches = 25) {
  const size_t per = x.size() / static_cast<size_t>(batches);
  std::vector<double> means;
  double total = 0.0;
  for (int b = 0; b < batches; ++b) {
    double sum = 0.0;
    for (size_t k = 0; k < per; ++k) sum += x[static_cast<size_t>(b) * per + k];
    means.push_back(sum / static_cast<double>(per));
    total += means.back();
  }
  const double mean = total / batches;
  double var = 0.0;
  for (const double m : means) var += (m - mean) * (m - mean);
  return {mean, std::sqrt(var / (batches - 1) / batches)};
}

// Batch mean of the total energy after each of `steps` calls of `step()` on `lattice`.
template <class S, class Step>
MeanError mean_energy(const Lattice<S>& lattice, int steps, Step step) {
  std::vector<double> energies;
  energies.reserve(static_cast<size_t>(steps));
  for (int k = 0; k < steps; ++k) {
    step();
    energies.push_back(total_energy(lattice));
  }
  return batch_mean(energies);
}

}  // namespace tarnuq::testing

#pragma once
// A replica's lattice: spins, per-site constants and directed exchange bonds in flat arrays.
// (Interface fixed; the kernel work completes the definitions.)

#include <array>
#include <cstdint>
#include <vector>

#include "config/config.hpp"
#include "spin/rng.hpp"

namespace tarnuq {

// Which energy terms exist in a run.
struct HamiltonianTerms {
  bool exchange = false;    // at least one coupling
  bool anisotropy = false;  // at least one anisotropy entry
};

// One snapshot: 64-bit floats with axes (sublattice, x, y, z, component), row-major.
struct SnapshotArray {
  std::array<uint64_t, 5> shape{};
  std::vector<double> data;
};

// site index = sub*nx*ny*nz + (x*ny + y)*nz + z
inline uint64_t site_index(uint64_t sub, uint64_t x, uint64_t y, uint64_t z, uint64_t nx,
                           uint64_t ny, uint64_t nz) {
  return sub * nx * ny * nz + (x * ny + y) * nz + z;
}

template <class S>
class Lattice;  // defined by the kernel code; move-only

// Builds the lattice of a validated, completed configuration; the initial spins are drawn
// from a McgRng seeded with `seed`. Throws RunError.
template <class S>
Lattice<S> build_lattice(const Config& config, u128 seed);

template <class S>
SnapshotArray spins_to_array(const Lattice<S>& lattice);

}  // namespace tarnuq

#pragma once
// A replica's lattice: spins, per-site constants and directed exchange bonds in flat arrays.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "config/config.hpp"
#include "spin/rng.hpp"
#include "spin/spin.hpp"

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

// Single-ion anisotropy of one site: K in eV and the unit axis.
struct SiteAnisotropy {
  double strength = 0.0;
  Vec3 axis{0.0, 0.0, 1.0};
};

// One directed bond as the energies see it: the neighbour's current spin and J.
template <class S>
struct ExchangeRef {
  const S& spin;
  double strength;
};

// The bonds of one site as (neighbour spin, J) pairs, read through the lattice's spins.
template <class S>
class ExchangeRefs {
 public:
  ExchangeRefs(const S* spins, std::span<const uint32_t> targets, std::span<const double> j)
      : spins_(spins), targets_(targets), j_(j) {}
  size_t size() const { return targets_.size(); }
  ExchangeRef<S> operator[](size_t k) const { return {spins_[targets_[k]], j_[k]}; }

 private:
  const S* spins_;
  std::span<const uint32_t> targets_;
  std::span<const double> j_;
};

// A view of one site's record. The three exchange lists are parallel.
template <class S>
struct Site {
  double magnitude;
  SiteAnisotropy anisotropy;
  std::span<const uint32_t> exchange_neighbors;
  std::span<const double> exchanges;
  ExchangeRefs<S> exchange_ptr;
};

// One replica's lattice. Bonds are stored once for all sites as CSR arrays: the bonds of site
// i are entries bond_offsets[i] .. bond_offsets[i+1] of bond_targets / bond_strengths, in
// coupling order. Neighbour indices are 32-bit, so n < 2^32. Move-only: a lattice is large and
// belongs to one replica.
template <class S>
class Lattice {
 public:
  Lattice() = default;
  Lattice(const Lattice&) = delete;
  Lattice& operator=(const Lattice&) = delete;
  Lattice(Lattice&&) noexcept = default;
  Lattice& operator=(Lattice&&) noexcept = default;

  Site<S> site(uint64_t i) const {
    const uint64_t b = bond_offsets[i], e = bond_offsets[i + 1];
    const std::span<const uint32_t> targets(bond_targets.data() + b, e - b);
    const std::span<const double> j(bond_strengths.data() + b, e - b);
    return {magnitudes[i], anisotropy[i], targets, j, ExchangeRefs<S>(spins.data(), targets, j)};
  }

  McgRng rng{1};                   // the generator of the initial spins, in its state after them
  std::vector<S> spins;            // n, site order
  std::vector<double> magnitudes;  // n, spin length of each site
  std::vector<SiteAnisotropy> anisotropy;     // n
  std::vector<uint64_t> bond_offsets;         // n + 1
  std::vector<uint32_t> bond_targets;         // neighbour site index per bond
  std::vector<double> bond_strengths;         // J per bond, eV
  std::vector<std::vector<uint64_t>> groups;  // site lists of the output groups
  uint64_t n = 0;
  uint64_t nx = 0, ny = 0, nz = 0;
  uint64_t sublattices = 0;
  HamiltonianTerms terms;
};

// Builds the lattice of a validated, completed configuration; the initial spins are drawn
// from a McgRng seeded with `seed`. Throws RunError, also for a size out of reach (past the
// site indices or the machine's physical memory), and std::bad_alloc when memory runs out.
template <class S>
Lattice<S> build_lattice(const Config& config, u128 seed);

// The spins as a (sublattices, nx, ny, nz, 3) array of 3-vectors.
template <class S>
SnapshotArray spins_to_array(const Lattice<S>& lattice);

extern template Lattice<IsingSpin> build_lattice<IsingSpin>(const Config&, u128);
extern template Lattice<XYSpin> build_lattice<XYSpin>(const Config&, u128);
extern template Lattice<HeisenbergSpin> build_lattice<HeisenbergSpin>(const Config&, u128);
extern template SnapshotArray spins_to_array<IsingSpin>(const Lattice<IsingSpin>&);
extern template SnapshotArray spins_to_array<XYSpin>(const Lattice<XYSpin>&);
extern template SnapshotArray spins_to_array<HeisenbergSpin>(const Lattice<HeisenbergSpin>&);

}  // namespace tarnuq

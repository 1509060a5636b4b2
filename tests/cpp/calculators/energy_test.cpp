#include "calculators/energy.hpp"

#include <gtest/gtest.h>

#include "../kernel_fixture.hpp"
#include "monte_carlo/metropolis.hpp"

namespace tarnuq {
namespace {

using testing::bond;
using testing::grid_config;

// Two sites (sublattices 0 and 1 of one cell) and the couplings between them.
Config pair_config(std::vector<Coupling> couplings) {
  return grid_config({1, 1, 1}, 2, {false, false, false}, std::move(couplings), InitialState::Z);
}

TEST(energy_test, hand_built_pairs) {
  struct {
    const char* name;
    std::vector<Coupling> couplings;
    double total, site0, site1;
  } cases[] = {
      {"mutual J = 1", {bond(0, 1, {0, 0, 0}, 1.0), bond(1, 0, {0, 0, 0}, 1.0)}, -1.0, -1.0, -1.0},
      {"one direction only", {bond(0, 1, {0, 0, 0}, 1.0)}, -0.5, -1.0, 0.0},
      {"antiferro mutual",
       {bond(0, 1, {0, 0, 0}, -2.0), bond(1, 0, {0, 0, 0}, -2.0)},
       2.0,
       2.0,
       2.0},
      // A site listing itself feels its own stored spin.
      {"self bond", {bond(0, 0, {0, 0, 0}, 1.0)}, -0.5, -1.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lattice = build_lattice<HeisenbergSpin>(pair_config(c.couplings), 1);
    EXPECT_EQ(c.total, total_energy(lattice));
    EXPECT_EQ(c.site0, site_energy(lattice, 0, lattice.spins[0]));
    EXPECT_EQ(c.site1, site_energy(lattice, 1, lattice.spins[1]));
  }
}

TEST(energy_test, candidate_spin_against_stored_neighbours) {
  auto lattice = build_lattice<HeisenbergSpin>(pair_config({bond(0, 0, {0, 0, 0}, 2.0)}), 1);
  // The candidate meets the stored spin of the same site through the self bond.
  EXPECT_EQ(-2.0 * 0.5, site_energy(lattice, 0, HeisenbergSpin{0.0, 0.0, 0.5}));
  EXPECT_EQ(0.0, site_energy(lattice, 0, HeisenbergSpin{1.0, 0.0, 0.0}));
}

TEST(energy_test, anisotropy_terms) {
  Config config = pair_config({});
  config.grid.spin_magnitudes = {2.0, 3.0};
  config.ion_anisotropy = {{{0.6, 0.0, 0.8}, 0.5}, {{0.0, 0.0, 1.0}, -1.0}};
  // Ising: -K e_z^2 m^2 per site, whatever the sign.
  auto ising = build_lattice<IsingSpin>(config, 1);
  const double expected = -0.5 * (0.8 * 2.0) * (0.8 * 2.0) + 1.0 * 3.0 * 3.0;
  EXPECT_DOUBLE_EQ(expected, total_energy(ising));
  ising.spins[0].s = -2.0;
  EXPECT_DOUBLE_EQ(expected, total_energy(ising));
  // XY: no z component, so the axis (0, 0, 1) gives nothing.
  config.simulation.initial_state = InitialState::X;
  const auto xy = build_lattice<XYSpin>(config, 1);
  EXPECT_DOUBLE_EQ(-0.5 * (0.6 * 2.0) * (0.6 * 2.0), total_energy(xy));
  EXPECT_EQ(0.0, site_energy(xy, 1, xy.spins[1]));
  // Both terms off: zero even with bonds present.
  auto off = build_lattice<HeisenbergSpin>(pair_config({bond(0, 1, {0, 0, 0}, 1.0)}), 1);
  off.terms = {};
  EXPECT_EQ(0.0, total_energy(off));
  EXPECT_EQ(0.0, site_energy(off, 0, off.spins[0]));
}

// A frustrated two-sublattice lattice with mutual bonds of mixed sign and anisotropy.
Config mixed_config() {
  std::vector<Coupling> couplings;
  auto mutual = [&](uint64_t a, uint64_t b, std::array<int64_t, 3> o, double j) {
    couplings.push_back(bond(a, b, o, j));
    couplings.push_back(bond(b, a, {-o[0], -o[1], -o[2]}, j));
  };
  mutual(0, 0, {1, 0, 0}, 1.0);
  mutual(0, 1, {0, 0, 0}, -0.7);
  mutual(0, 1, {0, 1, 0}, 0.3);
  mutual(1, 1, {0, 0, 1}, 1.9);
  Config config = grid_config({3, 2, 4}, 2, {true, true, false}, couplings);
  config.grid.spin_magnitudes = {1.0, 1.5};
  config.ion_anisotropy = {{{0.0, 0.6, 0.8}, 0.4}, {{1.0, 0.0, 0.0}, -0.25}};
  return config;
}

template <class S>
class energy_typed_test : public ::testing::Test {};
using SpinTypes = ::testing::Types<IsingSpin, XYSpin, HeisenbergSpin>;
TYPED_TEST_SUITE(energy_typed_test, SpinTypes);

// With every bond listed at both ends, a single-site change moves H by the site energy change.
TYPED_TEST(energy_typed_test, single_site_change_matches_total_energy) {
  using S = TypeParam;
  auto lattice = build_lattice<S>(mixed_config(), 5);
  McgRng rng(11);
  testing::randomize(lattice, rng);
  for (uint64_t i = 0; i < lattice.n; ++i) {
    const S old_spin = lattice.spins[i];
    const S trial =
        kIsIsing<S> ? reflect(old_spin, old_spin) : S::random(rng, lattice.magnitudes[i]);
    const double de = site_energy(lattice, i, trial) - site_energy(lattice, i, old_spin);
    const double before = total_energy(lattice);
    lattice.spins[i] = trial;
    EXPECT_NEAR(total_energy(lattice) - before, de, 1e-12) << i;
  }
}

// H as written: per site, 1/2 of the running sum of -J s_i.s_j over the site's bonds in list
// order, then the anisotropy term; sites added in order. Magnitudes and J are not dyadic, so
// any other grouping of the products rounds differently.
template <class S>
double written_total_energy(const Lattice<S>& lattice) {
  double total = 0.0;
  for (uint64_t i = 0; i < lattice.n; ++i) {
    const auto site = lattice.site(i);
    const S s_i = lattice.spins[i];
    double t = 0.0;
    if (lattice.terms.exchange) {
      double x = 0.0;
      for (size_t k = 0; k < site.exchange_ptr.size(); ++k) {
        x += -site.exchange_ptr[k].strength * dot(s_i, site.exchange_ptr[k].spin);
      }
      t = 0.5 * x;
    }
    if (lattice.terms.anisotropy) {
      const double a = project(s_i, site.anisotropy.axis);
      t = t - site.anisotropy.strength * a * a;
    }
    total += t;
  }
  return total;
}

TYPED_TEST(energy_typed_test, total_energy_adds_in_the_written_order) {
  using S = TypeParam;
  Config config = mixed_config();
  config.grid.spin_magnitudes = {1.1, 0.7};
  for (const bool anisotropy : {true, false}) {
    SCOPED_TRACE(anisotropy);
    if (!anisotropy) config.ion_anisotropy.clear();
    auto lattice = build_lattice<S>(config, 5);
    McgRng rng(13);
    for (int k = 0; k < 20; ++k) {
      testing::randomize(lattice, rng);
      ASSERT_EQ(written_total_energy(lattice), total_energy(lattice)) << k;
    }
  }
}

// At T = 0 a sweep takes only moves with dE < 0, so the energy never rises, and from a random
// start it falls.
TYPED_TEST(energy_typed_test, zero_temperature_sweeps_never_raise_the_energy) {
  using S = TypeParam;
  auto lattice = build_lattice<S>(mixed_config(), 5);
  McgRng rng(12);
  testing::randomize(lattice, rng);
  Replica replica{
      Algorithm::Metropolis, McgRng(3), std::numeric_limits<double>::infinity(), lattice.terms, {}};
  const double start = total_energy(lattice);
  double previous = start;
  for (int sweep = 0; sweep < 20; ++sweep) {
    metropolis_sweep(replica, lattice);
    const double now = total_energy(lattice);
    EXPECT_LE(now, previous + 1e-12) << sweep;
    previous = now;
  }
  EXPECT_LT(previous, start - 0.1);
}

}  // namespace
}  // namespace tarnuq

#include "monte_carlo/metropolis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../kernel_fixture.hpp"
#include "calculators/energy.hpp"

namespace tarnuq {
namespace {

using testing::bond;
using testing::grid_config;

constexpr double kInf = std::numeric_limits<double>::infinity();

Replica metropolis_replica(u128 seed, double beta, const HamiltonianTerms& terms) {
  return Replica{Algorithm::Metropolis, McgRng(seed), beta, terms, {}};
}

// The sweep as written, one site at a time through site_energy, drawing from `rng`.
template <class S>
void reference_sweep(Lattice<S>& lattice, McgRng& rng, double beta) {
  for (uint64_t i = 0; i < lattice.n; ++i) {
    const S trial = kIsIsing<S> ? reflect(lattice.spins[i], lattice.spins[i])
                                : S::random(rng, lattice.magnitudes[i]);
    const double de = site_energy(lattice, i, trial) - site_energy(lattice, i, lattice.spins[i]);
    bool accept = de < 0.0;
    if (!accept && !std::isinf(beta)) {
      const double u = rng.next_f64();
      accept = de == 0.0 ? u < 0.5 : std::exp(-beta * de) > u;
    }
    if (accept) lattice.spins[i] = trial;
  }
}

// Mutual bonds of mixed sign with exactly representable sums, optional anisotropy.
Config replay_config(bool bonds, bool anisotropy) {
  std::vector<Coupling> couplings;
  if (bonds) {
    for (const auto& [a, b, o, j] : std::initializer_list<Coupling>{
             {0, 0, {1, 0, 0}, 1.0}, {0, 1, {0, 0, 0}, -0.5}, {1, 1, {0, 1, 0}, 2.0}}) {
      couplings.push_back(bond(a, b, o, j));
      couplings.push_back(bond(b, a, {-o[0], -o[1], -o[2]}, j));
    }
  }
  Config config = grid_config({4, 3, 1}, 2, {true, true, false}, couplings);
  config.grid.spin_magnitudes = {1.0, 1.5};
  if (anisotropy) config.ion_anisotropy = {{{0.0, 0.6, 0.8}, 0.75}, {{1.0, 0.0, 0.0}, -0.5}};
  return config;
}

struct ReplayCase {
  const char* name;
  double beta;
  bool bonds, anisotropy;
};

const ReplayCase kReplayCases[] = {
    {"finite T", 0.7, true, false},
    {"finite T, anisotropy", 1.3, true, true},
    {"T = 0", kInf, true, false},
    {"T = 0, anisotropy", kInf, true, true},
    {"no terms: dE = 0", 0.7, false, false},
    {"no terms at T = 0", kInf, false, false},
    {"hot", 0.05, true, true},
};

template <class S>
class metropolis_typed_test : public ::testing::Test {};
using SpinTypes = ::testing::Types<IsingSpin, XYSpin, HeisenbergSpin>;
TYPED_TEST_SUITE(metropolis_typed_test, SpinTypes);

// Same trial spins, same draws, same decisions: the generator and the spins end equal.
TYPED_TEST(metropolis_typed_test, sweep_matches_the_written_rule_draw_for_draw) {
  using S = TypeParam;
  for (const auto& c : kReplayCases) {
    SCOPED_TRACE(c.name);
    const Config config = replay_config(c.bonds, c.anisotropy);
    auto lattice = build_lattice<S>(config, 21);
    auto reference = build_lattice<S>(config, 21);
    McgRng start(8);
    testing::randomize(lattice, start);
    reference.spins = lattice.spins;
    Replica replica = metropolis_replica(99, c.beta, lattice.terms);
    McgRng replay(99);
    for (int sweep = 0; sweep < 10; ++sweep) {
      metropolis_sweep(replica, lattice);
      reference_sweep(reference, replay, c.beta);
      ASSERT_EQ(replay.state(), replica.rng.state()) << sweep;
      ASSERT_EQ(reference.spins, lattice.spins) << sweep;
    }
  }
}

TEST(metropolis_test, zero_field_at_zero_temperature_changes_nothing_and_draws_nothing) {
  auto lattice = build_lattice<IsingSpin>(testing::ring_config(6, 0.0, InitialState::Z), 1);
  Replica replica = metropolis_replica(5, kInf, lattice.terms);
  const u128 before = replica.rng.state();
  metropolis_sweep(replica, lattice);
  EXPECT_EQ(before, replica.rng.state());
  EXPECT_EQ(std::vector<IsingSpin>(6, IsingSpin{1.0}), lattice.spins);
}

TEST(metropolis_test, zero_field_at_finite_temperature_flips_on_half_the_draws) {
  auto lattice = build_lattice<IsingSpin>(testing::ring_config(64, 0.0, InitialState::Z), 1);
  Replica replica = metropolis_replica(5, 1.0, lattice.terms);
  McgRng replay(5);
  metropolis_sweep(replica, lattice);
  for (uint64_t i = 0; i < 64; ++i) {
    EXPECT_EQ(replay.next_f64() < 0.5 ? -1.0 : 1.0, lattice.spins[i].s) << i;
  }
  EXPECT_EQ(replay.state(), replica.rng.state());
}

// Site 0 has six directed bonds of J = 0.3 to spins + + + - - - of magnitude 1.1. Exactly, the
// field is zero; the site energy summed bond by bond as written rounds to -1.1e-16 for s = +m
// (so a flip raises the energy and is refused at T = 0) and to +1.1e-16 for s = -m (the flip
// is taken). A sum that groups J m_j first rounds the other way.
TEST(metropolis_test, ising_near_zero_field_follows_the_site_energy_sign_at_zero_temperature) {
  std::vector<Coupling> couplings;
  for (uint64_t sub = 1; sub <= 6; ++sub) couplings.push_back(bond(0, sub, {0, 0, 0}, 0.3));
  const Config config =
      grid_config({1, 1, 1}, 7, {false, false, false}, couplings, InitialState::Z, 1.1);
  for (const double s0 : {1.1, -1.1}) {
    SCOPED_TRACE(s0);
    auto lattice = build_lattice<IsingSpin>(config, 1);
    lattice.spins = {{s0}, {1.1}, {1.1}, {1.1}, {-1.1}, {-1.1}, {-1.1}};
    const double de = site_energy(lattice, 0, IsingSpin{-s0}) - site_energy(lattice, 0, {s0});
    ASSERT_NE(0.0, de);
    Replica replica = metropolis_replica(5, kInf, lattice.terms);
    metropolis_sweep(replica, lattice);
    EXPECT_EQ(de < 0.0 ? -s0 : s0, lattice.spins[0].s);
    EXPECT_EQ(1.1, lattice.spins[1].s);  // no bonds: dE = 0, refused at T = 0
  }
}

TEST(metropolis_test, one_site_lattice_makes_one_trial) {
  Config config = grid_config({1, 1, 1}, 1, {false, false, false}, {}, InitialState::X);
  auto lattice = build_lattice<HeisenbergSpin>(config, 1);
  Replica replica = metropolis_replica(17, 2.0, lattice.terms);
  McgRng replay(17);
  const HeisenbergSpin trial = HeisenbergSpin::random(replay, 1.0);
  (void)replay.next_f64();  // dE = 0: one acceptance draw
  metropolis_sweep(replica, lattice);
  EXPECT_EQ(replay.state(), replica.rng.state());
  EXPECT_TRUE(lattice.spins[0] == trial || lattice.spins[0] == HeisenbergSpin(1.0, 0.0, 0.0));
}

// Four Ising spins on a ring, T = 1: every sweep meets zero-field sites (dE = 0). The sampled
// energy must match the Boltzmann average over the 16 states.
TEST(metropolis_test, four_site_ring_samples_the_boltzmann_energy) {
  auto lattice = build_lattice<IsingSpin>(testing::ring_config(4, 1.0), 3);
  auto scratch = build_lattice<IsingSpin>(testing::ring_config(4, 1.0), 3);
  const double exact = testing::exact_mean_energy(scratch, 1.0);
  Replica replica = metropolis_replica(1234, 1.0, lattice.terms);
  const auto [mean, error] =
      testing::mean_energy(lattice, 200000, [&] { metropolis_sweep(replica, lattice); });
  ASSERT_LT(error, 0.01);
  EXPECT_NEAR(exact, mean, 5 * error) << "exact " << exact;
}

}  // namespace
}  // namespace tarnuq

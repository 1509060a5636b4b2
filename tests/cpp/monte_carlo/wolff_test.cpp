/*
 * Checks wolff_update for Ising, XY and Heisenberg spins against reference_update, a plain copy of
 * the rule, by running both from equal generators and comparing cluster sizes, generator states
 * and spins after every update. Further tests count the random draws in edge cases (the anisotropy
 * test, T = 0, a site bonded to itself) and compare sampled energies with an exact average.
 */
#include "monte_carlo/wolff.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "../kernel_fixture.hpp"
#include "calculators/energy.hpp"
#include "monte_carlo/replica.hpp"

namespace tarnuq {
namespace {

using testing::bond;
using testing::grid_config;

// An infinite beta means T = 0: bond and anisotropy tests then decide without a random draw.
constexpr double kInf = std::numeric_limits<double>::infinity();

Replica wolff_replica(u128 seed, double beta, const HamiltonianTerms& terms) {
  return Replica{Algorithm::Wolff, McgRng(seed), beta, terms, {}};
}

// The update as written, with its own queue and flags, reading bonds through the site views.
template <class S>
uint64_t reference_update(Lattice<S>& lattice, McgRng& rng, double beta, bool anisotropy) {
  // Draws come in a fixed order: seed site, then the direction for vector spins, then one per
  // tested bond in breadth-first order, then at most one acceptance draw.
  const uint64_t seed = rng.random_index(lattice.n);
  S r{};
  if constexpr (!kIsIsing<S>) r = S::random(rng, 1.0);
  std::vector<bool> visited(lattice.n);
  std::deque<uint64_t> queue{seed};
  std::vector<uint64_t> cluster;
  // The seed is marked first, so a bond back to it, including a site's bond to itself, is skipped
  // with no draw.
  visited[seed] = true;
  while (!queue.empty()) {
    const uint64_t i = queue.front();
    queue.pop_front();
    cluster.push_back(i);
    const auto site = lattice.site(i);
    const S s_i = lattice.spins[i];
    for (size_t k = 0; k < site.exchange_neighbors.size(); ++k) {
      const uint64_t j = site.exchange_neighbors[k];
      const double J = site.exchanges[k];
      if (visited[j]) continue;
      const S s_j = lattice.spins[j];
      double x;
      if constexpr (kIsIsing<S>) {
        const bool same = (s_i.s < 0) == (s_j.s < 0);
        // Only satisfied Ising bonds are tested (equal signs for J >= 0, opposite for J < 0), so x
        // is always the positive |J| m_i m_j.
        if (J >= 0 ? !same : same) continue;
        x = (std::fabs(J) * site.magnitude) * lattice.magnitudes[j];
      } else {
        x = (dot(s_i, r) * J) * dot(s_j, r);
      }
      // Example: beta 0.6 and x = 1 give p = 1 - e^-1.2 ≈ 0.70; x <= 0 gives p <= 0.
      const double p = std::isinf(beta) ? (x > 0 ? 1.0 : 0.0) : 1.0 - std::exp(-2.0 * beta * x);
      // The draw is taken even when p <= 0, so the generator advances once per tested neighbour.
      if (p > rng.next_f64()) {
        visited[j] = true;
        queue.push_back(j);
      }
    }
  }
  bool flip = true;
  if (anisotropy) {
    double da = 0.0;
    for (const uint64_t c : cluster) {
      const auto a = lattice.site(c).anisotropy;
      const double after = project(reflect(lattice.spins[c], r), a.axis);
      const double before = project(lattice.spins[c], a.axis);
      da += (-a.strength * after * after) - (-a.strength * before * before);
    }
    // A lower energy flips with no draw; otherwise one draw is compared with exp(-beta da), or at
    // T = 0 the flip goes ahead unless da > 0.
    if (da >= 0.0 || std::isnan(da)) {
      flip = std::isinf(beta) ? !(da > 0.0) : !(rng.next_f64() > std::exp(-beta * da));
    }
  }
  if (flip) {
    for (const uint64_t c : cluster) lattice.spins[c] = reflect(lattice.spins[c], r);
  }
  return cluster.size();
}

// Mutual bonds of both signs on a 4x4x3 grid of two sublattices, optional anisotropy.
Config replay_config(bool anisotropy) {
  // Each coupling is added with its mirror (b, a, -offset), so every bond is mutual.
  std::vector<Coupling> couplings;
  for (const auto& [a, b, o, j] : std::initializer_list<Coupling>{{0, 0, {1, 0, 0}, 1.0},
                                                                  {0, 1, {0, 0, 0}, -0.8},
                                                                  {1, 1, {0, 1, 0}, 0.6},
                                                                  {0, 0, {0, 0, 1}, 0.9}}) {
    couplings.push_back(bond(a, b, o, j));
    couplings.push_back(bond(b, a, {-o[0], -o[1], -o[2]}, j));
  }
  Config config = grid_config({4, 4, 3}, 2, {true, true, true}, couplings);
  config.grid.spin_magnitudes = {1.0, 1.5};
  if (anisotropy) config.ion_anisotropy = {{{0.0, 0.6, 0.8}, 0.75}, {{1.0, 0.0, 0.0}, -0.5}};
  return config;
}

template <class S>
class wolff_typed_test : public ::testing::Test {};
using SpinTypes = ::testing::Types<IsingSpin, XYSpin, HeisenbergSpin>;
TYPED_TEST_SUITE(wolff_typed_test, SpinTypes);

TYPED_TEST(wolff_typed_test, update_matches_the_written_rule_draw_for_draw) {
  using S = TypeParam;
  const struct {
    const char* name;
    double beta;
    bool anisotropy;
  } cases[] = {{"finite T", 0.6, false},
               {"finite T, anisotropy", 0.6, true},
               {"cold, anisotropy", 3.0, true},
               {"T = 0", kInf, false},
               {"T = 0, anisotropy", kInf, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lattices share config and build seed, and reference copies the randomized spins, so
    // both start equal.
    const Config config = replay_config(c.anisotropy);
    auto lattice = build_lattice<S>(config, 4);
    auto reference = build_lattice<S>(config, 4);
    McgRng start(6);
    testing::randomize(lattice, start);
    reference.spins = lattice.spins;
    Replica replica = wolff_replica(31, c.beta, lattice.terms);
    McgRng replay(31);
    uint64_t largest = 0;
    for (int update = 0; update < 40; ++update) {
      const uint64_t size = wolff_update(replica, lattice);
      ASSERT_EQ(reference_update(reference, replay, c.beta, c.anisotropy), size) << update;
      ASSERT_EQ(replay.state(), replica.rng.state()) << update;
      ASSERT_EQ(reference.spins, lattice.spins) << update;
      // Flags are clear again after every update.
      ASSERT_EQ(std::vector<uint8_t>(lattice.n, 0), replica.scratch.visited);
      largest = std::max(largest, size);
    }
    EXPECT_GT(largest, 1u);  // clusters did grow
  }
}

TEST(wolff_test, ising_anisotropy_costs_one_draw_at_finite_temperature) {
  // An Ising reflection leaves (s.a)^2 unchanged, so da = 0: at finite beta the cost test still
  // takes one draw, at T = 0 none.
  for (const double beta : {0.4, kInf}) {
    SCOPED_TRACE(beta);
    Config config = testing::ring_config(8, 1.0, InitialState::Z);
    config.ion_anisotropy = {{{0.0, 0.0, 1.0}, 0.5}};
    auto with = build_lattice<IsingSpin>(config, 1);
    config.ion_anisotropy.clear();
    auto without = build_lattice<IsingSpin>(config, 1);
    Replica a = wolff_replica(77, beta, with.terms);
    Replica b = wolff_replica(77, beta, without.terms);
    const uint64_t size_a = wolff_update(a, with);
    const uint64_t size_b = wolff_update(b, without);
    EXPECT_EQ(size_b, size_a);
    EXPECT_EQ(without.spins, with.spins);  // dA = 0: the cluster always flips
    if (std::isinf(beta)) {
      EXPECT_EQ(b.rng.state(), a.rng.state());
    } else {
      (void)b.rng.next_u64();
      EXPECT_EQ(b.rng.state(), a.rng.state());
    }
  }
}

TEST(wolff_test, zero_temperature_ferromagnet_takes_the_whole_ring_one_draw_per_test) {
  auto lattice = build_lattice<IsingSpin>(testing::ring_config(10, 1.0, InitialState::Z), 1);
  Replica replica = wolff_replica(3, kInf, lattice.terms);
  McgRng replay(3);
  (void)replay.random_index(10);
  // From the seed the cluster spreads both ways: each site tests its unvisited neighbours,
  // 2 from the seed, then 1 from each site until the last, which finds both visited.
  for (int k = 0; k < 2 + 8 - 1; ++k) (void)replay.next_f64();
  EXPECT_EQ(10u, wolff_update(replica, lattice));
  EXPECT_EQ(replay.state(), replica.rng.state());
  EXPECT_EQ(std::vector<IsingSpin>(10, IsingSpin{-1.0}), lattice.spins);
}

TEST(wolff_test, self_neighbour_costs_no_draw) {
  Config config =
      grid_config({1, 1, 1}, 1, {true, true, true}, {bond(0, 0, {1, 0, 0}, 1.0)}, InitialState::Z);
  auto lattice = build_lattice<HeisenbergSpin>(config, 1);
  Replica replica = wolff_replica(9, 1.0, lattice.terms);
  McgRng replay(9);
  EXPECT_EQ(0u, replay.random_index(1));
  const HeisenbergSpin r = HeisenbergSpin::random(replay, 1.0);
  EXPECT_EQ(1u, wolff_update(replica, lattice));
  EXPECT_EQ(replay.state(), replica.rng.state());
  EXPECT_EQ(reflect(HeisenbergSpin{0, 0, 1}, r), lattice.spins[0]);
}

// A 4x4 periodic square lattice is bipartite: the antiferromagnet maps onto the ferromagnet
// by flipping one sublattice, so both have the same Boltzmann energy.
TEST(wolff_test, ising_antiferromagnet_samples_like_the_ferromagnet) {
  for (const double j : {1.0, -1.0}) {
    SCOPED_TRACE(j);
    const Config config = grid_config({4, 4, 1}, 1, {true, true, false},
                                      {bond(0, 0, {1, 0, 0}, j), bond(0, 0, {-1, 0, 0}, j),
                                       bond(0, 0, {0, 1, 0}, j), bond(0, 0, {0, -1, 0}, j)});
    // beta = 0.4 (T = 2.5); the exact average is taken on a separate lattice built from the same
    // config.
    const double beta = 1.0 / 2.5;
    auto scratch = build_lattice<IsingSpin>(config, 1);
    const double exact = testing::exact_mean_energy(scratch, beta);
    auto lattice = build_lattice<IsingSpin>(config, 2);
    Replica replica = wolff_replica(555, beta, lattice.terms);
    const auto [mean, error] =
        testing::mean_energy(lattice, 60000, [&] { wolff_update(replica, lattice); });
    ASSERT_LT(error, 0.1);
    EXPECT_NEAR(exact, mean, 5 * error) << "exact " << exact;
  }
}

}  // namespace
}  // namespace tarnuq

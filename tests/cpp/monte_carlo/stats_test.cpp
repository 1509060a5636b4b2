/*
 * Checks the statistics pipeline: make_accumulator sets group sizes, site count and temperature
 * factors, accumulate adds one lattice snapshot, and finalize fills a TemperatureResult whose
 * optional fields appear only for the observables switched on. The expected numbers come from two
 * hand-made Ising samples, so each switch is tested alone and all together. Further cases cover no
 * sample, one sample, zero temperature, vector magnetization, a group that repeats a sublattice,
 * and swapping whole accumulators.
 */
#include "monte_carlo/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "../kernel_fixture.hpp"

namespace tarnuq {
namespace {

using testing::bond;
using testing::grid_config;

// Four Ising sites: sublattices 0 and 1 on two cells, each site bonded to its partner of the
// other sublattice (J = 1). Groups: {0} and {1, 1}.
Lattice<IsingSpin> four_sites() {
  // Bonds in both directions with zero offset join each sublattice-0 site to the sublattice-1 site
  // of its own cell, so the four sites form two separate pairs.
  Config config =
      grid_config({2, 1, 1}, 2, {false, false, false},
                  {bond(0, 1, {0, 0, 0}, 1.0), bond(1, 0, {0, 0, 0}, 1.0)}, InitialState::Z);
  // Group 1 names sublattice 1 twice, so its sum counts those sites twice: 4 when all are up,
  // which is why the group sizes passed below are 2 and 4.
  config.output.group = {{0}, {1, 1}};
  return build_lattice<IsingSpin>(config, 1);
}

ObservableSelection all_on() {
  return {2, true, true, true, true, true, true, true, true, true, true};
}

// Two samples: all up (E = -2, M = 4, M_g = 2, 4), then + - - - (E = 0, M = -2, M_g = 0, -4).
// kB T = 1 and T (kB T) = 2.
StatsAccumulator<IsingSpin> two_samples(const ObservableSelection& selection) {
  auto lattice = four_sites();
  // The arguments give group sizes 2 and 4 and four sites; the heat capacity divides by T (kB T) =
  // 2, and kB T = 1 leaves the susceptibilities with no further factor.
  auto acc = make_accumulator<IsingSpin>(selection, {2.0, 4.0}, 4.0, 0.5, 2.0);
  accumulate(acc, lattice);
  // Sublattice 0 now cancels (one up, one down), and group 1 becomes -2 counted twice, -4.
  lattice.spins = {{1.0}, {-1.0}, {-1.0}, {-1.0}};
  accumulate(acc, lattice);
  return acc;
}

using Field = std::optional<double> TemperatureResult::*;
using GroupField = std::optional<std::vector<double>> TemperatureResult::*;

// Names an observable's switch, the scalar or group result field it fills (the other pointer is
// null), and the value the two samples must give.
struct SwitchCase {
  const char* name;
  bool ObservableSelection::*on;
  Field field;
  GroupField group_field;
  double value;
  std::vector<double> group_value;
};

// Worked from two_samples: energy (-2 + 0) / 2 / 4 = -0.25; heat capacity ((4 + 0) / 2 - 1) / 4 /
// 2 = 0.125; susceptibility ((16 + 4) / 2 - 1) / 4 = 2.25; group 1 susceptibility ((16 + 16) / 2 -
// 0) / 4 = 4.
const SwitchCase kSwitches[] = {
    {"energy", &ObservableSelection::energy, &TemperatureResult::energy, nullptr, -0.25, {}},
    {"heat_capacity",
     &ObservableSelection::heat_capacity,
     &TemperatureResult::heat_capacity,
     nullptr,
     0.125,
     {}},
    {"magnetization",
     &ObservableSelection::magnetization,
     &TemperatureResult::magnetization,
     nullptr,
     0.25,
     {}},
    {"susceptibility",
     &ObservableSelection::susceptibility,
     &TemperatureResult::susceptibility,
     nullptr,
     2.25,
     {}},
    {"magnetization_abs",
     &ObservableSelection::magnetization_abs,
     &TemperatureResult::magnetization_abs,
     nullptr,
     0.75,
     {}},
    {"susceptibility_abs",
     &ObservableSelection::susceptibility_abs,
     &TemperatureResult::susceptibility_abs,
     nullptr,
     0.25,
     {}},
    {"group_magnetization",
     &ObservableSelection::group_magnetization,
     nullptr,
     &TemperatureResult::group_magnetization,
     0,
     {0.5, 0.0}},
    {"group_susceptibility",
     &ObservableSelection::group_susceptibility,
     nullptr,
     &TemperatureResult::group_susceptibility,
     0,
     {0.5, 4.0}},
    {"group_magnetization_abs",
     &ObservableSelection::group_magnetization_abs,
     nullptr,
     &TemperatureResult::group_magnetization_abs,
     0,
     {0.5, 1.0}},
    {"group_susceptibility_abs",
     &ObservableSelection::group_susceptibility_abs,
     nullptr,
     &TemperatureResult::group_susceptibility_abs,
     0,
     {0.5, 0.0}},
};

// Every switch alone still gathers what its formula needs, and only its own field appears.
TEST(stats_test, each_switch_alone_gives_its_value_and_nothing_else) {
  for (const auto& c : kSwitches) {
    SCOPED_TRACE(c.name);
    // Only the leading 2 is given, then the case's own switch is set through its member pointer.
    ObservableSelection selection{2};
    selection.*c.on = true;
    const TemperatureResult r = finalize(two_samples(selection));
    EXPECT_EQ(2.0, r.T);
    for (const auto& other : kSwitches) {
      const bool present =
          other.field ? (r.*other.field).has_value() : (r.*other.group_field).has_value();
      EXPECT_EQ(&other == &c, present) << other.name;
    }
    if (c.field) {
      EXPECT_EQ(c.value, *(r.*c.field));
    } else {
      EXPECT_EQ(c.group_value, *(r.*c.group_field));
    }
  }
}

TEST(stats_test, all_switches_together) {
  const TemperatureResult r = finalize(two_samples(all_on()));
  for (const auto& c : kSwitches) {
    SCOPED_TRACE(c.name);
    if (c.field) {
      EXPECT_EQ(c.value, *(r.*c.field));
    } else {
      EXPECT_EQ(c.group_value, *(r.*c.group_field));
    }
  }
}

TEST(stats_test, no_sample_gives_nan_everywhere) {
  // With no sample, finalize still fills every selected field, but with NaN, and each group vector
  // keeps one entry per group.
  auto acc = make_accumulator<IsingSpin>(all_on(), {2.0, 4.0}, 4.0, 0.5, 2.0);
  const TemperatureResult r = finalize(acc);
  for (const auto& c : kSwitches) {
    SCOPED_TRACE(c.name);
    if (c.field) {
      EXPECT_TRUE(std::isnan(*(r.*c.field)));
    } else {
      ASSERT_EQ(2u, (r.*c.group_field)->size());
      for (const double v : *(r.*c.group_field)) EXPECT_TRUE(std::isnan(v));
    }
  }
}

TEST(stats_test, one_sample_has_no_fluctuation_and_zero_temperature_divides_by_zero) {
  auto lattice = four_sites();
  auto acc = make_accumulator<IsingSpin>(all_on(), {2.0, 4.0}, 4.0, 0.5, 2.0);
  accumulate(acc, lattice);
  const TemperatureResult r = finalize(acc);
  // A single sample has zero variance, so every fluctuation term is exactly 0.
  EXPECT_EQ(0.0, *r.heat_capacity);
  EXPECT_EQ(0.0, *r.susceptibility);
  EXPECT_EQ(0.0, *r.susceptibility_abs);
  EXPECT_EQ((std::vector<double>{0.0, 0.0}), *r.group_susceptibility);

  // At zero temperature the means still come out as -2 / 4 and 4 / 4, while the fluctuations
  // divide 0 by 0 and are not finite.
  auto cold = make_accumulator<IsingSpin>(all_on(), {2.0, 4.0}, 4.0, 0.5, 0.0);
  accumulate(cold, lattice);
  const TemperatureResult c = finalize(cold);
  EXPECT_EQ(-0.5, *c.energy);
  EXPECT_EQ(1.0, *c.magnetization);
  EXPECT_FALSE(std::isfinite(*c.heat_capacity));
  EXPECT_FALSE(std::isfinite(*c.susceptibility));
}

// Vector magnetization: opposite samples cancel in |<M>| but not in <|M|>.
TEST(stats_test, heisenberg_mean_vector_and_mean_length) {
  Config config = grid_config({2, 1, 1}, 1, {false, false, false}, {}, InitialState::Z, 2.0);
  config.output.group = {{0}};
  auto lattice = build_lattice<HeisenbergSpin>(config, 1);
  auto acc = make_accumulator<HeisenbergSpin>(all_on(), {2.0}, 2.0, 1.0, 1.0);
  lattice.spins = {{0, 0, 2}, {0, 2, 0}};  // M = (0, 2, 2)
  accumulate(acc, lattice);
  lattice.spins = {{0, 0, -2}, {0, -2, 0}};  // M = (0, -2, -2)
  accumulate(acc, lattice);
  const TemperatureResult r = finalize(acc);
  EXPECT_EQ(0.0, *r.magnetization);
  EXPECT_DOUBLE_EQ(std::sqrt(8.0) / 2, *r.magnetization_abs);
  EXPECT_DOUBLE_EQ(8.0 / 2, *r.susceptibility);  // <M.M> = 8, |<M>| = 0
  EXPECT_DOUBLE_EQ(std::sqrt(8.0) / 2, (*r.group_magnetization_abs)[0]);
}

TEST(stats_test, a_group_naming_a_sublattice_twice_reports_the_same_per_site_value) {
  Config config = grid_config({3, 1, 1}, 2, {false, false, false}, {}, InitialState::Z);
  // With sizes 3 and 6, group 1's doubled sum 2 / 6 equals group 0's 1 / 3.
  config.output.group = {{0}, {0, 0}};
  auto lattice = build_lattice<IsingSpin>(config, 1);
  lattice.spins[1].s = -1.0;  // sublattice 0: + - +
  ObservableSelection selection{2};
  selection.group_magnetization = true;
  selection.group_magnetization_abs = true;
  auto acc = make_accumulator<IsingSpin>(selection, {3.0, 6.0}, 6.0, 1.0, 1.0);
  accumulate(acc, lattice);
  const TemperatureResult r = finalize(acc);
  EXPECT_EQ((std::vector<double>{1.0 / 3, 1.0 / 3}), *r.group_magnetization);
  EXPECT_EQ((std::vector<double>{1.0 / 3, 1.0 / 3}), *r.group_magnetization_abs);
}

TEST(stats_test, accumulators_swap_whole) {
  auto a = two_samples(all_on());
  auto b = make_accumulator<IsingSpin>(all_on(), {2.0, 4.0}, 4.0, 0.5, 7.0);
  // Samples, sums and T move together: a gets the empty accumulator at T = 7, and b keeps both
  // samples and still finalizes to -0.25.
  std::swap(a, b);
  EXPECT_EQ(7.0, a.T);
  EXPECT_EQ(0u, a.samples);
  EXPECT_EQ(2u, b.samples);
  EXPECT_EQ(-0.25, *finalize(b).energy);
}

}  // namespace
}  // namespace tarnuq

/*
 * Tests two configuration steps. resolve_couplings turns each exchange entry (explicit offsets, a
 * neighbour order or a distance window) into Coupling records. normalize_anisotropy turns the
 * anisotropy axis and strength lists into one unit axis per sublattice. base() and set_inline()
 * build a periodic 4×4×4 grid over a cubic cell with sites given directly. The by_* builders give
 * each kind of entry its own strength, so a test can tell which entry produced a coupling.
 * error_of runs a step on its own copy of the configuration and returns the RunError text, so
 * failure cases only compare messages. The anisotropy tests compare normalised axes bit for bit,
 * including overflow, underflow and signed zeros.
 */
#include "runner/couplings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include "run_error.hpp"

namespace tarnuq {
namespace {

using Offset = std::array<int64_t, 3>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One spin magnitude per sublattice keeps the grid consistent for any sublattice count.
Config base(uint64_t sublattices = 1) {
  Config c;
  c.grid.dimensions = {4, 4, 4};
  c.grid.sublattices = sublattices;
  c.grid.spin_magnitudes.assign(sublattices, 1.0);
  c.grid.periodic_boundary = {true, true, true};
  return c;
}

// Replaces any earlier structure with a cubic cell of edge a; positions are Cartesian, so {1, 1,
// 1} in a cell of edge 2 is the body centre.
void set_inline(Config& c, double a, std::vector<Vec3> positions) {
  c.structure = StructureConf{};
  c.structure->cell = Cell{{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
  c.structure->positions = std::move(positions);
}

// Strength 0.5 here, -0.25 for ranges and 1.5 for offsets identify the source entry in the
// resulting couplings.
Exchange by_order(uint64_t n, std::optional<uint64_t> from = {}, std::optional<uint64_t> to = {}) {
  Exchange e;
  e.neighbor_order = n;
  e.from_sublattice = from;
  e.to_sublattice = to;
  e.strength = 0.5;
  return e;
}

Exchange by_range(double min, double max, std::optional<uint64_t> from = {},
                  std::optional<uint64_t> to = {}) {
  Exchange e;
  e.distance_range = std::array<double, 2>{min, max};
  e.from_sublattice = from;
  e.to_sublattice = to;
  e.strength = -0.25;
  return e;
}

Exchange by_offsets(uint64_t from, uint64_t to, std::vector<Offset> offsets) {
  Exchange e;
  e.from_sublattice = from;
  e.to_sublattice = to;
  e.offsets = std::move(offsets);
  e.strength = 1.5;
  return e;
}

// The configuration is taken by value, so the caller's copy is untouched; exceptions other than
// RunError propagate, and "<ok>" means nothing was thrown.
std::string error_of(void (*step)(Config&), Config c) {
  try {
    step(c);
  } catch (const RunError& e) {
    return e.what();
  }
  return "<ok>";
}

// On a simple cubic lattice the first three shells have Manhattan lengths 1, 2 and 3 (edges, face
// diagonals, body diagonals).
int64_t manhattan(const Offset& o) { return std::abs(o[0]) + std::abs(o[1]) + std::abs(o[2]); }

// Explicit offsets give one coupling each in list order whether or not a structure is set.
TEST(couplings_test, offsets_in_list_order_with_or_without_structure) {
  for (const bool with_structure : {false, true}) {
    Config c = base(2);
    if (with_structure) set_inline(c, 1.0, {{0, 0, 0}, {0.5, 0.5, 0.5}});
    c.exchange = {by_offsets(0, 1, {{0, 0, 0}, {1, 0, 0}})};
    resolve_couplings(c);
    ASSERT_EQ(2u, c.couplings.size());
    EXPECT_EQ((Offset{0, 0, 0}), c.couplings[0].offset);
    EXPECT_EQ((Offset{1, 0, 0}), c.couplings[1].offset);
    for (const auto& k : c.couplings) {
      EXPECT_EQ(0u, k.from_sublattice);
      EXPECT_EQ(1u, k.to_sublattice);
      EXPECT_EQ(1.5, k.strength);
    }
  }
}

TEST(couplings_test, neighbor_order_on_simple_cubic) {
  struct Case {
    Exchange entry;
    std::array<bool, 3> periodic;
    size_t count;
    int64_t manhattan;  // of every offset in the shell
  };
  // The cell edge is 3, so shell n sits at distance n·3 along an axis when only one direction is
  // open. For order 1000 that is 3000, and doubling the search radius from 3 first reaches at
  // least 3000 at 3·2^10 = 3072. With periodic flags {false, true, false} only the two ±y bonds
  // remain.
  const Case cases[] = {
      {by_order(1), {true, true, true}, 6, 1},
      {by_order(1, 0, 0), {true, true, true}, 6, 1},
      {by_order(2, 0), {true, true, true}, 12, 2},  // needs the doubled radius 2a
      {by_order(3), {true, true, true}, 8, 3},
      {by_order(1), {false, true, false}, 2, 1},
      {by_order(1000), {true, false, false}, 2, 1000},   // radius doubled up to 3072 = 1024a
      {by_order(1, 0, 0), {false, false, false}, 0, 0},  // 32 attempts, silently nothing
  };
  for (const auto& k : cases) {
    Config c = base();
    set_inline(c, 3.0, {{0, 0, 0}});
    c.grid.periodic_boundary = k.periodic;
    c.exchange = {k.entry};
    resolve_couplings(c);
    // Prints the order of the failing entry.
    ASSERT_EQ(k.count, c.couplings.size()) << *k.entry.neighbor_order;
    for (const auto& b : c.couplings) {
      EXPECT_EQ(k.manhattan, manhattan(b.offset));
      EXPECT_EQ(0.5, b.strength);
    }
  }
}

// With edge 2, the body-centre distance is √3 ≈ 1.73 (8 sites of the other sublattice) and the
// same-sublattice distance is 2 (6 sites). So the window 1.5–2.0 from sublattice 0 collects 8 + 6
// = 14, the window 0–1.8 collects only the √3 bonds from both sources, 16, and the window 0–0
// finds nothing because a site does not pair with itself.
TEST(couplings_test, two_sublattice_cell) {
  // CsCl-like: corner and body centre. Nearest neighbours of either site are the 8 of the
  // other sublattice; second neighbours the 6 of its own.
  const std::vector<Vec3> sites{{0, 0, 0}, {1, 1, 1}};
  struct Case {
    Exchange entry;
    size_t count;
    std::set<std::pair<uint64_t, uint64_t>> pairs;
  };
  const Case cases[] = {
      {by_order(1, 0), 8, {{0, 1}}},
      {by_order(1, 1, 1), 6, {{1, 1}}},  // the pair's own first shell
      {by_order(1), 16, {{0, 1}, {1, 0}}},
      {by_order(2), 12, {{0, 0}, {1, 1}}},
      {by_range(1.5, 2.0, 0), 14, {{0, 0}, {0, 1}}},
      {by_range(0, 1.8), 16, {{0, 1}, {1, 0}}},
      {by_range(0, 0), 0, {}},
  };
  for (const auto& k : cases) {
    Config c = base(2);
    set_inline(c, 2.0, sites);
    c.exchange = {k.entry};
    resolve_couplings(c);
    std::set<std::pair<uint64_t, uint64_t>> pairs;
    for (const auto& b : c.couplings) pairs.emplace(b.from_sublattice, b.to_sublattice);
    EXPECT_EQ(k.count, c.couplings.size());
    EXPECT_EQ(k.pairs, pairs);
  }
}

// Indices 0–5 come from the range entry, 6 from the offset and 7–12 from the order entry; the
// order entry finds the same six bonds again, and they are kept twice rather than merged.
TEST(couplings_test, entries_append_in_order_without_merging) {
  Config c = base();
  set_inline(c, 1.0, {{0, 0, 0}});
  c.exchange = {by_range(0.9, 1.1), by_offsets(0, 0, {{0, 0, 2}}), by_order(1)};
  resolve_couplings(c);
  ASSERT_EQ(13u, c.couplings.size());
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(-0.25, c.couplings[i].strength);
    EXPECT_EQ(c.couplings[i].offset, c.couplings[7 + i].offset);  // the same bonds, twice
    EXPECT_EQ(0.5, c.couplings[7 + i].strength);
  }
  EXPECT_EQ((Offset{0, 0, 2}), c.couplings[6].offset);
}

// A zero-width window still picks up the partner 0.00005 away, so the distance test allows some
// slack by default; the bond stays in the same cell, with zero offset.
TEST(couplings_test, coincident_sites_couple_only_by_distance) {
  Config c = base(2);
  set_inline(c, 1.0, {{0, 0, 0}, {0, 0, 0.00005}});
  c.exchange = {by_range(0, 0, 0, 1)};
  resolve_couplings(c);
  ASSERT_EQ(1u, c.couplings.size());
  EXPECT_EQ((Offset{0, 0, 0}), c.couplings[0].offset);
}

// The only bond is 1.05 long against the window [1, 1], so without periodic images the default
// slack rejects it and a tolerance of 0.1 admits it.
TEST(couplings_test, structure_tolerance_widens_the_window) {
  Config c = base(2);
  set_inline(c, 10.0, {{0, 0, 0}, {1.05, 0, 0}});
  c.grid.periodic_boundary = {false, false, false};
  c.exchange = {by_range(1, 1, 0, 1)};
  resolve_couplings(c);
  EXPECT_TRUE(c.couplings.empty());
  c.structure->tolerance = 0.1;
  resolve_couplings(c);
  EXPECT_EQ(1u, c.couplings.size());
}

// mkdtemp creates a real directory, so the file path inside it is certain not to exist and the
// open fails.
TEST(couplings_test, failures) {
  char dir_template[] = "/tmp/tarnuq_couplings_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  const std::string gone = std::string(dir_template) + "/POSCAR";
  struct Case {
    const char* name;
    Config config;
    std::string expected;
  };
  Config no_structure_order = base();
  no_structure_order.exchange = {by_order(1)};
  Config no_structure_range = base();
  // The offset entry would succeed; the range entry after it throws, and the check below shows
  // that its couplings are not kept.
  no_structure_range.exchange = {by_offsets(0, 0, {{1, 0, 0}}), by_range(0, 1)};
  Config unreadable = base();
  unreadable.structure = StructureConf{};
  // Only offsets are used, yet the structure file is still read, so its open failure is what gets
  // reported.
  unreadable.structure->file = gone;
  unreadable.structure->magnetic_indices = std::vector<uint64_t>{0};
  unreadable.exchange = {by_offsets(0, 0, {{1, 0, 0}})};
  Config huge_radius = base();
  set_inline(huge_radius, 1.0, {{0, 0, 0}});
  huge_radius.exchange = {by_range(0, 5000)};
  // 200 sublattices: one source against every target visits about 200 * 83^3 cells at
  // radius 40, over the bound although each pair alone is not.
  Config many_targets = base(200);
  std::vector<Vec3> row;
  for (int i = 0; i < 200; ++i) row.push_back({i / 200.0, 0, 0});
  set_inline(many_targets, 1.0, row);
  many_targets.exchange = {by_range(0, 40, 0)};
  const Case cases[] = {
      {"many_targets", many_targets, "neighbour search radius 40 is too large for this cell"},
      {"order_without_structure", no_structure_order,
       "Incomplete configuration: when using `neighbor_order`, `structure` must be set."},
      {"range_without_structure", no_structure_range,
       "Incomplete configuration: when using `distance_range`, `structure` must be set."},
      {"offsets_with_unreadable_file", unreadable, "failed to open POSCAR `" + gone + "`"},
      {"radius_too_large", huge_radius, "neighbour search radius 5000 is too large for this cell"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.expected, error_of(resolve_couplings, k.config)) << k.name;
    // A second run on a copy is needed because error_of discards its configuration after the
    // throw.
    Config copy = k.config;
    try {
      resolve_couplings(copy);
    } catch (const RunError&) {
    }
    EXPECT_TRUE(copy.couplings.empty()) << k.name;  // earlier entries leave nothing behind
  }
  // Removes the temporary directory, which mkdtemp created but nothing wrote into.
  std::filesystem::remove_all(dir_template);
}

// Each axis is divided by its length and paired with the matching strength. Entries beyond the
// sublattice count are ignored, but fewer than the count fail, and the message counts the shorter
// of the two lists (3 axes and 2 strengths give 2). Entries are checked in order, and within one
// axis a non-finite component is reported before zero length. An axis of 1e-170, whose square
// underflows, still normalises to (1, 0, 0).
TEST(couplings_test, anisotropy_normalisation) {
  struct Case {
    const char* name;
    std::vector<Vec3> axis;
    std::vector<double> strength;
    uint64_t sublattices;
    std::vector<IonAnisotropy> expected;
    const char* error;  // nullptr: accepted
  };
  // 1/√2 is the expected component for the (3, 3, 0) axis, whose length is 3√2.
  const double r = 1 / std::sqrt(2.0);
  const Case cases[] = {
      {"scaled", {{0, 0, 2}}, {0.5}, 1, {{{0, 0, 1}, 0.5}}, nullptr},
      {"diagonal",
       {{3, 3, 0}, {0, -4, 0}},
       {1, -2},
       2,
       {{{r, r, 0}, 1}, {{0, -1, 0}, -2}},
       nullptr},
      {"extra_axes_ignored",
       {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
       {1, 2},
       2,
       {{{1, 0, 0}, 1}, {{0, 1, 0}, 2}},
       nullptr},
      {"empty_lists", {}, {}, 3, {}, nullptr},
      {"zero_axis",
       {{0, 0, 0}},
       {0.5},
       1,
       {},
       "Anisotropy direction vector [0.0, 0.0, 0.0] has zero length"},
      {"negative_zero_axis",
       {{1, 0, 0}, {-0.0, 0, 0}},
       {1, 1},
       2,
       {},
       "Anisotropy direction vector [-0.0, 0.0, 0.0] has zero length"},
      {"underflowing_axis", {{1e-170, 0, 0}}, {1}, 1, {{{1, 0, 0}, 1}}, nullptr},
      {"infinite_component",
       {{kInf, 0, 0}},
       {1},
       1,
       {},
       "Anisotropy direction vector [inf, 0.0, 0.0] must be finite"},
      {"nan_component",
       {{0, 0, 1}, {0, kNaN, 1}},
       {1, 1},
       2,
       {},
       "Anisotropy direction vector [0.0, NaN, 1.0] must be finite"},
      {"non_finite_before_zero_length",
       {{0, 0, -kInf}},
       {1},
       1,
       {},
       "Anisotropy direction vector [0.0, 0.0, -inf] must be finite"},
      {"entries_in_order",
       {{0, 0, 0}, {kNaN, 0, 0}},
       {1, 1},
       2,
       {},
       "Anisotropy direction vector [0.0, 0.0, 0.0] has zero length"},
      {"too_few",
       {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
       {1, 1},
       3,
       {},
       "anisotropy has 2 entries but sublattices is 3; give one axis and one strength per "
       "sublattice"},
  };
  for (const auto& k : cases) {
    Config c = base(k.sublattices);
    c.anisotropy = Anisotropy{k.axis, k.strength};
    // Error cases compare only the message.
    if (k.error) {
      EXPECT_EQ(k.error, error_of(normalize_anisotropy, c)) << k.name;
      continue;
    }
    normalize_anisotropy(c);
    ASSERT_EQ(k.expected.size(), c.ion_anisotropy.size()) << k.name;
    for (size_t i = 0; i < k.expected.size(); ++i) {
      for (size_t j = 0; j < 3; ++j) {
        // Axes allow the usual four-ULP slack; strengths are passed through and compared exactly.
        EXPECT_DOUBLE_EQ(k.expected[i].axis[j], c.ion_anisotropy[i].axis[j]) << k.name;
      }
      EXPECT_EQ(k.expected[i].strength, c.ion_anisotropy[i].strength) << k.name;
    }
  }
  // Without an anisotropy entry the step produces nothing and does not throw.
  Config none = base();
  normalize_anisotropy(none);
  EXPECT_TRUE(none.ion_anisotropy.empty());
}

// A one-sublattice configuration with strength 1 isolates the axis; at() throws rather than
// reading past an empty result.
Vec3 normalized(const Vec3& axis) {
  Config c = base();
  c.anisotropy = Anisotropy{{axis}, {1.0}};
  normalize_anisotropy(c);
  EXPECT_EQ(1u, c.ion_anisotropy.size());
  return c.ion_anisotropy.at(0).axis;
}

// Bitwise equality, so that -0.0 and 0.0 differ and no rounding slack is allowed.
bool same_bits(const Vec3& a, const Vec3& b) {
  for (size_t i = 0; i < 3; ++i) {
    if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) return false;
  }
  return true;
}

// Axes whose squared length overflows, underflows to zero or to a subnormal number keep their
// direction; every result has unit length.
TEST(couplings_test, anisotropy_axes_of_extreme_length) {
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double r2 = 1 / std::sqrt(2.0);
  const double r3 = 1 / std::sqrt(3.0);
  const struct {
    const char* name;
    Vec3 axis;
    Vec3 expected;
  } cases[] = {
      {"long", {0, 0, 1e200}, {0, 0, 1}},
      {"long_negative", {0, -1e200, 0}, {0, -1, 0}},
      {"short", {0, 0, 1e-200}, {0, 0, 1}},
      {"smallest_subnormal", {tiny, 0, 0}, {1, 0, 0}},
      {"subnormals_mixed_signs", {tiny, -tiny, tiny}, {r3, -r3, r3}},
      {"largest", {max, -max, max}, {r3, -r3, r3}},
      {"squares_overflow_together", {1e154, 1e154, 1e154}, {r3, r3, r3}},
      {"subnormal_square_sum", {1e-160, 0, 0}, {1, 0, 0}},
      {"subnormal_square_sum_negative", {0, -3e-162, 0}, {0, -1, 0}},
      {"far_apart_magnitudes", {1e300, 1e-300, -1e300}, {r2, 0, -r2}},
      {"negative_zero_kept", {-0.0, 1e-200, 0}, {-0.0, 1, 0}},
  };
  for (const auto& c : cases) {
    const Vec3 got = normalized(c.axis);
    EXPECT_TRUE(same_bits(c.expected, got))
        << c.name << ": " << got[0] << " " << got[1] << " " << got[2];
  }

  // A 3-4-5 triangle gives length 5e200, so the first two components become -0.6 and 0.8, and
  // 1e-300 divided by 5e200 underflows to zero. Tolerant comparison is used because the last bit
  // may differ from the decimal values.
  const Vec3 mixed = normalized({-3e200, 4e200, 1e-300});
  EXPECT_DOUBLE_EQ(-0.6, mixed[0]);
  EXPECT_DOUBLE_EQ(0.8, mixed[1]);
  EXPECT_EQ(0.0, mixed[2]);
}

// Where the squared length is a normal number the axis is exactly what plain division by its
// length gives; the expected values are that division's results, digit for digit (scaling by
// the largest component first would change the last bit of several of them).
TEST(couplings_test, anisotropy_axes_of_ordinary_length_are_unchanged) {
  const struct {
    Vec3 axis;
    Vec3 expected;
  } cases[] = {
      {{0, 0, 2}, {0, 0, 1}},
      {{-0.0, 0, 2}, {-0.0, 0, 1}},
      {{3, 3, 0}, {0.7071067811865476, 0.7071067811865476, 0}},
      {{1, 2, 3}, {0.2672612419124244, 0.5345224838248488, 0.8017837257372732}},
      {{-0.3, 0.7, 1e-3}, {-0.3939189589940046, 0.9191442376526773, 0.001313063196646682}},
      {{1e150, 2e150, -3e150}, {0.2672612419124244, 0.5345224838248488, -0.8017837257372732}},
      {{1e-150, 0, 1e-151}, {0.9950371902099892, 0, 0.09950371902099892}},
  };
  for (const auto& c : cases) {
    const Vec3 got = normalized(c.axis);
    EXPECT_TRUE(same_bits(c.expected, got)) << c.axis[0] << " " << c.axis[1] << " " << c.axis[2]
                                            << " gave " << got[0] << " " << got[1] << " " << got[2];
  }
}

}  // namespace
}  // namespace tarnuq

/*
 * Checks the periodic neighbour search. neighbors_between, neighbors_from and neighbors_all_pairs
 * list image candidates, each with an integer cell offset and a distance inside an inclusive
 * window. select_shell sorts those candidates by distance and groups tied distances into numbered
 * shells. The helper cubic builds a search input for a cube of edge a with per-axis periodicity,
 * and offsets_of reduces results to their offsets so whole sequences, order included, can be
 * compared. Further cases cover open axes, degenerate or thin cells, non-finite input, radius
 * limits counted over all pairs, and saturation of huge offsets.
 */
#include "lattice/neighbors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "run_error.hpp"

namespace tarnuq {
namespace {

using Offset = std::array<int64_t, 3>;

// Builds an input for a cubic cell of edge a holding the given sites; the tolerance of 1e-4 is
// what lets distances just outside a window still count in the window tests below.
NeighborSearchInput cubic(std::vector<Vec3> sites,
                          std::array<bool, 3> periodic = {true, true, true}, double a = 1.0) {
  NeighborSearchInput in;
  in.sites = std::move(sites);
  in.lattice = Cell{{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
  in.tolerance = 1e-4;
  in.periodic = periodic;
  return in;
}

// Keeps only the offsets, in result order, so a test can compare the enumeration sequence without
// matching distances as well.
std::vector<Offset> offsets_of(const std::vector<NeighborCandidate>& cs) {
  std::vector<Offset> out;
  for (const auto& c : cs) out.push_back(c.offset);
  return out;
}

// Same reduction for the bonds returned by select_shell, whose order after sorting is also
// checked.
std::vector<Offset> offsets_of(const std::vector<ShellBond>& bs) {
  std::vector<Offset> out;
  for (const auto& b : bs) out.push_back(b.offset);
  return out;
}

// One site in a unit cube: the six images at distance 1 come out ordered lexicographically by
// offset, and shell 1 keeps that order because all six distances tie.
TEST(neighbors_test, simple_cubic_first_shell_in_enumeration_order) {
  const auto found = neighbors_between(cubic({{0, 0, 0}}), 0, 0, 0.0, 1.0);
  const std::vector<Offset> expected{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1},
                                     {0, 0, 1},  {0, 1, 0},  {1, 0, 0}};
  EXPECT_EQ(expected, offsets_of(found));
  for (const auto& c : found) {
    EXPECT_EQ(0u, c.from);
    EXPECT_EQ(0u, c.to);
    // Exact comparison: the computed distance must be 1.0 with no rounding at all.
    EXPECT_EQ(1.0, c.distance);
  }
  EXPECT_EQ(expected, offsets_of(select_shell(found, 1, 1e-4)));
}

// A non-periodic axis contributes only offset 0, so a lone site finds images only along its
// periodic axes, and none when every axis is open.
TEST(neighbors_test, open_axes_use_offset_zero_only) {
  struct Case {
    std::array<bool, 3> periodic;
    std::vector<Offset> expected;
  };
  const Case cases[] = {
      {{true, false, false}, {{-1, 0, 0}, {1, 0, 0}}},
      {{false, false, true}, {{0, 0, -1}, {0, 0, 1}}},
      {{false, false, false}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected,
              offsets_of(neighbors_between(cubic({{0, 0, 0}}, c.periodic), 0, 0, 0, 1)));
  }
}

// With a = 2 and radius 3.5 the shells lie at 2 (6 images), 2√2 ≈ 2.83 (12) and 2√3 ≈ 3.46 (8);
// the next, at 4, is outside the radius.
TEST(neighbors_test, simple_cubic_second_and_third_shells) {
  const auto found = neighbors_between(cubic({{0, 0, 0}}, {true, true, true}, 2.0), 0, 0, 0, 3.5);
  const auto second = select_shell(found, 2, 1e-4);
  ASSERT_EQ(12u, second.size());
  for (const auto& b : second) {
    EXPECT_EQ(2, std::abs(b.offset[0]) + std::abs(b.offset[1]) + std::abs(b.offset[2]));
  }
  // Distances tie within the shell, so the enumeration order survives the sort.
  EXPECT_EQ((Offset{-1, -1, 0}), second.front().offset);
  EXPECT_EQ((Offset{1, 1, 0}), second.back().offset);
  EXPECT_EQ(8u, select_shell(found, 3, 1e-4).size());
  // Only three shells fit inside radius 3.5, so order 9 gives an empty result rather than an
  // error.
  EXPECT_TRUE(select_shell(found, 9, 1e-4).empty());
}

// Site 1 is the cube centre, at 2.87·√3/2 ≈ 2.485 from site 0, so it forms shell 1, and the edge
// images of site 0 itself, at 2.87, form shell 2.
TEST(neighbors_test, bcc_and_fcc_first_shells) {
  // bcc as a conventional cube with two sites: from site 0, the 8 neighbours are all site 1.
  const auto bcc = cubic({{0, 0, 0}, {1.435, 1.435, 1.435}}, {true, true, true}, 2.87);
  std::vector<NeighborCandidate> from0 = neighbors_between(bcc, 0, 0, 0, 2.87);
  const auto to1 = neighbors_between(bcc, 0, 1, 0, 2.87);
  // Concatenating the 0→0 and 0→1 candidates lets select_shell rank both partners together: first
  // the 8 images of site 1, then the 6 images of site 0.
  from0.insert(from0.end(), to1.begin(), to1.end());
  const auto shell = select_shell(from0, 1, 1e-4);
  ASSERT_EQ(8u, shell.size());
  for (const auto& b : shell) EXPECT_EQ(1u, b.to);
  EXPECT_EQ(6u, select_shell(from0, 2, 1e-4).size());

  // fcc primitive cell, one site: 12 nearest neighbours at a/sqrt(2).
  NeighborSearchInput fcc;
  fcc.sites = {{0, 0, 0}};
  fcc.lattice = Cell{{{0, 1.8, 1.8}, {1.8, 0, 1.8}, {1.8, 1.8, 0}}};
  fcc.periodic = {true, true, true};
  // The radius 1.8·√2 ≈ 2.546 equals the nearest-neighbour distance, and the second check shows
  // that nothing farther than shell 1 is admitted.
  const auto fcc_found = neighbors_between(fcc, 0, 0, 0, std::sqrt(2 * 1.8 * 1.8));
  EXPECT_EQ(12u, select_shell(fcc_found, 1, 1e-4).size());
  EXPECT_EQ(12u, fcc_found.size());
}

// Corner and centre sites of a unit cube at radius 0.9: same-site images lie at 1, so the only
// hits are the 8 cube corners around each site at √0.75 ≈ 0.866, giving 16 candidates.
TEST(neighbors_test, all_pairs_order_and_two_sublattices) {
  const auto in = cubic({{0, 0, 0}, {0.5, 0.5, 0.5}});
  const auto all = neighbors_all_pairs(in, 0, 0.9);
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  for (const auto& c : all) {
    // Collapses consecutive candidates with the same (from, to) into one entry, so the vector
    // records the order in which pairs are visited.
    if (pairs.empty() || pairs.back() != std::pair(c.from, c.to)) pairs.emplace_back(c.from, c.to);
  }
  const std::vector<std::pair<uint64_t, uint64_t>> expected{{0, 1}, {1, 0}};  // 0-0 and 1-1: none
  EXPECT_EQ(expected, pairs);
  EXPECT_EQ(16u, all.size());
  // Partner 1 of site 0 lies at r1 + n·a; the offsets of the pair (0, 1) are the cube corners
  // shifted by -1, those of (1, 0) the same corners shifted by 0.
  EXPECT_EQ((Offset{-1, -1, -1}), all.front().offset);
  EXPECT_EQ((Offset{1, 1, 1}), all.back().offset);
  EXPECT_EQ(std::sqrt(0.75), all.front().distance);

  // Radius 1.0 adds the 6 unit images of each site to itself. with_self[5] being the last 0→0 and
  // with_self[6] the first 0→1 shows pairs come in the order (0,0), (0,1), (1,0), (1,1).
  const auto with_self = neighbors_all_pairs(in, 0, 1.0);
  EXPECT_EQ(28u, with_self.size());  // 6 + 8 + 8 + 6
  EXPECT_EQ(0u, with_self[5].to);
  EXPECT_EQ(1u, with_self[6].to);
}

// With tolerance 1e-4, a distance 0.5e-4 outside [min, max] still counts, one 2e-4 outside does
// not, and min == max selects one exact distance.
TEST(neighbors_test, window_is_inclusive_with_tolerance) {
  struct Case {
    double position;  // second site along x
    double min, max;
    size_t expected;  // candidates from 0 to 1 at offset 0 only (open axes)
  };
  const Case cases[] = {
      {1.0 + 0.5e-4, 1.0, 1.0, 1}, {1.0 - 0.5e-4, 1.0, 1.0, 1}, {1.0 + 2e-4, 1.0, 1.0, 0},
      {0.5, 1.0, 2.0, 0},          {0.5, 0.0, 0.4, 0},          {0.5, 0.5, 0.5, 1},
  };
  for (const auto& c : cases) {
    // Edge 10 with all axes open leaves only offset 0, so each case tests the single direct
    // distance along x.
    const auto in = cubic({{0, 0, 0}, {c.position, 0, 0}}, {false, false, false}, 10.0);
    EXPECT_EQ(c.expected, neighbors_between(in, 0, 1, c.min, c.max).size()) << c.position;
  }
}

// With a3 = (1,1,0) in the plane of a1 and a2 the cell has zero volume, and only offset 0 is
// searched. Site 1 is found once at 0.3, and site 0 has no image of itself.
TEST(neighbors_test, degenerate_cell_gives_offset_zero_only) {
  NeighborSearchInput in = cubic({{0, 0, 0}, {0.3, 0, 0}});
  in.lattice[2] = {1, 1, 0};  // coplanar with a1 and a2
  const auto found = neighbors_between(in, 0, 1, 0, 5);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ((Offset{0, 0, 0}), found[0].offset);
  EXPECT_TRUE(neighbors_between(in, 0, 0, 0, 5).empty());
}

TEST(neighbors_test, shell_reference_is_the_first_distance) {
  const auto make = [](std::vector<double> distances) {
    std::vector<NeighborCandidate> cs;
    for (size_t i = 0; i < distances.size(); ++i) {
      cs.push_back({0, 0, {static_cast<int64_t>(i), 0, 0}, distances[i]});
    }
    return cs;
  };
  struct Case {
    std::vector<double> distances;
    uint64_t n;
    std::vector<Offset> expected;  // x = index of the input candidate
  };
  // First pair traced: sorted, the distances are 1.0 (index 1), 1.00005 (2) and 1.0002 (0).
  // 1.00005 is within 1e-4 of 1.0 and joins shell 1; 1.0002 is not, so it opens shell 2.
  const Case cases[] = {
      {{1.0002, 1.0, 1.00005}, 1, {{1, 0, 0}, {2, 0, 0}}},
      {{1.0002, 1.0, 1.00005}, 2, {{0, 0, 0}}},
      {{1.0, 1.00008, 1.00016}, 1, {{0, 0, 0}, {1, 0, 0}}},
      {{1.0, 1.00008, 1.00016}, 2, {{2, 0, 0}}},
      // Coincident images form shell 0, which no order >= 1 selects.
      {{0.0, 0.00005, 1.0}, 1, {{2, 0, 0}}},
      {{0.0, 0.00005, 1.0}, 0, {{0, 0, 0}, {1, 0, 0}}},
      {{1.0, 2.0}, 3, {}},
      // Stable under the total order: -0.0 sorts before +0.0, equal keys keep input order.
      {{0.0, -0.0, 0.0}, 0, {{1, 0, 0}, {0, 0, 0}, {2, 0, 0}}},
      {{2.0, 1.0, 2.0, 1.0}, 2, {{0, 0, 0}, {2, 0, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, offsets_of(select_shell(make(c.distances), c.n, 1e-4)));
  }
}

// Non-finite input, or a radius that would cover too many images, throws RunError whose message
// names the radius. The loop stores what() or a placeholder, so each case compares one string.
TEST(neighbors_test, refuses_unsearchable_input) {
  struct Case {
    NeighborSearchInput input;
    double max;
    std::string expected;
  };
  NeighborSearchInput nan_site = cubic({{0, 0, 0}, {std::nan(""), 0, 0}});
  NeighborSearchInput inf_cell = cubic({{0, 0, 0}});
  inf_cell.lattice[1][1] = std::numeric_limits<double>::infinity();
  NeighborSearchInput thin = cubic({{0, 0, 0}});
  // A first lattice vector of length 1e-3 packs images densely along x, so radius 40 is refused
  // here although a unit cube accepts it.
  thin.lattice[0] = {1e-3, 0, 0};
  const Case cases[] = {
      {nan_site, 1.0,
       "structure has non-finite lattice vectors or positions; cannot search neighbours"},
      {inf_cell, 1.0,
       "structure has non-finite lattice vectors or positions; cannot search neighbours"},
      {cubic({{0, 0, 0}}), 1000.0, "neighbour search radius 1000 is too large for this cell"},
      {thin, 40.0, "neighbour search radius 40 is too large for this cell"},
      // 283^3 cells are allowed, but about 1.15e7 images lie within radius 140.
      {cubic({{0, 0, 0}}), 140.0, "neighbour search radius 140 is too large for this cell"},
      {cubic({{0, 0, 0}}), std::numeric_limits<double>::infinity(),
       "neighbour search radius inf is too large for this cell"},
  };
  for (const auto& c : cases) {
    std::string got = "<no error>";
    try {
      neighbors_between(c.input, 0, 0, 0, c.max);
    } catch (const RunError& e) {
      got = e.what();
    }
    EXPECT_EQ(c.expected, got);
  }
  // Open axes keep any radius cheap: one offset per axis.
  EXPECT_EQ(0u, neighbors_between(cubic({{0, 0, 0}}, {false, false, false}), 0, 0, 0, 1e6).size());
}

TEST(neighbors_test, cell_bound_covers_all_pairs_together) {
  // 200 sites: every pair alone visits about 23^3 cells at radius 10, all 40000 pairs together
  // about 4.9e8, so the whole search is refused before any enumeration.
  std::vector<Vec3> sites;
  for (int i = 0; i < 200; ++i) sites.push_back({i / 200.0, 0, 0});
  const auto in = cubic(sites);
  // neighbor_search_cells reports the cells a single pair would visit; this count stays below 1e5,
  // so the single-pair search just below proceeds and finds partners.
  EXPECT_LT(neighbor_search_cells(in, 0, 199, 10.0), 1e5);
  EXPECT_FALSE(neighbors_between(in, 0, 199, 9.9, 10.0).empty());
  // neighbors_from for site 3 must return as many candidates as neighbors_between summed over all
  // 200 partners.
  EXPECT_EQ(neighbors_from(in, 3, 0.0, 1.0).size(), [&] {
    size_t count = 0;
    for (uint64_t to = 0; to < 200; ++to) count += neighbors_between(in, 3, to, 0.0, 1.0).size();
    return count;
  }());
  // Only the all-pairs call is refused, because its bound counts cells for all 40000 pairs
  // together.
  std::string got = "<no error>";
  try {
    neighbors_all_pairs(in, 0.0, 10.0);
  } catch (const RunError& e) {
    got = e.what();
  }
  EXPECT_EQ("neighbour search radius 10 is too large for this cell", got);
}

// A window wholly below zero admits no distance, and the call returns empty instead of throwing.
TEST(neighbors_test, negative_radius_finds_nothing) {
  EXPECT_TRUE(neighbors_between(cubic({{0, 0, 0}}), 0, 0, -20.0, -10.0).empty());
}

TEST(neighbors_test, far_site_saturates_instead_of_overflowing) {
  // Offsets beyond 64 bits clamp; the search must stay finite and find nothing near.
  const auto in = cubic({{0, 0, 0}, {1e30, 0, 0}}, {true, false, false});
  EXPECT_TRUE(neighbors_between(in, 0, 1, 0, 1.0).empty());
}

}  // namespace
}  // namespace tarnuq

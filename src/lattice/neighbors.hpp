#pragma once
// Periodic-image neighbour search over the magnetic sites of a structure.

#include <array>
#include <cstdint>
#include <vector>

#include "config/config.hpp"

namespace tarnuq {

struct NeighborSearchInput {
  std::vector<Vec3> sites;  // index = sublattice
  Cell lattice{};
  double tolerance = 1e-4;
  std::array<bool, 3> periodic{};
};

struct NeighborCandidate {
  uint64_t from = 0;
  uint64_t to = 0;
  std::array<int64_t, 3> offset{};
  double distance = 0.0;
};

struct ShellBond {
  uint64_t from = 0;
  uint64_t to = 0;
  std::array<int64_t, 3> offset{};
};

// Every image of site `to` within [min - tolerance, max + tolerance] of site `from`, offsets
// enumerated k1, then k2, then k3 ascending; the site itself is skipped. Throws RunError when
// the sites or lattice are not finite, when the offset box exceeds 100000000 cells, or when
// more than 10000000 candidates are found (both "neighbour search radius {max} is too large
// for this cell").
std::vector<NeighborCandidate> neighbors_between(const NeighborSearchInput& input, uint64_t from,
                                                 uint64_t to, double min, double max);
// neighbors_between for (from, 0), (from, 1), ... concatenated. Throws like it; the cell
// bound applies to the sum over all targets.
std::vector<NeighborCandidate> neighbors_from(const NeighborSearchInput& input, uint64_t from,
                                              double min, double max);

// neighbors_between for every ordered pair, `from` in the outer loop. Throws like it; the
// cell bound applies to the sum over all pairs.
std::vector<NeighborCandidate> neighbors_all_pairs(const NeighborSearchInput& input, double min,
                                                   double max);
// Offset-box cells the search of one pair visits at radius max. Throws RunError when the
// sites or lattice are not finite.
double neighbor_search_cells(const NeighborSearchInput& input, uint64_t from, uint64_t to,
                             double max);

// Throws RunError ("neighbour search radius {max} is too large for this cell") when one search
// would visit more than 100000000 cells in all.
void check_neighbor_search_size(double cells, double max);

// The bonds of shell n (1 = nearest) after a stable sort by distance; a shell starts where a
// distance is more than `tolerance` above the first distance of the previous shell, and
// distances within `tolerance` of zero form shell 0.
std::vector<ShellBond> select_shell(std::vector<NeighborCandidate> candidates, uint64_t n,
                                    double tolerance);

}  // namespace tarnuq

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

std::vector<NeighborCandidate> neighbors_between(const NeighborSearchInput& input, uint64_t from,
                                                 uint64_t to, double min, double max);
std::vector<NeighborCandidate> neighbors_all_pairs(const NeighborSearchInput& input, double min,
                                                   double max);
std::vector<ShellBond> select_shell(std::vector<NeighborCandidate> candidates, uint64_t n,
                                    double tolerance);

}  // namespace tarnuq

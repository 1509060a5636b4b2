// placeholder until the neighbour search lands
#include "lattice/neighbors.hpp"
namespace tarnuq {
std::vector<NeighborCandidate> neighbors_between(const NeighborSearchInput&, uint64_t, uint64_t,
                                                 double, double) { return {}; }
std::vector<NeighborCandidate> neighbors_all_pairs(const NeighborSearchInput&, double, double) {
  return {};
}
std::vector<ShellBond> select_shell(std::vector<NeighborCandidate>, uint64_t, double) { return {}; }
}  // namespace tarnuq

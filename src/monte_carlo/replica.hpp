#pragma once
// The Monte Carlo state of one replica and the step that advances it.

#include <cstdint>
#include <vector>

#include "config/enums.hpp"
#include "lattice/grid.hpp"
#include "spin/rng.hpp"

namespace tarnuq {

// Scratch of the Wolff update, kept between updates; every update starts with all flags clear
// (an update clears exactly the flags of its own cluster before it returns).
struct WolffScratch {
  std::vector<uint8_t> visited;
  std::vector<uint32_t> queue;  // consumed prefix = the cluster, in order
};

struct Replica {
  Algorithm algorithm = Algorithm::Metropolis;
  McgRng rng{1};
  double beta = 0.0;  // 1/(kB T) in 1/eV; +inf at T = 0
  HamiltonianTerms terms;
  WolffScratch scratch;
};

// One sweep: n Metropolis trials in site order, or one Wolff cluster update.
template <class S>
void monte_carlo_step(Replica& replica, Lattice<S>& lattice);

extern template void monte_carlo_step<IsingSpin>(Replica&, Lattice<IsingSpin>&);
extern template void monte_carlo_step<XYSpin>(Replica&, Lattice<XYSpin>&);
extern template void monte_carlo_step<HeisenbergSpin>(Replica&, Lattice<HeisenbergSpin>&);

}  // namespace tarnuq

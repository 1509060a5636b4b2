#pragma once
// The Metropolis sweep: one single-site trial at every site, in site order.

#include "lattice/grid.hpp"
#include "monte_carlo/replica.hpp"

namespace tarnuq {

// Trial spin: Ising -s_i; XY / Heisenberg a random direction of the site's magnitude. A move
// with dE < 0 is accepted without a draw; at T = 0 (beta = +inf) every other move is rejected
// without a draw; otherwise u = next_f64 decides: dE > 0 accepts iff exp(-beta dE) > u, and
// dE == 0 accepts iff u < 0.5 (so that a site with zero field is not flipped back and forth in
// lockstep with the sweep). A NaN dE is never accepted.
template <class S>
void metropolis_sweep(Replica& replica, Lattice<S>& lattice);

extern template void metropolis_sweep<IsingSpin>(Replica&, Lattice<IsingSpin>&);
extern template void metropolis_sweep<XYSpin>(Replica&, Lattice<XYSpin>&);
extern template void metropolis_sweep<HeisenbergSpin>(Replica&, Lattice<HeisenbergSpin>&);

}  // namespace tarnuq

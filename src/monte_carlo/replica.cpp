/*
 * Picks the update for one Monte Carlo step from the replica's algorithm field: Wolff runs one
 * cluster update and drops its cluster size, and every other value runs one Metropolis sweep.
 */
#include "monte_carlo/replica.hpp"

#include "monte_carlo/metropolis.hpp"
#include "monte_carlo/wolff.hpp"

namespace tarnuq {

template <class S>
void monte_carlo_step(Replica& replica, Lattice<S>& lattice) {
  if (replica.algorithm == Algorithm::Wolff) {
    wolff_update(replica, lattice);
  } else {
    metropolis_sweep(replica, lattice);
  }
}

template void monte_carlo_step<IsingSpin>(Replica&, Lattice<IsingSpin>&);
template void monte_carlo_step<XYSpin>(Replica&, Lattice<XYSpin>&);
template void monte_carlo_step<HeisenbergSpin>(Replica&, Lattice<HeisenbergSpin>&);

}  // namespace tarnuq

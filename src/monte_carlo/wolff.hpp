#pragma once
// The Wolff cluster update.

#include <cstdint>

#include "lattice/grid.hpp"
#include "monte_carlo/replica.hpp"

namespace tarnuq {

// Draws, in order: the seed site, the reflection vector (XY / Heisenberg), one output per
// neighbour that reaches the bond test, and one for the cluster anisotropy test when the
// replica's anisotropy term is on, beta is finite and the cluster's anisotropy change is not
// negative. An Ising bond is satisfied when J s_i s_j > 0: with J >= 0 only same-sign
// neighbours are tested, with J < 0 only opposite-sign ones, both with weight |J| m_i m_j.
// Returns the cluster size (flipped or not).
template <class S>
uint64_t wolff_update(Replica& replica, Lattice<S>& lattice);

extern template uint64_t wolff_update<IsingSpin>(Replica&, Lattice<IsingSpin>&);
extern template uint64_t wolff_update<XYSpin>(Replica&, Lattice<XYSpin>&);
extern template uint64_t wolff_update<HeisenbergSpin>(Replica&, Lattice<HeisenbergSpin>&);

}  // namespace tarnuq

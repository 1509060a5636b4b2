#pragma once
// Site and total energies of H = -1/2 sum_(i,j) J_ij s_i.s_j - sum_i K_i (s_i.e_i)^2, in eV.

#include "lattice/grid.hpp"

namespace tarnuq {

template <class S>
double total_energy(const Lattice<S>& lattice);

}  // namespace tarnuq

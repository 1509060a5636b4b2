#pragma once
// Site and total energies of H = -1/2 sum_(i,j) J_ij s_i.s_j - sum_i K_i (s_i.e_i)^2, in eV.

#include <cstdint>

#include "lattice/grid.hpp"

namespace tarnuq {

// Energy of site i if it held `spin`, all other spins as they are now: every bond of the site
// counts fully (no factor 1/2), so a single-site move changes H by the difference of two calls.
template <class S>
double site_energy(const Lattice<S>& lattice, uint64_t i, const S& spin);

// H of the lattice's current spins; 0 when both terms are off.
template <class S>
double total_energy(const Lattice<S>& lattice);

extern template double site_energy<IsingSpin>(const Lattice<IsingSpin>&, uint64_t,
                                              const IsingSpin&);
extern template double site_energy<XYSpin>(const Lattice<XYSpin>&, uint64_t, const XYSpin&);
extern template double site_energy<HeisenbergSpin>(const Lattice<HeisenbergSpin>&, uint64_t,
                                                   const HeisenbergSpin&);
extern template double total_energy<IsingSpin>(const Lattice<IsingSpin>&);
extern template double total_energy<XYSpin>(const Lattice<XYSpin>&);
extern template double total_energy<HeisenbergSpin>(const Lattice<HeisenbergSpin>&);

}  // namespace tarnuq

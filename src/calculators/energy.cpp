/*
 * Computes energies from a lattice whose bonds are stored per site: site i owns entries
 * bond_offsets[i] up to bond_offsets[i+1] of bond_targets and bond_strengths, plus one
 * SiteAnisotropy per site. total_energy picks one of three compile-time variants of
 * total_energy_impl from the lattice's terms, so the per-site loop carries no term tests.
 * site_energy tests the terms at run time and counts exchange bonds in full, while the total
 * halves them.
 */
#include "calculators/energy.hpp"

namespace tarnuq {
namespace {

template <class S, bool kExchange, bool kAnisotropy>
double total_energy_impl(const Lattice<S>& lattice) {
  const S* s = lattice.spins.data();
  const uint64_t* offsets = lattice.bond_offsets.data();
  const uint32_t* targets = lattice.bond_targets.data();
  const double* strengths = lattice.bond_strengths.data();
  const SiteAnisotropy* anisotropy = lattice.anisotropy.data();
  double sum = 0.0;
  for (uint64_t i = 0, n = lattice.n; i < n; ++i) {
    double t = 0.0;
    if constexpr (kExchange) {
      // Half the running sum of -J s_i.s_j over the bonds of i, in list order. The products
      // are summed one bond at a time (not through a local field), so that the result does
      // not depend on how magnitudes and J round together.
      const S s_i = s[i];
      double x = 0.0;
      for (uint64_t b = offsets[i], e = offsets[i + 1]; b < e; ++b) {
        x += -strengths[b] * dot(s_i, s[targets[b]]);
      }
      // The 0.5 is the 1/2 of the double sum over ordered pairs, e.g. two aligned unit Ising spins
      // bonded both ways with J = 1 give x = -1 at each site and a total of -1.
      t = 0.5 * x;
    }
    if constexpr (kAnisotropy) {
      const double a = project(s[i], anisotropy[i].axis);
      // The term is -K a^2, e.g. projection a = 0.6 and K = 2 give -0.72 whatever the sign of a.
      t = t - anisotropy[i].strength * a * a;
    }
    sum += t;
  }
  return sum;
}

}  // namespace

template <class S>
double site_energy(const Lattice<S>& lattice, uint64_t i, const S& spin) {
  double energy = 0.0;
  if (lattice.terms.exchange) {
    const S* s = lattice.spins.data();
    double sum = 0.0;
    for (uint64_t b = lattice.bond_offsets[i], e = lattice.bond_offsets[i + 1]; b < e; ++b) {
      // The trial `spin` replaces s[i] here, while every neighbour is read from the current
      // lattice.
      sum += -lattice.bond_strengths[b] * dot(spin, s[lattice.bond_targets[b]]);
    }
    energy += sum;
  }
  if (lattice.terms.anisotropy) {
    const double a = project(spin, lattice.anisotropy[i].axis);
    energy = energy - lattice.anisotropy[i].strength * a * a;
  }
  return energy;
}

template <class S>
double total_energy(const Lattice<S>& lattice) {
  const HamiltonianTerms terms = lattice.terms;
  if (terms.exchange) {
    return terms.anisotropy ? total_energy_impl<S, true, true>(lattice)
                            : total_energy_impl<S, true, false>(lattice);
  }
  // The anisotropy-only variant skips the bond lists; with neither term on, 0.0 is returned
  // without reading the lattice.
  return terms.anisotropy ? total_energy_impl<S, false, true>(lattice) : 0.0;
}

// These instantiations match the header's extern declarations, so the three spin types are
// compiled only in this unit.
template double site_energy<IsingSpin>(const Lattice<IsingSpin>&, uint64_t, const IsingSpin&);
template double site_energy<XYSpin>(const Lattice<XYSpin>&, uint64_t, const XYSpin&);
template double site_energy<HeisenbergSpin>(const Lattice<HeisenbergSpin>&, uint64_t,
                                            const HeisenbergSpin&);
template double total_energy<IsingSpin>(const Lattice<IsingSpin>&);
template double total_energy<XYSpin>(const Lattice<XYSpin>&);
template double total_energy<HeisenbergSpin>(const Lattice<HeisenbergSpin>&);

}  // namespace tarnuq

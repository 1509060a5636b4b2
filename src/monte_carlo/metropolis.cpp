#include "monte_carlo/metropolis.hpp"

#include <cmath>

namespace tarnuq {
namespace {

// exp(-beta dE) for recent dE >= 0. An Ising lattice has few distinct energy changes, so
// most trials find theirs here; a hit returns the very value exp would return.
class BoltzmannCache {
 public:
  explicit BoltzmannCache(double beta) : beta_(beta) {}
  double operator()(double de) {
    double value = NAN;  // exp(-beta dE) is never NaN for dE >= 0 and finite beta
    for (int k = 0; k < kSize; ++k) value = keys_[k] == de ? values_[k] : value;
    if (std::isnan(value)) [[unlikely]] {
      value = std::exp(-beta_ * de);
      keys_[next_] = de;
      values_[next_] = value;
      next_ = (next_ + 1) % kSize;
    }
    return value;
  }

 private:
  static constexpr int kSize = 4;
  double beta_;
  double keys_[kSize] = {NAN, NAN, NAN, NAN};  // NaN matches nothing
  double values_[kSize] = {};
  int next_ = 0;
};

// One sweep with the energy terms and the zero-temperature rule fixed at compile time.
// Ising: the exchange energy of the current spin is summed bond by bond as -J s_i s_j in list
// order, as site_energy does, and that of the flipped spin is exactly its negation; so a
// zero-field site gives dE == 0 exactly and the sign of a dE within rounding of zero (which
// decides the move at T = 0) does not depend on how magnitudes and J round together.
template <class S, bool kExchange, bool kAnisotropy, bool kFinite>
void sweep(Lattice<S>& lattice, McgRng& replica_rng, double beta) {
  McgRng rng = replica_rng;  // a local copy stays in registers
  // The spins are the only array written; none of the others overlaps them.
  S* __restrict s = lattice.spins.data();
  const uint64_t* __restrict offsets = lattice.bond_offsets.data();
  const uint32_t* __restrict targets = lattice.bond_targets.data();
  const double* __restrict strengths = lattice.bond_strengths.data();
  const double* __restrict magnitudes = lattice.magnitudes.data();
  const SiteAnisotropy* __restrict anisotropy = lattice.anisotropy.data();
  const uint64_t n = lattice.n;
  [[maybe_unused]] BoltzmannCache boltzmann(beta);
  for (uint64_t i = 0; i < n; ++i) {
    S trial;
    if constexpr (kIsIsing<S>) {
      trial = IsingSpin{-s[i].s};
    } else {
      trial = S::random(rng, magnitudes[i]);
    }
    const S current = s[i];
    double e_new = 0.0, e_old = 0.0;
    if constexpr (kExchange) {
      if constexpr (kIsIsing<S>) {
        const double s_i = current.s;
        double x = 0.0;
        for (uint64_t b = offsets[i], e = offsets[i + 1]; b < e; ++b) {
          x += -strengths[b] * (s_i * s[targets[b]].s);
        }
        e_new = -x;
        e_old = x;
      } else {
        // Local field h = sum_b J_b s_j, read once for both spins: a trial direction is drawn
        // at random, so a dE within rounding of zero has no weight here.
        S h{};
        for (uint64_t b = offsets[i], e = offsets[i + 1]; b < e; ++b) {
          h = h + strengths[b] * s[targets[b]];
        }
        e_new = -dot(trial, h);
        e_old = -dot(current, h);
      }
    }
    if constexpr (kAnisotropy) {
      const double k = anisotropy[i].strength;
      const double a_new = project(trial, anisotropy[i].axis);
      const double a_old = project(current, anisotropy[i].axis);
      e_new = e_new - k * a_new * a_new;
      e_old = e_old - k * a_old * a_old;
    }
    const double de = e_new - e_old;
    bool accept;
    if (de < 0.0) {
      accept = true;
    } else if constexpr (!kFinite) {
      accept = false;
    } else {
      const double u = rng.next_f64();
      if constexpr (kIsIsing<S>) {
        accept = de == 0.0 ? u < 0.5 : boltzmann(de) > u;
      } else {
        accept = de == 0.0 ? u < 0.5 : std::exp(-beta * de) > u;
      }
    }
    if (accept) s[i] = trial;
  }
  replica_rng = rng;
}

template <class S, bool kExchange, bool kAnisotropy>
void sweep_at(Lattice<S>& lattice, McgRng& rng, double beta) {
  if (std::isinf(beta)) {
    sweep<S, kExchange, kAnisotropy, false>(lattice, rng, beta);
  } else {
    sweep<S, kExchange, kAnisotropy, true>(lattice, rng, beta);
  }
}

}  // namespace

template <class S>
void metropolis_sweep(Replica& replica, Lattice<S>& lattice) {
  const HamiltonianTerms terms = lattice.terms;
  if (terms.exchange) {
    if (terms.anisotropy) {
      sweep_at<S, true, true>(lattice, replica.rng, replica.beta);
    } else {
      sweep_at<S, true, false>(lattice, replica.rng, replica.beta);
    }
  } else if (terms.anisotropy) {
    sweep_at<S, false, true>(lattice, replica.rng, replica.beta);
  } else {
    sweep_at<S, false, false>(lattice, replica.rng, replica.beta);
  }
}

template void metropolis_sweep<IsingSpin>(Replica&, Lattice<IsingSpin>&);
template void metropolis_sweep<XYSpin>(Replica&, Lattice<XYSpin>&);
template void metropolis_sweep<HeisenbergSpin>(Replica&, Lattice<HeisenbergSpin>&);

}  // namespace tarnuq

/*
 * One Wolff cluster update. A seed site is chosen at random and the cluster grows breadth-first
 * over bonds, each added with probability 1 - exp(-2 beta x). The whole cluster is then reflected
 * through the plane normal to a random unit direction r; for Ising spins this is a sign flip. The
 * replica's WolffScratch supplies the visited flags and the queue, and every update returns those
 * flags cleared. When anisotropy is on, the flip is accepted or rejected as a whole by a
 * Metropolis test on the anisotropy energy.
 */
#include "monte_carlo/wolff.hpp"

#include <cmath>
#include <limits>

namespace tarnuq {
namespace {

// Bond probability p = 1 - exp(-2 beta x); at T = 0, 1 for x > 0 and 0 otherwise. Ising
// weights repeat (uniform J and magnitudes), so the last (x, p) pair is kept: same value.
template <bool kFinite>
struct BondProbability {
  double beta;
  // NaN compares unequal to every x, so the first call always computes p.
  double last_x = std::numeric_limits<double>::quiet_NaN();
  double last_p = 0.0;

  double operator()(double x) {
    if constexpr (!kFinite) {
      return x > 0.0 ? 1.0 : 0.0;
    } else {
      // The test compares for exact equality, so a cache hit returns the same p that the exp call
      // would produce.
      if (x != last_x) {
        last_x = x;
        last_p = 1.0 - std::exp(-2.0 * beta * x);
      }
      return last_p;
    }
  }
};

template <class S, bool kFinite>
uint64_t update(Replica& replica, Lattice<S>& lattice) {
  const uint64_t n = lattice.n;
  // With no sites there is nothing to seed: no random draw is made and the cluster size is 0.
  if (n == 0) return 0;
  WolffScratch& scratch = replica.scratch;
  // The flags are reset only when the size changes; for the same size, the previous update has
  // already cleared them.
  if (scratch.visited.size() != n) scratch.visited.assign(n, 0);  // invariant: all clear
  // Each site enters the queue at most once, so n slots are enough and push_back never
  // reallocates.
  if (scratch.queue.capacity() < n) scratch.queue.reserve(n);
  scratch.queue.clear();
  std::vector<uint32_t>& queue = scratch.queue;
  uint8_t* visited = scratch.visited.data();

  S* s = lattice.spins.data();
  const uint64_t* offsets = lattice.bond_offsets.data();
  const uint32_t* targets = lattice.bond_targets.data();
  const double* strengths = lattice.bond_strengths.data();
  const double* magnitudes = lattice.magnitudes.data();
  const double beta = replica.beta;
  McgRng rng = replica.rng;

  const auto seed = static_cast<uint32_t>(rng.random_index(n));
  S r{};
  // The random number stream is consumed in order: the seed index, then r (non-Ising only), then
  // one draw per bond considered. For Ising, r stays S{}.
  if constexpr (!kIsIsing<S>) r = S::random(rng, 1.0);
  visited[seed] = 1;
  queue.push_back(seed);
  BondProbability<kFinite> probability{beta};

  // Growth reads unflipped spins; all flips happen after it.
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t i = queue[head];
    if constexpr (kIsIsing<S>) {
      const bool negative_i = s[i].s < 0.0;
      const double m_i = magnitudes[i];
      for (uint64_t b = offsets[i], e = offsets[i + 1]; b < e; ++b) {
        const uint32_t j = targets[b];
        if (visited[j]) continue;
        const bool same_sign = (s[j].s < 0.0) == negative_i;
        const double jb = strengths[b];
        // Satisfied bonds only: same signs for J >= 0, opposite signs for J < 0.
        if (same_sign == (jb < 0.0)) continue;
        // x = |J| m_i m_j. For example, J = 0.01 with magnitudes 1 and 2 gives x = 0.02 and p = 1
        // - exp(-0.04 beta).
        const double x = (std::fabs(jb) * m_i) * magnitudes[j];
        const double p = probability(x);
        if (p > rng.next_f64()) {
          visited[j] = 1;
          queue.push_back(j);
        }
      }
    } else {
      const double s_i_r = dot(s[i], r);
      for (uint64_t b = offsets[i], e = offsets[i + 1]; b < e; ++b) {
        const uint32_t j = targets[b];
        if (visited[j]) continue;
        // x = J (s_i.r)(s_j.r). When x <= 0 the probability p is <= 0, so the bond is added at T =
        // 0 only when x > 0.
        const double x = (s_i_r * strengths[b]) * dot(s[j], r);
        const double p = probability(x);
        if (p > rng.next_f64()) {
          visited[j] = 1;
          queue.push_back(j);
        }
      }
    }
  }

  // Cluster growth uses exchange energy only, so the anisotropy change da of the whole reflected
  // cluster decides here whether it flips.
  bool flip = true;
  if (replica.terms.anisotropy) {
    const SiteAnisotropy* anisotropy = lattice.anisotropy.data();
    double da = 0.0;
    for (const uint32_t c : queue) {
      const double k = anisotropy[c].strength;
      const double a_new = project(reflect(s[c], r), anisotropy[c].axis);
      const double a_old = project(s[c], anisotropy[c].axis);
      da += (-k * a_new * a_new) - (-k * a_old * a_old);
    }
    if (da < 0.0) {
      flip = true;
    } else if constexpr (!kFinite) {
      flip = !(da > 0.0);
    } else {
      // At finite T, a da >= 0 flips when u <= exp(-beta da), and the draw is made only in that
      // case.
      flip = !(rng.next_f64() > std::exp(-beta * da));
    }
  }
  if (flip) {
    for (const uint32_t c : queue) s[c] = reflect(s[c], r);
  }
  // This clears only the cluster's own flags, which restores the all-clear invariant for the next
  // update.
  for (const uint32_t c : queue) visited[c] = 0;
  replica.rng = rng;
  // The cluster size includes the seed, so it is at least 1 for a non-empty lattice.
  return queue.size();
}

}  // namespace

template <class S>
uint64_t wolff_update(Replica& replica, Lattice<S>& lattice) {
  // beta = +inf (T = 0) selects the variant without exp or draws.
  return std::isinf(replica.beta) ? update<S, false>(replica, lattice)
                                  : update<S, true>(replica, lattice);
}

template uint64_t wolff_update<IsingSpin>(Replica&, Lattice<IsingSpin>&);
template uint64_t wolff_update<XYSpin>(Replica&, Lattice<XYSpin>&);
template uint64_t wolff_update<HeisenbergSpin>(Replica&, Lattice<HeisenbergSpin>&);

}  // namespace tarnuq

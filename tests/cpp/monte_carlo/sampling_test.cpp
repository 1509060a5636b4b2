// Both updates against exact thermal averages.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../kernel_fixture.hpp"
#include "calculators/energy.hpp"
#include "monte_carlo/replica.hpp"

namespace tarnuq {
namespace {

using testing::grid_config;

struct AlgorithmCase {
  const char* name;
  Algorithm algorithm;
  int steps;     // updates in total
  int interval;  // updates between samples
};

const AlgorithmCase kAlgorithms[] = {
    {"metropolis", Algorithm::Metropolis, 6000, 1},
    {"wolff", Algorithm::Wolff, 150000, 25},
};

// A long ring at T = J/kB = 1: energy per site -J tanh(J / kB T) (finite-size terms ~ 1e-24).
TEST(sampling_test, ising_ring_energy_per_site) {
  const uint64_t n = 200;
  const double exact = -std::tanh(1.0);
  for (const auto& c : kAlgorithms) {
    SCOPED_TRACE(c.name);
    auto lattice = build_lattice<IsingSpin>(testing::ring_config(n, 1.0), 42);
    Replica replica{c.algorithm, McgRng(4242), 1.0, lattice.terms, {}};
    std::vector<double> samples;
    for (int step = 1; step <= c.steps; ++step) {
      monte_carlo_step(replica, lattice);
      if (step > c.steps / 10 && step % c.interval == 0) {
        samples.push_back(total_energy(lattice) / static_cast<double>(n));
      }
    }
    const auto [mean, error] = testing::batch_mean(samples);
    ASSERT_LT(error, 0.005);
    EXPECT_NEAR(exact, mean, 5 * error);
  }
}

// Simpson's rule on [a, b] with an even number of intervals.
template <class F>
double integrate(F f, double a, double b, int intervals = 2000) {
  const double h = (b - a) / intervals;
  double sum = f(a) + f(b);
  for (int k = 1; k < intervals; ++k) sum += f(a + k * h) * (k % 2 ? 4 : 2);
  return sum * h / 3;
}

template <class S>
class single_site_test : public ::testing::Test {};
using VectorSpins = ::testing::Types<XYSpin, HeisenbergSpin>;
TYPED_TEST_SUITE(single_site_test, VectorSpins);

// One site, anisotropy only, E = -K (s.e)^2 with |s| = m. The sampled mean energy must match
// the Boltzmann average over uniformly distributed directions, for both updates (the Wolff
// update proposes a reflection and accepts it by the cluster anisotropy test).
TYPED_TEST(single_site_test, anisotropy_energy_matches_quadrature) {
  using S = TypeParam;
  const double m = 1.5, k = 0.8, beta = 1.7;
  const Vec3 axis = std::is_same_v<S, XYSpin> ? Vec3{0.6, 0.8, 0.0} : Vec3{0.0, 0.6, 0.8};
  // u = cosine between spin and axis: uniform in [-1, 1] on the sphere; on the circle the
  // angle phi is uniform.
  auto energy = [&](double u) { return -k * (m * u) * (m * u); };
  double exact;
  if constexpr (std::is_same_v<S, XYSpin>) {
    const double pi = std::numbers::pi;
    auto w = [&](double phi) { return std::exp(-beta * energy(std::cos(phi))); };
    exact = integrate([&](double phi) { return energy(std::cos(phi)) * w(phi); }, 0, 2 * pi) /
            integrate(w, 0, 2 * pi);
  } else {
    auto w = [&](double u) { return std::exp(-beta * energy(u)); };
    exact = integrate([&](double u) { return energy(u) * w(u); }, -1, 1) / integrate(w, -1, 1);
  }

  for (const Algorithm algorithm : {Algorithm::Metropolis, Algorithm::Wolff}) {
    SCOPED_TRACE(algorithm == Algorithm::Wolff ? "wolff" : "metropolis");
    Config config = grid_config({1, 1, 1}, 1, {false, false, false}, {}, InitialState::X, m);
    config.ion_anisotropy = {{axis, k}};
    auto lattice = build_lattice<S>(config, 1);
    Replica replica{algorithm, McgRng(2024), beta, lattice.terms, {}};
    const auto [mean, error] =
        testing::mean_energy(lattice, 100000, [&] { monte_carlo_step(replica, lattice); });
    ASSERT_LT(error, 0.01);
    EXPECT_NEAR(exact, mean, 5 * error) << "exact " << exact;
  }
}

}  // namespace
}  // namespace tarnuq

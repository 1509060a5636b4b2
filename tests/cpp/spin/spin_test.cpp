/*
 * Exercises the three spin types: building a spin along an axis or refusing with a RunError,
 * drawing random spins from an McgRng, and reflect, dot, project, norm and to_vec3. Random draws
 * are tested by forcing chosen outputs with rng_about_to_output, or by replaying the same seed by
 * hand and comparing both values and the final rng state. The two uniformity tests use 5-sigma
 * bounds on sample means.
 */
#include "spin/spin.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../kernel_fixture.hpp"

namespace tarnuq {
namespace {

using testing::rng_about_to_output;

// Each string holds either the formatted vector that along_axis should give for that spin type, or
// the message of its refusal.
struct AxisCase {
  const char* name;
  SpinAxis axis;
  std::string ising, xy, heisenberg;  // the vector of the spin, or the refusal text
};

// Folds both outcomes into one string: a built spin becomes "(x, y, z)" through to_vec3 in fmt's
// shortest form, so 2.5 prints as "2.5" and zero as "0", and a RunError becomes its message.
template <class S>
std::string along_text(SpinAxis axis, double m) {
  try {
    const Vec3 v = to_vec3(S::along_axis(axis, m));
    return fmt::format("({}, {}, {})", v[0], v[1], v[2]);
  } catch (const RunError& e) {
    return e.what();
  }
}

// Ising accepts only z, XY accepts only x and y, and Heisenberg accepts all three; the magnitude
// 2.5 lands on the named axis.
TEST(spin_test, along_axis_and_refusals) {
  const AxisCase cases[] = {
      {"x", SpinAxis::X, "IsingSpin does not support creating spins along the x-axis",
       "(2.5, 0, 0)", "(2.5, 0, 0)"},
      {"y", SpinAxis::Y, "IsingSpin does not support creating spins along the y-axis",
       "(0, 2.5, 0)", "(0, 2.5, 0)"},
      {"z", SpinAxis::Z, "(0, 0, 2.5)", "XYSpin does not support creating spins along the z-axis",
       "(0, 0, 2.5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ising, along_text<IsingSpin>(c.axis, 2.5));
    EXPECT_EQ(c.xy, along_text<XYSpin>(c.axis, 2.5));
    EXPECT_EQ(c.heisenberg, along_text<HeisenbergSpin>(c.axis, 2.5));
  }
}

// The sign follows the top bit of the next output: clear gives +m and set gives -m, so 2^63 - 1 is
// still positive while 2^63 is negative.
TEST(spin_test, ising_random_sign_from_top_bit) {
  struct {
    uint64_t hi, lo;
    double expected;
  } cases[] = {
      {1, 1, 2.0},                  // output 0
      {0, (1ULL << 63) - 1, 2.0},   // 2^63 - 1
      {1, 1 | (1ULL << 63), -2.0},  // 2^63
      {~1ULL, 1, -2.0},             // 2^64 - 1
  };
  for (const auto& c : cases) {
    McgRng rng = rng_about_to_output(c.hi, c.lo);
    EXPECT_EQ(c.expected, IsingSpin::random(rng, 2.0).s) << c.hi << " " << c.lo;
  }
}

// The pair draw: redraw while x1^2 + x2^2 >= 1, two outputs per pair.
TEST(spin_test, xy_and_heisenberg_random_follow_the_pair_draw) {
  // The pair loop is rerun on `replay`, so the state checks below prove that both random() calls
  // consume exactly the outputs of the accepted pair and no more.
  for (uint64_t seed = 1; seed < 200; ++seed) {
    McgRng a(seed), b(seed), replay(seed);
    double x1, x2, s;
    do {
      x1 = replay.next_f64_signed();
      x2 = replay.next_f64_signed();
      s = x1 * x1 + x2 * x2;
    } while (s >= 1.0);
    const XYSpin xy = XYSpin::random(a, 3.0);
    // Squaring x1 + i*x2 and dividing by s gives a unit vector at twice the angle: x1 = 0.3, x2 =
    // 0.4 gives s = 0.25 and (-0.28, 0.96).
    EXPECT_EQ(3.0 * ((x1 * x1 - x2 * x2) / s), xy.x);
    EXPECT_EQ(3.0 * ((2.0 * x1 * x2) / s), xy.y);
    const HeisenbergSpin h = HeisenbergSpin::random(b, 3.0);
    // Length is 1 since 4s(1-s) + (1-2s)^2 = 1; for s = 0.25, z = 0.5 and t = sqrt(3).
    const double t = 2.0 * std::sqrt(1.0 - s);
    EXPECT_EQ(HeisenbergSpin(3.0 * (x1 * t), 3.0 * (x2 * t), 3.0 * (1.0 - 2.0 * s)), h);
    EXPECT_EQ(replay.state(), a.state());
    EXPECT_EQ(replay.state(), b.state());
  }
}

// Per-draw variances are 1/2 for cos 2phi and sin 2phi, 1/3 for z, and 4/45 for z^2, since E[z^4]
// = 1/5 on a uniform z in [-1, 1].
TEST(spin_test, random_directions_are_uniform) {
  McgRng rng(7);
  const int draws = 40000;
  double cos2 = 0.0, sin2 = 0.0, z = 0.0, z2 = 0.0;
  for (int k = 0; k < draws; ++k) {
    const XYSpin v = XYSpin::random(rng, 1.0);
    ASSERT_NEAR(1.0, norm(v), 1e-12);
    cos2 += v.x * v.x - v.y * v.y;  // cos(2 phi)
    sin2 += 2 * v.x * v.y;          // sin(2 phi)
    const HeisenbergSpin h = HeisenbergSpin::random(rng, 1.0);
    ASSERT_NEAR(1.0, norm(h), 1e-12);
    z += h.z;
    z2 += h.z * h.z;
  }
  // Uniform angle / sphere: <cos 2phi> = <sin 2phi> = <z> = 0, <z^2> = 1/3.
  const double sigma = 1.0 / std::sqrt(draws);
  EXPECT_NEAR(0.0, cos2 / draws, 5 * sigma * std::sqrt(0.5));
  EXPECT_NEAR(0.0, sin2 / draws, 5 * sigma * std::sqrt(0.5));
  EXPECT_NEAR(0.0, z / draws, 5 * sigma * std::sqrt(1.0 / 3));
  EXPECT_NEAR(1.0 / 3, z2 / draws, 5 * sigma * std::sqrt(4.0 / 45));
}

// Runs the same reflect checks once for each of the three spin types.
template <class S>
class spin_typed_test : public ::testing::Test {};
using SpinTypes = ::testing::Types<IsingSpin, XYSpin, HeisenbergSpin>;
TYPED_TEST_SUITE(spin_typed_test, SpinTypes);

TYPED_TEST(spin_typed_test, reflect_keeps_length_and_is_an_involution) {
  using S = TypeParam;
  McgRng rng(3);
  for (int k = 0; k < 100; ++k) {
    const S s = S::random(rng, 1.7);
    const S r = S::random(rng, 1.0);
    const S once = reflect(s, r);
    EXPECT_NEAR(norm(s), norm(once), 1e-12);
    const S twice = reflect(once, r);
    const Vec3 a = to_vec3(s), b = to_vec3(twice);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-12);
    // The mirror plane does not depend on the sign of r; the component along r flips.
    EXPECT_EQ(once, reflect(s, -1.0 * r));
    if constexpr (!kIsIsing<S>) {
      EXPECT_NEAR(-dot(s, r), dot(once, r), 1e-12);
    }
  }
}

// Ising reflection flips the sign whatever the value of r, including a default-constructed r.
TEST(spin_test, ising_reflect_negates_exactly) {
  EXPECT_EQ(IsingSpin{-1.5}, reflect(IsingSpin{1.5}, IsingSpin{0.3}));
  EXPECT_EQ(IsingSpin{2.0}, reflect(IsingSpin{-2.0}, IsingSpin{}));
}

// With e = (0.6, 0, 0.8), an Ising spin projects only through its z weight 0.8, and an XY spin
// only through x and y.
TEST(spin_test, dot_project_norm_and_vector_form) {
  const Vec3 e{0.6, 0.0, 0.8};
  EXPECT_EQ(-6.0, dot(IsingSpin{2.0}, IsingSpin{-3.0}));
  EXPECT_EQ(0.8 * -3.0, project(IsingSpin{-3.0}, e));
  EXPECT_EQ(3.0, norm(IsingSpin{-3.0}));
  EXPECT_EQ((Vec3{0.0, 0.0, -3.0}), to_vec3(IsingSpin{-3.0}));

  EXPECT_EQ(1.0 * 3.0 + 2.0 * 4.0, dot(XYSpin{1.0, 2.0}, XYSpin{3.0, 4.0}));
  EXPECT_EQ(0.6 * 3.0, project(XYSpin{3.0, 4.0}, e));  // no z component
  EXPECT_EQ(5.0, norm(XYSpin{3.0, 4.0}));
  EXPECT_EQ((Vec3{3.0, 4.0, 0.0}), to_vec3(XYSpin{3.0, 4.0}));

  const HeisenbergSpin h{1.0, 2.0, 2.0};
  EXPECT_EQ(9.0, dot(h, h));
  EXPECT_EQ(0.6 * 1.0 + 0.8 * 2.0, project(h, e));
  EXPECT_EQ(3.0, norm(h));
  EXPECT_EQ((Vec3{1.0, 2.0, 2.0}), to_vec3(h));
  EXPECT_EQ((HeisenbergSpin{2.0, 4.0, 4.0}), h + h);
}

}  // namespace
}  // namespace tarnuq

#pragma once
// The three spin types. A spin carries its length (the magnitude of its sublattice); a value
// of the same shape doubles as a plain vector (magnetization sums, the Wolff reflection vector).

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>

#include "run_error.hpp"
#include "spin/rng.hpp"

namespace tarnuq {

using Vec3 = std::array<double, 3>;

// The axis of a non-random initial state.
enum class SpinAxis : uint8_t { X, Y, Z };

// x1, x2 uniform in [-1, 1) with s = x1^2 + x2^2 < 1: two outputs per pair tried.
struct UnitPair {
  double x1, x2, s;
};

inline UnitPair draw_unit_pair(McgRng& rng) {
  for (;;) {
    const double x1 = rng.next_f64_signed();
    const double x2 = rng.next_f64_signed();
    const double s = x1 * x1 + x2 * x2;
    if (s < 1.0) return {x1, x2, s};
  }
}

// Along the global z axis: +m or -m.
struct IsingSpin {
  double s = 0.0;

  static IsingSpin along_axis(SpinAxis axis, double m) {
    if (axis == SpinAxis::X)
      throw RunError("IsingSpin does not support creating spins along the x-axis");
    if (axis == SpinAxis::Y)
      throw RunError("IsingSpin does not support creating spins along the y-axis");
    return {m};
  }
  // The sign comes from the top bit of one output: clear gives +m.
  static IsingSpin random(McgRng& rng, double m) { return {(rng.next_u64() >> 63) == 0 ? m : -m}; }
  friend bool operator==(const IsingSpin&, const IsingSpin&) = default;
};

// In the global xy plane.
struct XYSpin {
  double x = 0.0, y = 0.0;

  static XYSpin along_axis(SpinAxis axis, double m) {
    if (axis == SpinAxis::Z)
      throw RunError("XYSpin does not support creating spins along the z-axis");
    return axis == SpinAxis::X ? XYSpin{m, 0.0} : XYSpin{0.0, m};
  }
  // Uniform angle by doubling the angle of a point of the unit disc (von Neumann).
  static XYSpin random(McgRng& rng, double m) {
    const UnitPair p = draw_unit_pair(rng);
    return {m * ((p.x1 * p.x1 - p.x2 * p.x2) / p.s), m * ((2.0 * p.x1 * p.x2) / p.s)};
  }
  friend bool operator==(const XYSpin&, const XYSpin&) = default;
};

struct HeisenbergSpin {
  double x = 0.0, y = 0.0, z = 0.0;

  static HeisenbergSpin along_axis(SpinAxis axis, double m) {
    switch (axis) {
      case SpinAxis::X:
        return {m, 0.0, 0.0};
      case SpinAxis::Y:
        return {0.0, m, 0.0};
      default:
        return {0.0, 0.0, m};
    }
  }
  // Uniform point of the sphere (Marsaglia).
  static HeisenbergSpin random(McgRng& rng, double m) {
    const UnitPair p = draw_unit_pair(rng);
    const double t = 2.0 * std::sqrt(1.0 - p.s);
    return {m * (p.x1 * t), m * (p.x2 * t), m * (1.0 - 2.0 * p.s)};
  }
  friend bool operator==(const HeisenbergSpin&, const HeisenbergSpin&) = default;
};

inline double dot(IsingSpin a, IsingSpin b) { return a.s * b.s; }
inline double dot(XYSpin a, XYSpin b) { return a.x * b.x + a.y * b.y; }
inline double dot(HeisenbergSpin a, HeisenbergSpin b) {
  return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// The spin as a 3-vector dotted with e.
inline double project(IsingSpin s, const Vec3& e) { return e[2] * s.s; }
inline double project(XYSpin s, const Vec3& e) { return e[0] * s.x + e[1] * s.y; }
inline double project(HeisenbergSpin s, const Vec3& e) {
  return (e[0] * s.x + e[1] * s.y) + e[2] * s.z;
}

// The Wolff flip: negation for Ising (r unused), else the mirror image at the plane normal
// to the unit vector r.
inline IsingSpin reflect(IsingSpin s, IsingSpin) { return {-s.s}; }
inline XYSpin reflect(XYSpin s, XYSpin r) {
  const double d = dot(s, r);
  return {s.x - (2.0 * r.x) * d, s.y - (2.0 * r.y) * d};
}
inline HeisenbergSpin reflect(HeisenbergSpin s, HeisenbergSpin r) {
  const double d = dot(s, r);
  return {s.x - (2.0 * r.x) * d, s.y - (2.0 * r.y) * d, s.z - (2.0 * r.z) * d};
}

inline double norm(IsingSpin v) { return std::fabs(v.s); }
inline double norm(XYSpin v) { return std::sqrt(dot(v, v)); }
inline double norm(HeisenbergSpin v) { return std::sqrt(dot(v, v)); }

inline Vec3 to_vec3(IsingSpin s) { return {0.0, 0.0, s.s}; }
inline Vec3 to_vec3(XYSpin s) { return {s.x, s.y, 0.0}; }
inline Vec3 to_vec3(HeisenbergSpin s) { return {s.x, s.y, s.z}; }

inline IsingSpin operator+(IsingSpin a, IsingSpin b) { return {a.s + b.s}; }
inline XYSpin operator+(XYSpin a, XYSpin b) { return {a.x + b.x, a.y + b.y}; }
inline HeisenbergSpin operator+(HeisenbergSpin a, HeisenbergSpin b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
// Component-wise scaling (local fields, averages).
inline IsingSpin operator*(double k, IsingSpin a) { return {k * a.s}; }
inline XYSpin operator*(double k, XYSpin a) { return {k * a.x, k * a.y}; }
inline HeisenbergSpin operator*(double k, HeisenbergSpin a) { return {k * a.x, k * a.y, k * a.z}; }
// Component-wise division (averages of sums).
inline IsingSpin operator/(IsingSpin a, double k) { return {a.s / k}; }
inline XYSpin operator/(XYSpin a, double k) { return {a.x / k, a.y / k}; }
inline HeisenbergSpin operator/(HeisenbergSpin a, double k) { return {a.x / k, a.y / k, a.z / k}; }

template <class S>
concept Spin = std::regular<S> &&
    requires(S a, S b, McgRng& rng, double m, const Vec3& e, SpinAxis axis) {
  {
    S {}
    } -> std::same_as<S>;  // the zero value
  { S::along_axis(axis, m) } -> std::same_as<S>;
  { S::random(rng, m) } -> std::same_as<S>;
  { dot(a, b) } -> std::same_as<double>;
  { project(a, e) } -> std::same_as<double>;
  { reflect(a, b) } -> std::same_as<S>;
  { norm(a) } -> std::same_as<double>;
  { to_vec3(a) } -> std::same_as<Vec3>;
  { a + b } -> std::same_as<S>;
  { m* a } -> std::same_as<S>;
  { a / m } -> std::same_as<S>;
};

static_assert(Spin<IsingSpin> && Spin<XYSpin> && Spin<HeisenbergSpin>);

// The Ising type has no reflection vector and flips by negation.
template <class S>
inline constexpr bool kIsIsing = std::same_as<S, IsingSpin>;

}  // namespace tarnuq

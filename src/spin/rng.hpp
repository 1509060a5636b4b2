#pragma once
// McgRng: PCG with 128-bit state and 64-bit output, multiplicative-congruential variant with
// the XSL-RR output function. One per replica; never shared between threads.

#include <cstdint>

namespace tarnuq {

using u128 = unsigned __int128;

// 128 unpredictable bits from the operating system's random source.
u128 os_random_u128();

class McgRng {
 public:
  static constexpr u128 kMultiplier =
      (static_cast<u128>(0x2360ED051FC65DA4ULL) << 64) | 0x4385DF649FCCF645ULL;

  // The state is the seed with bit 0 forced to 1.
  explicit McgRng(u128 seed) : state_(seed | 1) {}

  // A generator seeded from the operating system's random source.
  static McgRng seed_from_thread_rng() { return McgRng(os_random_u128()); }

  u128 state() const { return state_; }

  uint64_t next_u64() {
    state_ *= kMultiplier;
    const auto hi = static_cast<uint64_t>(state_ >> 64);
    const auto lo = static_cast<uint64_t>(state_);
    const uint64_t x = hi ^ lo;
    const unsigned r = static_cast<unsigned>(hi >> 58);
    return (x >> r) | (x << ((64 - r) & 63));
  }

  // k * 2^-53 for k in [0, 2^53): 0 can occur, 1 cannot.
  double next_f64() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

  // k * 2^-51 - 1 for k in [0, 2^52): -1 can occur, +1 cannot.
  double next_f64_signed() { return static_cast<double>(next_u64() >> 12) * 0x1.0p-51 - 1.0; }

  // Uniform in [0, n), n >= 1: widening multiply, a second output only in rare cases.
  uint64_t random_index(uint64_t n) {
    const u128 m = static_cast<u128>(next_u64()) * n;
    uint64_t result = static_cast<uint64_t>(m >> 64);
    const auto lo = static_cast<uint64_t>(m);
    if (lo > 0 - n) [[unlikely]] {
      const auto hi2 = static_cast<uint64_t>((static_cast<u128>(next_u64()) * n) >> 64);
      if (lo + hi2 < lo) result += 1;
    }
    return result;
  }

 private:
  u128 state_;
};

}  // namespace tarnuq

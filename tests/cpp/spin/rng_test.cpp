#include "spin/rng.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "../kernel_fixture.hpp"

namespace tarnuq {
namespace {

using testing::rng_about_to_output;

TEST(rng_test, first_outputs_from_state_one) {
  McgRng rng(1);
  EXPECT_EQ(0xE160E53261800AABULL, rng.next_u64());
  EXPECT_EQ(McgRng::kMultiplier, rng.state());
  EXPECT_EQ(0x2A2911D587FC4ED5ULL, rng.next_u64());
  EXPECT_EQ(0xDFE75554BBD34D0DULL, rng.next_u64());
}

TEST(rng_test, seed_forces_low_bit) {
  EXPECT_EQ(McgRng(1).state(), McgRng(0).state());
  EXPECT_EQ(McgRng(0).next_u64(), McgRng(1).next_u64());
}

TEST(rng_test, fixture_reaches_chosen_outputs) {
  // The helper used by the conversion tests below: an output of hi ^ lo rotated right.
  EXPECT_EQ(0u, rng_about_to_output(5, 5).next_u64());
  EXPECT_EQ(~0ULL, rng_about_to_output(~1ULL, 1).next_u64());
  EXPECT_EQ(1ULL << 63, rng_about_to_output(1, 1 | (1ULL << 63)).next_u64());
  // Rotation by the top six bits of hi: 1 rotated right by 1 is 2^63.
  const uint64_t hi = 1ULL << 58;
  EXPECT_EQ(1ULL << 63, rng_about_to_output(hi, hi ^ 1).next_u64());
}

struct ConversionCase {
  const char* name;
  uint64_t hi, lo;  // the next output is hi ^ lo (no rotation: top bits of hi clear, or all ones)
  double f64;
  double f64_signed;
};

TEST(rng_test, float_conversions_at_their_ends) {
  const ConversionCase cases[] = {
      {"zero", 1, 1, 0.0, -1.0},
      {"below 2^11", 0, 0x7FF, 0.0, -1.0},
      {"2^11 + 1", 0, 0x801, 0x1.0p-53, -1.0},
      {"2^12 + 1", 0, 0x1001, 0x2.0p-53, -1.0 + 0x1.0p-51},
      {"all ones", ~1ULL, 1, 1.0 - 0x1.0p-53, 1.0 - 0x1.0p-51},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = rng_about_to_output(c.hi, c.lo);
    auto r1 = a, r2 = a;
    EXPECT_EQ(c.f64, r1.next_f64());
    EXPECT_EQ(c.f64_signed, r2.next_f64_signed());
  }
}

TEST(rng_test, random_index_stays_below_bound_and_is_uniform) {
  McgRng rng(12345);
  for (const uint64_t n : {1ULL, 2ULL, 3ULL, 7ULL, (1ULL << 40) + 3, ~0ULL}) {
    for (int k = 0; k < 2000; ++k) ASSERT_LT(rng.random_index(n), n) << n;
  }
  // Three cells: each count within 5 sigma of 1/3 of 30000.
  std::array<int, 3> counts{};
  for (int k = 0; k < 30000; ++k) ++counts[rng.random_index(3)];
  for (const int c : counts) EXPECT_NEAR(10000, c, 5 * std::sqrt(30000 * (1.0 / 3) * (2.0 / 3)));
}

TEST(rng_test, random_index_uses_one_output_usually) {
  McgRng rng(99), replay(99);
  const uint64_t value = rng.random_index(10);
  EXPECT_EQ(static_cast<uint64_t>((static_cast<u128>(replay.next_u64()) * 10) >> 64), value);
  EXPECT_EQ(replay.state(), rng.state());
}

TEST(rng_test, os_source_gives_fresh_values) {
  const u128 a = os_random_u128();
  const u128 b = os_random_u128();
  EXPECT_NE(a, b);
  EXPECT_NE(McgRng::seed_from_thread_rng().state(), McgRng::seed_from_thread_rng().state());
}

}  // namespace
}  // namespace tarnuq

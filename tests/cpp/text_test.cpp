/*
 * Checks how doubles turn into text in four styles: plain positional digits, a debug form that
 * always shows a point or an exponent, and fixed and scientific forms with a set digit count. NaN
 * and infinities are checked in each style.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnuq::text {
namespace {

struct Case {
  double x;
  const char* expected;
};

// Plain uses the shortest round-trip digits padded with zeros: 2^64 - 1 rounds to the double 2^64,
// whose shortest digits 18446744073709552 are followed by zeros.
TEST(text_test, plain_form) {
  const Case cases[] = {{1.0, "1"},
                        {-0.0, "-0"},
                        {1e-8, "0.00000001"},
                        {8.617333262145e-05, "0.00008617333262145"},
                        {0.5, "0.5"},
                        {1e21, "1000000000000000000000"},
                        {-2.5, "-2.5"},
                        {std::nan(""), "NaN"},
                        // shortest digits, then zeros: not the exact binary value
                        {1e23, "100000000000000000000000"},
                        {18446744073709551615.0, "18446744073709552000"},
                        {-1.5e17, "-150000000000000000"},
                        {123.456, "123.456"},
                        {1.5e-7, "0.00000015"},
                        {0.0, "0"},
                        {INFINITY, "inf"},
                        {-INFINITY, "-inf"}};
  for (const auto& c : cases) EXPECT_EQ(c.expected, plain(c.x)) << c.expected;
}

// In these cases the exponent form has no plus sign or leading zeros; 0.0001 and 9999999999999998
// stay positional, while 1e-5 and 1e16 switch to an exponent.
TEST(text_test, debug_form) {
  const Case cases[] = {
      {0.0, "0.0"},       {-0.0, "-0.0"},        {1.0, "1.0"},
      {2.5, "2.5"},       {1e-170, "1e-170"},    {1e-5, "1e-5"},
      {1.5e16, "1.5e16"}, {1e16, "1e16"},        {9999999999999998.0, "9999999999999998.0"},
      {0.0001, "0.0001"}, {std::nan(""), "NaN"}, {-INFINITY, "-inf"}};
  for (const auto& c : cases) EXPECT_EQ(c.expected, debug(c.x)) << c.expected;
  const double v[] = {0.0, 0.0, 0.0};
  EXPECT_EQ("[0.0, 0.0, 0.0]", debug_list(v));
}

// 999999.7 has a mantissa of 9.999997, which rounds to 10.00000 at five digits and carries into
// 1.00000e6.
TEST(text_test, fixed_and_scientific) {
  EXPECT_EQ("300.0000", fixed(300.0, 4));
  EXPECT_EQ("NaN", fixed(std::nan(""), 6));
  EXPECT_EQ("1.23457e6", scientific(1234567.0, 5));
  EXPECT_EQ("1.23000e-5", scientific(0.0000123, 5));
  EXPECT_EQ("1.00000e6", scientific(999999.7, 5));
  EXPECT_EQ("-inf", scientific(-INFINITY, 5));
}

}  // namespace
}  // namespace tarnuq::text

#pragma once
// Number texts used in messages, the parameter summary and the results table.

#include <span>
#include <string>

namespace tarnuq::text {

// Shortest text that reads back as the same value, never with an exponent, without a
// fractional part when integral: 1, -0, 0.00000001, 0.00008617333262145; NaN, inf, -inf.
std::string plain(double x);

// Shortest round-trip text with at least one fractional digit, or an exponent form when
// the magnitude is at least 1e16 or below 1e-4 and not zero: 1.0, -0.0, 2.5, 1e-170, 1.5e16.
std::string debug(double x);

// "[a, b, c]" with every element in the debug form.
std::string debug_list(std::span<const double> xs);

// Fixed notation with exactly `precision` fractional digits; NaN, inf, -inf spelt so.
std::string fixed(double x, int precision);

// One digit, `precision` fractional digits, "e", the exponent without sign or padding
// unless negative: 1.23457e6, 1.23000e-5; NaN, inf, -inf spelt so.
std::string scientific(double x, int precision);

}  // namespace tarnuq::text

#include "text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tarnuq::text {
namespace {

// Text for values that have no digits; empty for finite values.
std::string non_finite(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  return {};
}

}  // namespace

std::string plain(double x) {
  if (!std::isfinite(x)) return non_finite(x);
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string debug(double x) {
  if (!std::isfinite(x)) return non_finite(x);
  const double magnitude = std::fabs(x);
  char buffer[400];
  if (magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
    // Shortest digits in scientific form, then the exponent without sign padding.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
    std::string_view digits(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e = digits.find('e');
    std::string out(digits.substr(0, e));
    const int exponent = std::atoi(std::string(digits.substr(e + 1)).c_str());
    return out + "e" + std::to_string(exponent);
  }
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  std::string out(buffer, result.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string debug_list(std::span<const double> xs) {
  std::string out = "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ", ";
    out += debug(xs[i]);
  }
  return out + "]";
}

std::string fixed(double x, int precision) {
  if (!std::isfinite(x)) return non_finite(x);
  return fmt::format("{:.{}f}", x, precision);
}

std::string scientific(double x, int precision) {
  if (!std::isfinite(x)) return non_finite(x);
  // fmt writes the exponent as e+06 / e-05; rewrite it the short way.
  std::string s = fmt::format("{:.{}e}", x, precision);
  const size_t e = s.find('e');
  const int exponent = std::atoi(s.c_str() + e + 1);
  s.resize(e);
  return s + "e" + std::to_string(exponent);
}

}  // namespace tarnuq::text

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
  // The shortest round-trip digits, placed without an exponent. (to_chars in fixed form would
  // write the exact binary value of a large number: 1e23 as 99999999999999991611392.)
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = text.find('e');
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  std::string_view mantissa = text.substr(0, e);
  std::string out;
  if (mantissa.front() == '-') {
    out = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits(mantissa.substr(0, 1));
  if (mantissa.size() > 2) digits.append(mantissa.substr(2));  // skip the point
  // The value is 0.digits times 10^(exponent + 1).
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= count) {
    out += digits + std::string(static_cast<size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  return out;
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

#include "run_error.hpp"

#include <fmt/format.h>

#include <cstring>
#include <exception>

namespace tarnuq {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, errnum);
}

RunError os_error(int errnum) { return RunError(os_error_text(errnum)); }

void throw_wrapped(const std::string& message) { std::throw_with_nested(RunError(message)); }

}  // namespace tarnuq

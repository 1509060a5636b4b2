#pragma once
// RunError: the one error type of a run. Its what() is the outermost message, the only text
// a user ever sees; a lower-level cause travels along as a nested exception.

#include <stdexcept>
#include <string>

namespace tarnuq {

class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of an operating-system error: "{strerror} (os error {errnum})".
std::string os_error_text(int errnum);

// A RunError whose message is the operating-system error text.
RunError os_error(int errnum);

// Throws RunError(message) with the exception currently being handled as its cause.
// Call only inside a catch block.
[[noreturn]] void throw_wrapped(const std::string& message);

}  // namespace tarnuq

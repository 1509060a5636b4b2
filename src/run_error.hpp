#pragma once
// RunError: the one error type of a run. Its what() is the outermost message, the only text
// a user ever sees; a lower-level cause travels along as a nested exception.

#include <memory>
#include <stdexcept>
#include <string>

namespace tarnuq {

class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message)
      : std::runtime_error(message), message_(std::make_shared<const std::string>(message)) {}
  explicit RunError(const char* message) : RunError(std::string(message)) {}

  // The whole message; what() stops at the first NUL, which a configured path may hold.
  const std::string& message() const noexcept { return *message_; }

 private:
  std::shared_ptr<const std::string> message_;  // shared: copying an exception must not throw
};

// The text a user sees for any exception: a RunError's whole message, else what().
inline std::string error_text(const std::exception& e) {
  if (const auto* run_error = dynamic_cast<const RunError*>(&e)) return run_error->message();
  return e.what();
}

// The text of an operating-system error: "{strerror} (os error {errnum})".
std::string os_error_text(int errnum);

// A RunError whose message is the operating-system error text.
RunError os_error(int errnum);

// Throws RunError(message) with the exception currently being handled as its cause.
// Call only inside a catch block.
[[noreturn]] void throw_wrapped(const std::string& message);

}  // namespace tarnuq

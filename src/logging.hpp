#pragma once
// The process-wide logger: one line per event on file descriptor 1,
// "{timestamp} {LEVEL} {target}: {message}", optionally styled.

#include <fmt/format.h>

#include <string_view>

namespace tarnuq::logging {

enum class Level : unsigned char { Trace, Debug, Info, Warn, Error };

// Installs the logger unless one is installed already (the first one stays).
void init_logging();

// True when events of this level are written (INFO and above once a logger is installed).
bool enabled(Level level);

// Writes one event; never fails.
void emit(Level level, std::string_view target, std::string_view message);

// Flushes the module's stdout handle and makes later writes unbuffered, unless another
// thread holds it right now. Used on the way out of the process.
void flush_for_exit();

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Info)) emit(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Debug)) emit(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tarnuq::logging

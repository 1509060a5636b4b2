#pragma once
// The process-wide logger: one line per event on file descriptor 1,
// "{timestamp} {LEVEL} {target}: {message}", optionally styled.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnuq::logging {

enum class Level : unsigned char { Trace, Debug, Info, Warn, Error };

// Installs the logger unless one is installed already (the first one stays).
void init_logging();

// True when events of this level are written (INFO and above once a logger is installed).
bool enabled(Level level);

// Writes one event; never fails.
void emit(Level level, std::string_view target, std::string_view message);

// Sets up the calling thread's line buffer ahead of its first event. A thread calls it only
// through prepare_thread (threads.hpp), which makes sure that the memory for it is there.
void prepare_thread() noexcept;

// Flushes the module's stdout handle and makes later writes unbuffered, unless another
// thread holds it right now. Used on the way out of the process; allocates nothing, and a
// failed write is not reported.
void flush_for_exit() noexcept;

// Fork handlers: the stdout handle is held across a fork; the parent releases it, the child
// gets it back released and empty. Called only by the process's fork handlers.
void lock_for_fork();
void unlock_after_fork_in_parent();
void reset_after_fork_in_child();

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Info))
    emit(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(Level::Debug))
    emit(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tarnuq::logging

// The pieces of a log line, exposed so that they can be checked one by one.
namespace tarnuq::logging_detail {

// UTC time as "YYYY-MM-DDTHH:MM:SS.ffffffZ" for `seconds` since 1970-01-01 (negative before)
// plus `nanoseconds` in [0, 1e9). Years above 9999 read "+10000", negative years "-0001".
std::string format_timestamp(std::int64_t seconds, std::uint32_t nanoseconds);

// Appends one whole line, ending with a line feed, for the given parts of an event.
void append_line(std::string& out, std::string_view timestamp, logging::Level level,
                 std::string_view target, std::string_view message, bool styled);

// The NO_COLOR rule: styling stays on unless `no_color` (null when unset) is a non-empty,
// valid UTF-8 text.
bool styling_enabled(const char* no_color);

// Writes text to file descriptor 1 through the process's stdout handle. A closed descriptor
// counts as success; any other failure drops the text and writes a note to stderr.
void write_stdout(std::string_view text);

}  // namespace tarnuq::logging_detail

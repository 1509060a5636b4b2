/*
 * Tests the logging layer: timestamp formatting, line layout with and without ANSI styling, and
 * the NO_COLOR rule. It also tests write_stdout, which buffers a partial line until its newline,
 * treats a closed stdout as success, reports a broken pipe on stderr and keeps concurrent lines
 * whole. Redirect swaps a file descriptor for a pipe end, or closes it, for one scope, and Pipe
 * owns both ends and reads whatever is pending without blocking. Tests that depend on the
 * process-wide logger run through testing::run_in_child and inspect the child's captured output
 * and exit status.
 */
#include "logging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace tarnuq::logging_detail {
namespace {

using logging::Level;

// Points file descriptor `target` somewhere else until restore() or destruction.
class Redirect {
 public:
  // Flushes C stdio first so text already buffered reaches the old target. It then saves a
  // duplicate of target and either points target at replacement or, for a negative replacement,
  // closes it.
  Redirect(int target, int replacement) : target_(target) {
    std::fflush(nullptr);
    saved_ = dup(target);
    if (replacement >= 0) {
      dup2(replacement, target);
    } else {
      close(target);
    }
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  ~Redirect() { restore(); }

  // Puts the saved descriptor back over target; setting saved_ to -1 makes a second call, such as
  // the destructor after an explicit restore, do nothing.
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, target_);
    close(saved_);
    saved_ = -1;
  }

 private:
  int target_;
  int saved_ = -1;
};

class Pipe {
 public:
  Pipe() {
    if (pipe(fds_) != 0) std::abort();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }

  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  // Closing one end early lets a reader see end-of-file or a writer get a broken pipe; close_fd
  // sets the slot to -1 so the destructor does not close it twice.
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

  // Everything readable right now, without waiting.
  std::string drain() {
    // Non-blocking mode makes read fail instead of waiting once the pipe is empty, which ends the
    // loop; the read end stays non-blocking afterwards.
    fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fds_[2];
};

// Nanoseconds count forward even from a negative second count: -1 s plus 0.5 s is half a second
// before the epoch. Years past 9999 gain a plus sign and years before 0000 a minus sign.
TEST(logging_test, timestamp_of_instants) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000000Z"},
      {1773500966, 123456789, "2026-03-14T15:09:26.123456Z"},  // microseconds truncated
      {1709251199, 999999999, "2024-02-29T23:59:59.999999Z"},  // leap day
      {-1, 500000000, "1969-12-31T23:59:59.500000Z"},
      {-2203891200, 0, "1900-03-01T00:00:00.000000Z"},  // 1900 is no leap year
      {-62135596800, 0, "0001-01-01T00:00:00.000000Z"},
      {-62167219200, 0, "0000-01-01T00:00:00.000000Z"},
      {-62167219201, 0, "-0001-12-31T23:59:59.000000Z"},
      {-62198755200, 0, "-0001-01-01T00:00:00.000000Z"},
      {253402300799, 0, "9999-12-31T23:59:59.000000Z"},
      {253402300800, 0, "+10000-01-01T00:00:00.000000Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, format_timestamp(c.seconds, c.nanoseconds)) << c.seconds;
  }
}

// Each line is the timestamp, a right-aligned five-character level, the target and the message.
// Styled output wraps each part in ANSI escape codes, with a distinct colour per level.
TEST(logging_test, line_layout) {
  constexpr const char* kTime = "2026-03-14T15:09:26.123456Z";
  struct Case {
    Level level;
    bool styled;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {Level::Info, false, "hello", "2026-03-14T15:09:26.123456Z  INFO tarnuq::runner: hello\n"},
      {Level::Warn, false, "w", "2026-03-14T15:09:26.123456Z  WARN tarnuq::runner: w\n"},
      {Level::Error, false, "e", "2026-03-14T15:09:26.123456Z ERROR tarnuq::runner: e\n"},
      {Level::Debug, false, "d", "2026-03-14T15:09:26.123456Z DEBUG tarnuq::runner: d\n"},
      {Level::Trace, false, "t", "2026-03-14T15:09:26.123456Z TRACE tarnuq::runner: t\n"},
      // Only the first line of a multi-line message carries the prefix.
      {Level::Info, false, "a\n  b", "2026-03-14T15:09:26.123456Z  INFO tarnuq::runner: a\n  b\n"},
      {Level::Info, true, "hello",
       "\x1b[2m2026-03-14T15:09:26.123456Z\x1b[0m \x1b[32m INFO\x1b[0m "
       "\x1b[2mtarnuq::runner\x1b[0m\x1b[2m:\x1b[0m hello\n"},
      {Level::Warn, true, "w",
       "\x1b[2m2026-03-14T15:09:26.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
       "\x1b[2mtarnuq::runner\x1b[0m\x1b[2m:\x1b[0m w\n"},
      {Level::Error, true, "e",
       "\x1b[2m2026-03-14T15:09:26.123456Z\x1b[0m \x1b[31mERROR\x1b[0m "
       "\x1b[2mtarnuq::runner\x1b[0m\x1b[2m:\x1b[0m e\n"},
      {Level::Debug, true, "d",
       "\x1b[2m2026-03-14T15:09:26.123456Z\x1b[0m \x1b[34mDEBUG\x1b[0m "
       "\x1b[2mtarnuq::runner\x1b[0m\x1b[2m:\x1b[0m d\n"},
      {Level::Trace, true, "t",
       "\x1b[2m2026-03-14T15:09:26.123456Z\x1b[0m \x1b[35mTRACE\x1b[0m "
       "\x1b[2mtarnuq::runner\x1b[0m\x1b[2m:\x1b[0m t\n"},
  };
  for (const Case& c : cases) {
    std::string line = "kept|";  // appended to, never overwritten
    append_line(line, kTime, c.level, "tarnuq::runner", c.message, c.styled);
    EXPECT_EQ(std::string("kept|") + c.expected, line) << c.message << " styled=" << c.styled;
  }
}

// styling_enabled takes the raw NO_COLOR value or null; only non-empty text that is valid UTF-8
// turns styling off.
TEST(logging_test, no_color_rule) {
  struct Case {
    const char* value;
    bool styled;
  };
  const Case cases[] = {
      {nullptr, true},         // unset
      {"", true},              // set but empty
      {"0", false},            // any non-empty text turns styling off
      {"false", false},        //
      {"\xc3\xa9", false},     // valid two-byte UTF-8
      {"\xff", true},          // not UTF-8: treated like unset
      {"a\xc0\x80", true},     // overlong form
      {"\xed\xa0\x80", true},  // encoded surrogate
      {"\xe2\x82", true},      // truncated sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.styled, styling_enabled(c.value)) << (c.value ? c.value : "(unset)");
  }
}

// Draining after each call shows write_stdout forwards only complete lines: "partial" stays
// buffered until a later write supplies the newline.
TEST(logging_test, stdout_sends_whole_lines_and_buffers_the_rest) {
  Pipe out;
  std::string after_line, after_partial, after_rest;
  {
    Redirect redirect(1, out.write_end());
    write_stdout("first\n");
    after_line = out.drain();
    write_stdout("partial");
    after_partial = out.drain();
    write_stdout(" rest\n");
    after_rest = out.drain();
  }
  EXPECT_EQ("first\n", after_line);
  EXPECT_EQ("", after_partial);
  EXPECT_EQ("partial rest\n", after_rest);
}

// With fd 1 closed, write_stdout must stay silent on stderr, unlike the broken-pipe case.
TEST(logging_test, closed_stdout_counts_as_success) {
  Pipe err;
  {
    Redirect stderr_redirect(2, err.write_end());
    // Declared after the stderr redirect, so it is destroyed first and stdout is restored before
    // stderr.
    Redirect closed(1, -1);
    write_stdout("lost\n");
  }
  EXPECT_EQ("", err.drain());
}

// Closing the read end makes each write to stdout fail with a broken pipe. SIGPIPE is ignored
// meanwhile so the process survives and write_stdout sees the error; each of the two lines
// produces its own note.
TEST(logging_test, broken_pipe_writes_note_to_stderr_and_goes_on) {
  Pipe out;
  Pipe err;
  out.close_read();
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  {
    Redirect stderr_redirect(2, err.write_end());
    Redirect stdout_redirect(1, out.write_end());
    write_stdout("one\n");
    write_stdout("two\n");
  }
  // Restores the earlier SIGPIPE disposition so later tests run with the usual signal behaviour.
  sigaction(SIGPIPE, &previous, nullptr);
  const std::string note =
      "[tracing-subscriber] Unable to write an event to the Writer for this Subscriber! "
      "Error: Broken pipe (os error 32)\n\n";
  EXPECT_EQ(note + note, err.drain());
}

// Lines longer than the pipe's atomic write size would mix without the handle's lock.
TEST(logging_test, concurrent_lines_never_interleave) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 40;
  constexpr std::size_t kLineLength = 20000;
  Pipe out;
  std::string received;
  // The reader drains the pipe while the writers run: 8 × 40 lines of 20001 bytes far exceed a
  // pipe's buffer, and without it the writers would block.
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = read(out.read_end(), buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  {
    Redirect redirect(1, out.write_end());
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        const std::string line = std::string(kLineLength, static_cast<char>('a' + t)) + "\n";
        for (int i = 0; i < kLinesPerThread; ++i) write_stdout(line);
      });
    }
    for (std::thread& w : writers) w.join();
  }
  // Stdout was restored when the scope ended, so closing this end leaves no open writer; the
  // reader's read then returns 0 and its loop ends.
  out.close_write();
  reader.join();

  std::map<char, int> lines_per_letter;
  std::size_t start = 0;
  // Each line must be exactly kLineLength copies of one letter; a mixed or short line means two
  // writes interleaved.
  while (start < received.size()) {
    const std::size_t end = received.find('\n', start);
    ASSERT_NE(std::string::npos, end);
    const std::string_view line(received.data() + start, end - start);
    ASSERT_EQ(kLineLength, line.size());
    ASSERT_EQ(std::string::npos, line.find_first_not_of(line.front()));
    ++lines_per_letter[line.front()];
    start = end + 1;
  }
  // Every thread must contribute exactly 40 lines, so no line was lost or split.
  ASSERT_EQ(static_cast<std::size_t>(kThreads), lines_per_letter.size());
  for (const auto& [letter, count] : lines_per_letter) EXPECT_EQ(kLinesPerThread, count) << letter;
}

// Pattern for the unstyled prefix of an INFO line from tarnuq::runner, with any timestamp of the
// tested format.
const char* const kUnstyledInfo =
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  INFO tarnuq::runner: )";

// The logger slot is process-wide and set once, so these run in a child each.
TEST(logging_test, events_before_set_up_and_below_info_are_dropped) {
  // Exit codes 10 to 12 tell which enablement check failed inside the child. Before init_logging
  // no level is enabled and the first event is dropped; afterwards Info and above pass while Debug
  // and Trace are dropped, so only the hello and careful lines appear.
  const auto child = testing::run_in_child([] {
    // NO_COLOR=1 makes the output unstyled so it matches kUnstyledInfo.
    setenv("NO_COLOR", "1", 1);
    logging::info("tarnuq::runner", "before {}", "set-up");
    if (logging::enabled(Level::Info)) std::_Exit(10);
    logging::init_logging();
    if (!logging::enabled(Level::Info) || !logging::enabled(Level::Error)) std::_Exit(11);
    if (logging::enabled(Level::Debug) || logging::enabled(Level::Trace)) std::_Exit(12);
    logging::debug("tarnuq::lattice::grid", "debug {}", 1);
    logging::emit(Level::Trace, "tarnuq::runner", "trace");
    logging::info("tarnuq::runner", "hello {}", 1);
    logging::emit(Level::Warn, "tarnuq::runner", "careful");
  });
  ASSERT_TRUE(child.exited_with(0)) << child.status << child.err;
  EXPECT_TRUE(std::regex_match(
      child.out, std::regex(std::string(kUnstyledInfo) + "hello 1\n"
                                                         R"(\S+  WARN tarnuq::runner: careful\n)")))
      << child.out;
  EXPECT_EQ("", child.err);
}

// Each child sets NO_COLOR, initialises, changes NO_COLOR and initialises again; both lines must
// follow the first setting. An invalid UTF-8 value counts as unset and leaves styling on.
TEST(logging_test, first_set_up_decides_styling) {
  struct Case {
    const char* first_no_color;  // null: unset
    const char* later_no_color;
    bool styled;
  };
  const Case cases[] = {
      {nullptr, "1", true},
      {"", "1", true},
      {"1", nullptr, false},
      {"\xff", "1", true},
  };
  const std::regex styled(
      "\x1b\\[2m\\S+Z\x1b\\[0m \x1b\\[32m INFO\x1b\\[0m "
      "\x1b\\[2mtarnuq::runner\x1b\\[0m\x1b\\[2m:\x1b\\[0m line\n");
  const std::regex plain(std::string(kUnstyledInfo) + "line\n");
  for (const Case& c : cases) {
    const auto child = testing::run_in_child([&c] {
      auto set = [](const char* value) {
        value ? setenv("NO_COLOR", value, 1) : unsetenv("NO_COLOR");
      };
      set(c.first_no_color);
      logging::init_logging();
      set(c.later_no_color);
      logging::init_logging();  // discarded: the first logger stays
      logging::info("tarnuq::runner", "line");
      logging::info("tarnuq::runner", "line");
    });
    ASSERT_TRUE(child.exited_with(0)) << child.status;
    // Splits the output after the first newline so each of the two info lines is matched on its
    // own.
    const std::size_t half = child.out.find('\n') + 1;
    const std::string first = child.out.substr(0, half);
    const std::string second = child.out.substr(half);
    const std::regex& expected = c.styled ? styled : plain;
    EXPECT_TRUE(std::regex_match(first, expected)) << first;
    EXPECT_TRUE(std::regex_match(second, expected)) << second;
  }
}

// flush_for_exit must write text still held without a newline and make later writes go out at
// once. std::_Exit skips normal exit handling, so the second child, without that call, loses its
// pending text.
TEST(logging_test, flush_for_exit_writes_pending_text_and_stops_buffering) {
  const auto flushed = testing::run_in_child([] {
    write_stdout("pending");
    logging::flush_for_exit();
    write_stdout("+unbuffered");
    std::_Exit(0);  // no chance for any later flush
  });
  EXPECT_EQ("pending+unbuffered", flushed.out);
  const auto not_flushed = testing::run_in_child([] {
    write_stdout("pending");
    std::_Exit(0);
  });
  EXPECT_EQ("", not_flushed.out);
}

}  // namespace
}  // namespace tarnuq::logging_detail

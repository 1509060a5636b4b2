#pragma once
// Progress bars on standard error: a small renderer with templates such as
// "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {pos}/{len} sweeps ({eta})".
// Every operation is thread-safe; the thread that updates a bar redraws it, at a bounded rate.
// A reset, a new message and a finish are drawn at once, each as it left the bar, also when two
// threads share a bar, so the last frame shows the last state of every bar.

#include <cstdint>
#include <memory>
#include <string>

namespace tarnuq::progress {

// True when bars can be drawn at all: standard error is a terminal and TERM is set, valid
// and not "dumb".
bool terminal_usable();

// True when bars are drawn with ANSI styling: never when NO_COLOR is non-empty; always when
// CLICOLOR_FORCE is set to anything but "0"; otherwise unless CLICOLOR is "0", on a usable
// terminal.
bool colors_enabled();

// A duration in the bars' short form: the largest fitting unit, rounded, as "0s", "89s", "2m",
// "5h", "3d", "2w", "1y"; units above seconds never show fewer than 2.
std::string human_duration(double seconds);

class MultiProgress;

class ProgressBar {
 public:
  // A bar of `length` steps drawing on standard error (if the terminal is usable).
  explicit ProgressBar(uint64_t length);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Template and progress characters ("#>-": filled, head, empty; "█░": filled, empty).
  void set_style(const std::string& bar_template, const std::string& progress_chars);
  void set_hidden();  // never draws
  void inc(uint64_t delta = 1);
  void set_position(uint64_t position);
  void set_message(std::string message);
  // Position 0, in progress again, elapsed time and rate restarted; redraws.
  void reset();
  // Position = length, finished, message replaced; redraws.
  void finish_with_message(std::string message);

  // Styled output on or off, overriding colors_enabled() as sampled at construction.
  void set_colored(bool on);

  uint64_t position() const;
  uint64_t length() const;
  bool is_finished() const;
  std::string message() const;

  // The line as it would be drawn now, without a terminal (for tests). `width` is the
  // terminal width used for {wide_bar}.
  std::string render(uint16_t width = 80) const;

 private:
  friend class MultiProgress;
  struct State;
  std::unique_ptr<State> state_;
};

// Stacks several bars on consecutive lines of standard error.
class MultiProgress {
 public:
  MultiProgress();
  ~MultiProgress();  // clears nothing; leaves the last drawn lines on screen
  MultiProgress(const MultiProgress&) = delete;
  MultiProgress& operator=(const MultiProgress&) = delete;

  void add(const std::shared_ptr<ProgressBar>& bar);
  void insert(size_t index, const std::shared_ptr<ProgressBar>& bar);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarnuq::progress

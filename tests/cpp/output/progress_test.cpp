/*
 * Exercises the progress display at several levels. It renders ProgressBar templates to strings at
 * a given width, formats durations, and checks the position and finish rules. It also checks the
 * environment tests that decide whether a terminal is usable and coloured, and the escape
 * sequences that bars and a MultiProgress block write to a pseudo-terminal on stderr. Rendering
 * tests keep bars hidden and uncoloured so render() can be compared directly, while drawing tests
 * build a PlainTerminal first and compare the bytes captured from it. Concurrency tests drive bars
 * from several threads, one of them with terminal output suspended so that blocked writers line up
 * in a known order.
 */
#include "output/progress.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../pty_stderr.hpp"
#include "../thread_list.hpp"

namespace tarnuq::progress {
namespace {

// Sets or removes an environment variable for the lifetime of the object.
class EnvVar {
 public:
  // Saves any previous value before changing it so the destructor can put it back; a null value
  // unsets the variable, which is how the tables below express an unset variable.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable if it was not set before, so several EnvVar
  // objects unwind correctly when destroyed in reverse order of declaration.
  ~EnvVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  // An empty optional means the variable was not set at all when this object was created.
  std::optional<std::string> old_;
};

// A terminal with TERM set and no styling, as the drawing tests need it.
struct PlainTerminal {
  explicit PlainTerminal(unsigned short columns) : pty(columns) {}
  // These members are declared before pty, so the variables are set before the pseudo-terminal
  // exists and restored only after it has been destroyed.
  EnvVar term{"TERM", "xterm"};
  EnvVar no_color{"NO_COLOR", "1"};
  testing::PtyStderr pty;
};

// Counts matches that may overlap, since each search resumes one byte after the previous match.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Builds a bar for render() tests: hidden so nothing reaches the terminal, and uncoloured so the
// expected strings hold no escape codes.
std::unique_ptr<ProgressBar> bar_at(const char* bar_template, const char* chars, uint64_t length,
                                    uint64_t position, const char* message) {
  auto bar = std::make_unique<ProgressBar>(length);
  bar->set_hidden();
  bar->set_colored(false);
  bar->set_style(bar_template, chars);
  bar->set_position(position);
  bar->set_message(message);
  return bar;
}

// One row of the render table: the bar's state, the width passed to render(), and the exact line
// expected back.
struct RenderCase {
  const char* name;
  const char* bar_template;
  const char* chars;
  uint64_t length;
  uint64_t position;
  const char* message;
  uint16_t width;
  const char* expected;
};

// Lets gtest name a failing case by its name field instead of dumping the struct's bytes.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, renders_line) {
  const RenderCase& c = GetParam();
  const auto bar = bar_at(c.bar_template, c.chars, c.length, c.position, c.message);
  EXPECT_EQ(c.expected, bar->render(c.width));
}

// kHashes supplies fill, head and empty characters, while kBlocks has only fill and empty, so with
// kBlocks the head cell is drawn as an empty cell (see blocks_head_is_empty_char: 3 of 10 gives
// three full and seven empty).
constexpr char kHashes[] = "#>-";
constexpr char kBlocks[] = "█░";

// In third_rounds_down, 10 × 1/3 = 3.33 cells gives three hashes and a head. In
// fine_head_half_cell, 10 × 1/4 = 2.5 cells gives two full blocks and the middle head character ▒,
// while exactly 2 cells (1/5) shows ░. In wide_bar_fills_width, " 5/10" takes 5 of 20 columns,
// leaving 15 cells, 7.5 of them filled. Widths count code points, not bytes. Every malformed or
// unknown template renders exactly like {wide_bar} {pos}/{len}, and a single character in chars
// falls back to blocks.
INSTANTIATE_TEST_SUITE_P(
    progress_test, RenderTest,
    ::testing::Values(
        RenderCase{"empty_bar", "[{bar:10}]", kHashes, 10, 0, "", 80, "[----------]"},
        RenderCase{"half_bar_with_head", "[{bar:10}]", kHashes, 10, 5, "", 80, "[#####>----]"},
        RenderCase{"third_rounds_down", "[{bar:10}]", kHashes, 3, 1, "", 80, "[###>------]"},
        RenderCase{"full_bar_no_head", "[{bar:10}]", kHashes, 10, 10, "", 80, "[##########]"},
        RenderCase{"past_the_end", "[{bar:10}] {pos}/{len}", kHashes, 10, 15, "", 80,
                   "[##########] 15/10"},
        RenderCase{"zero_length_is_full", "[{bar:4}] {pos}/{len}", kHashes, 0, 0, "", 80,
                   "[####] 0/0"},
        RenderCase{"default_bar_width", "{bar}", kHashes, 2, 1, "", 80, "##########>---------"},
        RenderCase{"blocks_head_is_empty_char", "[{bar:10}]", kBlocks, 10, 3, "", 80,
                   "[███░░░░░░░]"},
        RenderCase{"blocks_full", "[{bar:10}]", kBlocks, 10, 10, "", 80, "[██████████]"},
        RenderCase{"fine_head_half_cell", "[{bar:10}]", "█▓▒░ ", 4, 1, "", 80, "[██▒       ]"},
        RenderCase{"fine_head_cell_boundary", "[{bar:10}]", "█▓▒░ ", 5, 1, "", 80, "[██░       ]"},
        RenderCase{"worker_bar", "  {msg} [{bar:20.cyan/dim}] {pos}/{len}", kBlocks, 10, 5,
                   "T=1.5000", 80, "  T=1.5000 [██████████░░░░░░░░░░] 5/10"},
        RenderCase{"wide_bar_fills_width", "{wide_bar} {pos}/{len}", kHashes, 10, 5, "", 20,
                   "#######>------- 5/10"},
        RenderCase{"wide_bar_counts_code_points", "[{wide_bar}]", kBlocks, 4, 2, "", 12,
                   "[█████░░░░░]"},
        RenderCase{"wide_bar_after_utf8_text", "{msg}[{wide_bar}]", kHashes, 4, 2, "✓", 8,
                   "✓[##>--]"},
        RenderCase{"utf8_field_padding", "{msg:>3}|", kHashes, 4, 2, "✓", 80, "  ✓|"},
        RenderCase{"wide_bar_without_room", "{msg}{wide_bar}", kHashes, 4, 2, "abcdef", 4, "abcd"},
        RenderCase{"wide_msg_pads", "{wide_msg}|{pos}", kHashes, 4, 3, "abc", 10, "abc     |3"},
        RenderCase{"wide_msg_truncates", "{wide_msg}|{pos}", kHashes, 4, 3, "abcdefghijk", 6,
                   "abcd|3"},
        RenderCase{"text_fields", "{msg}: {pos} of {len} ({percent}%)", kHashes, 8, 2, "T=1.5000",
                   80, "T=1.5000: 2 of 8 (25%)"},
        RenderCase{"alignment", "[{pos:>4}|{len:<4}|{msg:^5}]", kHashes, 7, 3, "ab", 80,
                   "[   3|7   | ab  ]"},
        RenderCase{"field_truncation", "{msg:3!}|{msg:3}", kHashes, 1, 0, "abcdef", 80,
                   "abc|abcdef"},
        RenderCase{"escaped_braces", "{{{pos}}}", kHashes, 7, 3, "", 80, "{3}"},
        RenderCase{"line_cut_to_width", "{msg}", kHashes, 1, 0, "abcdefgh", 5, "abcde"},
        RenderCase{"line_cut_by_code_points", "{msg}", kHashes, 1, 0, "T=1 ✓✓✓✓", 6, "T=1 ✓✓"},
        RenderCase{"line_cut_inside_bar", "{pos} [{bar:10}]", kBlocks, 10, 10, "", 8, "10 [████"},
        RenderCase{"unknown_key_falls_back", "{bogus} {pos}", kHashes, 10, 5, "", 20,
                   "#######>------- 5/10"},
        RenderCase{"fallback_keeps_chars", "{nope}", kBlocks, 10, 5, "", 20,
                   "███████░░░░░░░░ 5/10"},
        RenderCase{"unclosed_brace_falls_back", "[{bar:40.cyan/blue", kHashes, 10, 5, "", 20,
                   "#######>------- 5/10"},
        RenderCase{"stray_close_falls_back", "{pos} } {len}", kHashes, 10, 5, "", 20,
                   "#######>------- 5/10"},
        RenderCase{"unknown_style_falls_back", "{bar:10.nocolour}", kHashes, 10, 5, "", 20,
                   "#######>------- 5/10"},
        RenderCase{"bad_format_falls_back", "{bar:x}", kHashes, 10, 5, "", 20,
                   "#######>------- 5/10"},
        RenderCase{"two_wide_elements_fall_back", "{wide_bar}{wide_msg}", kHashes, 10, 5, "", 20,
                   "#######>------- 5/10"},
        RenderCase{"nested_brace_falls_back", "{pos{len}}", kHashes, 10, 5, "", 20,
                   "#######>------- 5/10"},
        RenderCase{"too_few_chars_use_blocks", "[{bar:4}]", "#", 2, 2, "", 80, "[████]"}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// Each template is rendered twice from the same bar, uncoloured and then coloured.
struct StyledCase {
  const char* bar_template;
  uint64_t position;
  uint16_t width;
  const char* plain;
  const char* styled;
};

// The width-1 case shows that the cut to width counts only visible characters: the codes around
// the kept "m" survive, and the dropped field adds none. An empty style after the dot adds no
// codes.
TEST(progress_test, styling_wraps_elements_in_sgr_codes) {
  const StyledCase cases[] = {
      {"[{bar:4.cyan/dim}]", 2, 80, "[##>-]", "[\x1b[36m##>\x1b[0m\x1b[36m\x1b[2m-\x1b[0m]"},
      {"{bar:2.cyan/blue}", 4, 80, "##", "\x1b[36m##\x1b[0m"},
      {"{pos:.red.bold} {len:.on_blue} {msg:.208} {pos:.bright.green}", 2, 80, "2 4 m 2",
       "\x1b[31;1m2\x1b[0m \x1b[44m4\x1b[0m \x1b[38;5;208mm\x1b[0m \x1b[92m2\x1b[0m"},
      {"{msg:.red}{pos:.green}", 2, 1, "m", "\x1b[31mm\x1b[0m"},
      {"<{pos:.}>", 2, 80, "<2>", "<2>"},
  };
  for (const StyledCase& c : cases) {
    const auto bar = bar_at(c.bar_template, kHashes, 4, c.position, "m");
    EXPECT_EQ(c.plain, bar->render(c.width)) << c.bar_template;
    bar->set_colored(true);
    EXPECT_EQ(c.styled, bar->render(c.width)) << c.bar_template;
  }
}

TEST(progress_test, time_fields) {
  const char* worker = "  {msg} [{elapsed_precise}/{eta}] [{bar:20.cyan/dim}] {pos}/{len}";
  // The bar starts halfway with no time passed, so both time fields read zero.
  auto bar = bar_at(worker, kBlocks, 10, 5, "T=1.5000");
  EXPECT_EQ("  T=1.5000 [00:00:00/0s] [██████████░░░░░░░░░░] 5/10", bar->render());

  // Length 3, so after one step two steps remain for the estimate.
  bar = bar_at("{elapsed_precise} {eta} {eta_precise} {elapsed}", kHashes, 3, 0, "");
  EXPECT_EQ("00:00:00 0s 00:00:00 0s", bar->render()) << "no estimate before the first step";
  // Just over one second, so the whole-second fields read 1 without depending on finer timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  bar->set_position(1);
  // One step in about 1.05 s leaves two steps, about 2.2 s.
  EXPECT_EQ("00:00:01 2s 00:00:02 1s", bar->render());
  // Finishing zeroes both estimates while the elapsed fields keep their value.
  bar->finish_with_message("");
  EXPECT_EQ("00:00:01 0s 00:00:00 1s", bar->render());
  bar->reset();
  EXPECT_EQ("00:00:00 0s 00:00:00 0s", bar->render()) << "reset restarts the clock";
}

TEST(progress_test, human_duration_picks_unit) {
  // In seconds, 89.4 s stays 89s, but 89.6 s rounds to 90 s and switches to minutes, shown as 2m
  // because 1.5 rounds up. In minutes, 5369 s is 89.48 min and stays 89m, while 5370 s is 89.5 min
  // and becomes 2h. Negative and NaN inputs print 0s, and 1e30 s prints a fixed year count instead
  // of the true quotient.
  const struct {
    double seconds;
    const char* expected;
  } cases[] = {
      {0, "0s"},
      {-3, "0s"},
      {std::nan(""), "0s"},
      {0.4, "0s"},
      {3, "3s"},
      {60, "60s"},
      {89.4, "89s"},
      {89.6, "2m"},
      {90, "2m"},
      {150, "3m"},
      {5369, "89m"},
      {5370, "2h"},
      {7200, "2h"},
      {86400, "24h"},
      {3 * 86400.0, "3d"},
      {14 * 86400.0, "2w"},
      {400 * 86400.0, "57w"},
      {600 * 86400.0, "2y"},
      {1e30, "1000000000000000000y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, human_duration(c.seconds)) << c.seconds;
}

TEST(progress_test, position_reset_and_finish) {
  ProgressBar bar(10);
  bar.set_hidden();
  // A kHashes style is set so that the spinner and message fields render plainly.
  bar.set_style("{spinner}|{msg}|{pos}", kHashes);
  EXPECT_EQ(0u, bar.position());
  EXPECT_EQ(10u, bar.length());
  EXPECT_FALSE(bar.is_finished());

  bar.inc();
  bar.inc(4);
  EXPECT_EQ(5u, bar.position());
  bar.set_position(12);
  EXPECT_EQ(12u, bar.position()) << "positions past the length are kept";
  bar.set_message("T=300.0000");

  // The stored position is 12, but finishing sets it to the length, 10.
  bar.finish_with_message("T=300.0000 ✓");
  EXPECT_TRUE(bar.is_finished());
  EXPECT_EQ(10u, bar.position());
  EXPECT_EQ(" |T=300.0000 ✓|10", bar.render()) << "a finished spinner is blank";

  bar.reset();
  EXPECT_FALSE(bar.is_finished());
  EXPECT_EQ(0u, bar.position());
  EXPECT_EQ("T=300.0000 ✓", bar.message()) << "reset keeps the message";
  // After reset the spinner shows a non-blank frame again; its glyph is not fixed, hence the
  // regex.
  EXPECT_TRUE(std::regex_match(bar.render(), std::regex("[^ ]+\\|T=300\\.0000 ✓\\|0")))
      << bar.render();
}

// Eight threads each add 100000 to a hidden bar and 200000 to a drawn one while relabelling it now
// and then. The totals must be exact, so no increment may be lost to a redraw running at the same
// time.
TEST(progress_test, concurrent_increments_are_exact) {
  ProgressBar hidden(1);
  hidden.set_hidden();
  PlainTerminal terminal(60);
  auto drawn = std::make_shared<ProgressBar>(1);
  MultiProgress multi;
  multi.add(drawn);
  drawn->set_style("{msg} {pos}", kHashes);

  constexpr int kThreads = 8;
  constexpr uint64_t kSteps = 100'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value so each thread writes its own index as the message.
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < kSteps; ++i) {
        hidden.inc();
        drawn->inc(2);
        if (i % 25'000 == 0) drawn->set_message(std::to_string(t));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(kThreads * kSteps, hidden.position());
  EXPECT_EQ(2 * kThreads * kSteps, drawn->position());
}

TEST(progress_test, terminal_and_colour_rules) {
  // An empty TERM still counts as usable, while an unset TERM, "dumb", or one containing byte 0xff
  // does not. A non-empty NO_COLOR wins even over CLICOLOR_FORCE=1, while an empty one is ignored.
  // CLICOLOR=0 turns colour off unless CLICOLOR_FORCE is set to something other than 0.
  // CLICOLOR_FORCE=1 turns colour on even when stderr is not a terminal, though the terminal stays
  // unusable.
  const struct {
    bool terminal;
    const char* term;
    const char* no_color;
    const char* clicolor;
    const char* clicolor_force;
    bool usable;
    bool colours;
  } cases[] = {
      {true, "xterm", nullptr, nullptr, nullptr, true, true},
      {true, "", nullptr, nullptr, nullptr, true, true},
      {true, nullptr, nullptr, nullptr, nullptr, false, false},
      {true, "dumb", nullptr, nullptr, nullptr, false, false},
      {true, "xterm\xff", nullptr, nullptr, nullptr, false, false},
      {true, "xterm", "1", nullptr, nullptr, true, false},
      {true, "xterm", "", nullptr, nullptr, true, true},
      {true, "xterm", nullptr, "0", nullptr, true, false},
      {true, "xterm", nullptr, "0", "1", true, true},
      {true, "xterm", nullptr, "0", "0", true, false},
      {true, "xterm", "1", nullptr, "1", true, false},
      {false, "xterm", nullptr, nullptr, nullptr, false, false},
      {false, "xterm", nullptr, nullptr, "1", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "terminal " << c.terminal << " TERM " << (c.term ? c.term : "(unset)")
                 << " NO_COLOR " << (c.no_color ? c.no_color : "(unset)") << " CLICOLOR "
                 << (c.clicolor ? c.clicolor : "(unset)") << " CLICOLOR_FORCE "
                 << (c.clicolor_force ? c.clicolor_force : "(unset)"));
    // Declared inside the loop, so every variable is restored before the next case starts.
    EnvVar term("TERM", c.term);
    EnvVar no_color("NO_COLOR", c.no_color);
    EnvVar clicolor("CLICOLOR", c.clicolor);
    EnvVar force("CLICOLOR_FORCE", c.clicolor_force);
    std::optional<testing::PtyStderr> pty;
    int saved = -1;
    if (c.terminal) {
      pty.emplace(80);
    } else {
      // For the non-terminal cases, stderr is pointed at /dev/null and the original descriptor is
      // kept in saved.
      saved = dup(STDERR_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      close(null);
    }
    EXPECT_EQ(c.usable, terminal_usable());
    EXPECT_EQ(c.colours, colors_enabled());
    // Puts the real stderr back before the next case, which may need it for its pseudo-terminal.
    if (saved >= 0) {
      dup2(saved, STDERR_FILENO);
      close(saved);
    }
  }
}

TEST(progress_test, lone_bar_redraws_its_line) {
  // Only a width of 20 is used, and the frame pads its line to that width: "3/10 " is 5 columns
  // plus 15 spaces, and "10/10 ok" is 8 plus 12.
  PlainTerminal terminal(20);
  {
    ProgressBar bar(10);
    bar.set_style("{pos}/{len} {msg}", kHashes);
    bar.set_position(3);
    // The bar is in no MultiProgress, so it draws itself; its scope ends before the captured
    // output is read.
    bar.finish_with_message("ok");
  }
  // Each frame clears the line; the padding parks the cursor at the right edge.
  EXPECT_EQ("\r\x1b[K3/10 " + std::string(15, ' ') + "\r\x1b[K10/10 ok" + std::string(12, ' '),
            terminal.pty.finish());
}

TEST(progress_test, hidden_and_unusable_bars_draw_nothing) {
  {
    PlainTerminal terminal(40);
    ProgressBar bar(10);
    bar.set_hidden();
    bar.set_position(4);
    bar.finish_with_message("done");
    EXPECT_EQ("", terminal.pty.finish());
  }
  {
    PlainTerminal terminal(40);
    // Declared after terminal so it overrides TERM for this block; multi and bar come later still,
    // so they are destroyed while TERM is still dumb.
    EnvVar dumb("TERM", "dumb");
    MultiProgress multi;
    auto bar = std::make_shared<ProgressBar>(10);
    multi.add(bar);
    bar->set_position(4);
    bar->finish_with_message("done");
    EXPECT_EQ("", terminal.pty.finish());
  }
}

TEST(progress_test, container_draws_a_block_in_order) {
  // At 12 columns only the last line of the block is padded: " 0" plus 10 spaces, "c 2" plus 9.
  PlainTerminal terminal(12);
  {
    MultiProgress multi;
    auto first = std::make_shared<ProgressBar>(4);
    auto hidden = std::make_shared<ProgressBar>(4);
    auto last = std::make_shared<ProgressBar>(4);
    for (auto* bar : {&first, &hidden, &last}) (*bar)->set_style("{msg} {pos}", kHashes);
    multi.add(first);
    multi.add(last);
    // Inserting at index 1 places hidden between first and last.
    multi.insert(1, hidden);
    multi.add(first);  // already stacked: stays one line, in its place
    // A hidden bar keeps its place but draws no line, so the block is two lines tall and "b" never
    // appears.
    hidden->set_hidden();
    first->set_message("a");
    last->set_message("c");
    hidden->set_message("b");
    // Left behind by a gated update: the destructor brings the frame up to date.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The pause lets this update draw at once; the next one follows too soon after it and is held
    // back.
    last->set_position(2);
    last->set_position(3);
  }
  const std::string pad9(9, ' ');
  EXPECT_EQ("\r\x1b[Ka 0\n\r\x1b[K 0" + std::string(10, ' ') +  // first frame: no cursor move
                "\x1b[1A\r\x1b[Ka 0\n\r\x1b[Kc 0" + pad9 +      // up one line, both redrawn
                "\x1b[1A\r\x1b[Ka 0\n\r\x1b[Kc 2" + pad9 +      // the update after the pause
                "\x1b[1A\r\x1b[Ka 0\n\r\x1b[Kc 3" + pad9 +      // final frame, then below it
                "\n",
            terminal.pty.finish());
}

// The system call that thread `tid` of this process is blocked in, or -1 while it runs.
long blocked_in(pid_t tid) {
  // Reads the first field of the Linux /proc per-thread syscall file. That field is the system
  // call number while the thread is blocked, or the word running otherwise; an empty read also
  // gives -1.
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  file >> number;
  return number.empty() || number == "running" ? -1 : std::stol(number);
}

// Threads that block in turn on a terminal whose output is stopped, as by Ctrl-S. Whatever
// happens to the test, output resumes and the threads are joined.
class StoppedTerminal {
 public:
  // Suspends output on stderr's terminal; stopped_ records whether that worked, so resume() only
  // restarts what was stopped.
  StoppedTerminal() { stopped_ = tcflow(STDERR_FILENO, TCOOFF) == 0; }
  ~StoppedTerminal() { resume(); }
  StoppedTerminal(const StoppedTerminal&) = delete;
  StoppedTerminal& operator=(const StoppedTerminal&) = delete;

  bool stopped() const { return stopped_; }

  // Runs `op` on a new thread; true once that thread sleeps in system call `call`.
  bool run_until_blocked(const std::function<void()>& op, long call) {
    // The thread writes tid once before op runs. Waiting until tid is non-zero ensures that write
    // is done before this local goes out of scope. op is copied because the thread outlives this
    // call.
    std::atomic<pid_t> tid{0};
    threads_.emplace_back([&tid, op] {
      tid = gettid();
      op();
    });
    testing::eventually([&] { return tid.load() != 0; });
    // The returned bool is what the caller asserts, so each thread is known to be blocked before
    // the next one is started.
    return testing::eventually([&] { return blocked_in(tid.load()) == call; });
  }

  void resume() {
    // Output must restart before joining, because the blocked threads can finish only once their
    // writes go through.
    if (stopped_) tcflow(STDERR_FILENO, TCOON);
    // Cleared so the destructor's later call does not restart output a second time.
    stopped_ = false;
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

// The text of every line drawn, in order, for frames of one line.
std::vector<std::string> drawn_lines(const std::string& out) {
  std::vector<std::string> lines;
  const std::string clear = "\r\x1b[K";
  // Each segment runs from one line clear to the next. For the last one, next is npos and substr
  // stops at the end of out.
  for (size_t at = out.find(clear); at != std::string::npos;) {
    const size_t next = out.find(clear, at + clear.size());
    std::string line = out.substr(at + clear.size(), next - at - clear.size());
    // Strips the padding and the newline, leaving only the drawn text.
    line.erase(line.find_last_not_of(" \n") + 1);
    lines.push_back(line);
    at = next;
  }
  return lines;
}

TEST(progress_test, every_change_of_a_shared_bar_is_drawn_as_it_left_the_bar) {
  // Two workers share a stacked bar: one finishes it while the other, late, relabels it. Both
  // changes wait behind a frame that the stopped terminal holds up. Each must still reach the
  // screen as it left the bar, and the last frame shows the bar's final state.
  PlainTerminal terminal(20);
  // Read before the MultiProgress is destroyed; it shows which of the two waiting changes ran
  // last.
  std::string final_message;
  {
    MultiProgress multi;
    auto bar = std::make_shared<ProgressBar>(10);
    bar->set_style("{msg} {pos}", kHashes);
    multi.add(bar);
    StoppedTerminal stopped;
    ASSERT_TRUE(stopped.stopped());
    // The first change blocks inside write on the stopped terminal while drawing its frame.
    ASSERT_TRUE(stopped.run_until_blocked([&] { bar->set_message("first"); }, SYS_write));
    // The next two changes block on a futex, waiting behind the frame that is held up.
    ASSERT_TRUE(stopped.run_until_blocked([&] { bar->finish_with_message("done"); }, SYS_futex));
    ASSERT_TRUE(stopped.run_until_blocked([&] { bar->set_message("late"); }, SYS_futex));
    // Restarting output releases the held frame, after which the two queued changes draw.
    stopped.resume();
    final_message = bar->message();
  }
  const std::vector<std::string> lines = drawn_lines(terminal.pty.finish());
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("first 0", lines[0]);
  // The two waiting changes may go in either order; the later one decides the final state.
  if (final_message == "late") {
    EXPECT_EQ((std::vector<std::string>{"done 10", "late 10"}),
              std::vector<std::string>(lines.begin() + 1, lines.end()));
  } else {
    EXPECT_EQ("done", final_message);
    EXPECT_EQ((std::vector<std::string>{"late 0", "done 10"}),
              std::vector<std::string>(lines.begin() + 1, lines.end()));
  }
}

// Four threads set their own bars as fast as they can for 300 ms. The frame count must stay within
// 20 per second (one per 50 ms, plus three of slack), and no frame may be broken up by concurrent
// updates.
TEST(progress_test, redraws_are_rate_limited_and_frames_stay_whole) {
  PlainTerminal terminal(40);
  constexpr int kBars = 4;
  const auto start = std::chrono::steady_clock::now();
  {
    MultiProgress multi;
    std::vector<std::shared_ptr<ProgressBar>> bars;
    for (int i = 0; i < kBars; ++i) {
      bars.push_back(std::make_shared<ProgressBar>(1'000'000));
      multi.add(bars.back());
      bars.back()->set_style("bar {pos}/{len}", kHashes);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kBars; ++i) {
      threads.emplace_back([&, i] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        for (uint64_t s = 1; std::chrono::steady_clock::now() < until; ++s) {
          bars[i]->set_position(s % 1'000'000);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const std::string out = terminal.pty.finish();
  // Each frame clears every bar's line once, so the number of clears divided by four gives the
  // number of frames.
  const size_t frames = count(out, "\r\x1b[K") / kBars;
  EXPECT_GE(frames, 2u);
  EXPECT_LE(static_cast<double>(frames), elapsed_ms / 50 + 3) << "at most 20 frames a second";

  // Every frame after the first starts by going up three lines and holds four whole lines.
  const std::regex line("bar \\d+/1000000 *");
  size_t at = 0;
  for (size_t f = 0; f < frames; ++f) {
    if (f > 0) {
      ASSERT_EQ(0u, out.compare(at, 4, "\x1b[3A")) << "frame " << f;
      at += 4;
    }
    for (int i = 0; i < kBars; ++i) {
      ASSERT_EQ(0u, out.compare(at, 4, "\r\x1b[K")) << "frame " << f << " line " << i;
      at += 4;
      // Inner lines end at their newline. The last line has none, so it ends at the next frame's
      // escape or at the final newline.
      const size_t end = out.find_first_of(i + 1 < kBars ? "\n" : "\x1b\n", at);
      const std::string text = out.substr(at, end == std::string::npos ? end : end - at);
      EXPECT_TRUE(std::regex_match(text, line)) << "frame " << f << ": " << text;
      // Skips the text and, for inner lines, the newline after it.
      at += text.size() + (i + 1 < kBars ? 1 : 0);
    }
  }
  EXPECT_EQ("\n", out.substr(at)) << "the block ends with the cursor below it";
}

}  // namespace
}  // namespace tarnuq::progress

#include "logging.hpp"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "run_error.hpp"
#include "utf8.hpp"

namespace tarnuq::logging_detail {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::size_t kLineBufferCapacity = 1024;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant, "chrono-Compatible
// Low-Level Date Algorithms", civil_from_days), valid for the whole int64 seconds range.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;  // shift the epoch to 0000-03-01
  const std::int64_t era = floor_div(days, 146097);
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);  // [0, 146096]
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  const std::uint64_t mp = (5 * day_of_year + 2) / 153;                        // March = 0
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
  return {year, month, day};
}

const char* level_word(logging::Level level) {
  switch (level) {
    case logging::Level::Trace:
      return "TRACE";
    case logging::Level::Debug:
      return "DEBUG";
    case logging::Level::Info:
      return " INFO";
    case logging::Level::Warn:
      return " WARN";
    case logging::Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

// SGR colour of each level word.
std::string_view level_colour(logging::Level level) {
  switch (level) {
    case logging::Level::Trace:
      return "\x1b[35m";
    case logging::Level::Debug:
      return "\x1b[34m";
    case logging::Level::Info:
      return "\x1b[32m";
    case logging::Level::Warn:
      return "\x1b[33m";
    case logging::Level::Error:
      return "\x1b[31m";
  }
  return "\x1b[31m";
}

// The failure of a write that took no bytes, which has no error number.
constexpr int kWroteNothing = -1;

// Writes all of `data` to `fd`, repeating interrupted and partial writes. Returns 0, or the
// error number of the failure (kWroteNothing for a write that took no bytes). A closed
// descriptor (EBADF) swallows the data and counts as success. Allocates nothing.
int write_all(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) return 0;
      return errno;
    }
    if (n == 0) return kWroteNothing;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void report_write_failure(int error) {
  std::string note = "[tracing-subscriber] Unable to write an event to the Writer for this ";
  note += "Subscriber! Error: ";
  note +=
      error == kWroteNothing ? std::string("failed to write whole buffer") : os_error_text(error);
  note += "\n\n";
  // Nothing more can be done when stderr fails as well.
  (void)write_all(2, note);
}

// The process's stdout handle: a line buffer in front of file descriptor 1. Text up to the
// last line feed of a write goes out at once, in one write-all together with whatever was
// pending, so lines of different threads never mix.
class StdoutHandle {
 public:
  void write(std::string_view text) {
    std::lock_guard guard(lock_);
    int error = 0;
    const std::size_t last_line_feed = text.rfind('\n');
    if (unbuffered_) {
      error = flush_then(text);
    } else if (last_line_feed == std::string_view::npos) {
      pending_.append(text);
      if (pending_.size() >= kLineBufferCapacity) error = flush_then({});
    } else {
      error = flush_then(text.substr(0, last_line_feed + 1));
      pending_.assign(text.substr(last_line_feed + 1));
    }
    if (error != 0) report_write_failure(error);
  }

  // Empties the buffer and turns buffering off, unless another thread is writing now. Neither
  // allocates nor throws, so that the thread on its way out of the process needs no memory and
  // no exception state: a failure is not reported.
  void flush_for_exit() noexcept {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return;
    (void)write_all(1, pending_);
    pending_.clear();
    unbuffered_ = true;
  }

  // Around a fork: the forking thread holds the lock while the process is copied, so the child
  // never inherits a line half written or a lock that no thread of its own will release.
  void lock_for_fork() { lock_.lock(); }
  void unlock_in_parent() { lock_.unlock(); }
  // The child starts with an empty buffer, buffering on: text still pending belongs to the
  // parent, which writes it itself.
  void reset_in_child() {
    pending_.clear();
    unbuffered_ = false;
    lock_.unlock();
  }

 private:
  // Writes the pending bytes followed by `text` with a single write-all; on failure both are
  // dropped. Returns write_all's result.
  int flush_then(std::string_view text) {
    if (pending_.empty()) return write_all(1, text);
    pending_.append(text);
    const int error = write_all(1, pending_);
    pending_.clear();
    return error;
  }

  // A plain mutex, not a recursive one: the child of a fork must release what the forking
  // thread took, and glibc refuses that for a recursive mutex, whose recorded owner is the
  // parent's thread id, not the child's.
  std::mutex lock_;
  std::string pending_;
  bool unbuffered_ = false;
};

// Created on first use and never destroyed: the ctrl-c thread may call exit() while another
// thread is in the middle of a line.
StdoutHandle& stdout_handle() {
  static StdoutHandle* const handle = new StdoutHandle;
  return *handle;
}

}  // namespace

std::string format_timestamp(std::int64_t seconds, std::uint32_t nanoseconds) {
  const std::int64_t days = floor_div(seconds, 86400);
  const auto second_of_day = static_cast<unsigned>((seconds % 86400 + 86400) % 86400);
  const CivilDate date = civil_from_days(days);
  std::string year;
  if (date.year > 9999) {
    year = fmt::format("+{}", date.year);
  } else if (date.year < 0) {
    year = fmt::format("{:05}", date.year);  // the sign counts towards the width: "-0001"
  } else {
    year = fmt::format("{:04}", date.year);
  }
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", year, date.month, date.day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60,
                     nanoseconds / 1000);
}

void append_line(std::string& out, std::string_view timestamp, logging::Level level,
                 std::string_view target, std::string_view message, bool styled) {
  if (styled) {
    out.append(kDim).append(timestamp).append(kReset).append(" ");
    out.append(level_colour(level)).append(level_word(level)).append(kReset).append(" ");
    out.append(kDim).append(target).append(kReset);
    out.append(kDim).append(":").append(kReset).append(" ");
  } else {
    out.append(timestamp).append(" ").append(level_word(level)).append(" ");
    out.append(target).append(": ");
  }
  out.append(message).append("\n");
}

bool styling_enabled(const char* no_color) {
  if (no_color == nullptr) return true;
  const std::string_view value(no_color);
  return value.empty() || !utf8::valid(value);
}

void write_stdout(std::string_view text) { stdout_handle().write(text); }

}  // namespace tarnuq::logging_detail

namespace tarnuq::logging {
namespace {

// The logger slot: empty, being set, set. Once set it never changes.
enum SlotState : int { kEmpty, kSetting, kSet };
std::atomic<int> slot_state{kEmpty};
bool slot_styled = false;  // written before the slot reaches kSet, read after

// Each thread formats its events into its own buffer, kept between events; `busy` while an
// event is being formatted into it.
struct LineBuffer {
  std::string text;
  bool busy = false;
};

LineBuffer& own_line_buffer() noexcept {
  thread_local LineBuffer buffer;
  return buffer;
}

std::string current_timestamp() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return "<unknown time>";
  return logging_detail::format_timestamp(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec));
}

}  // namespace

void init_logging() {
  const bool styled = logging_detail::styling_enabled(std::getenv("NO_COLOR"));
  int expected = kEmpty;
  if (!slot_state.compare_exchange_strong(expected, kSetting, std::memory_order_acq_rel)) return;
  slot_styled = styled;
  slot_state.store(kSet, std::memory_order_release);
}

bool enabled(Level level) {
  return level >= Level::Info && slot_state.load(std::memory_order_acquire) == kSet;
}

void emit(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  LineBuffer& own = own_line_buffer();
  const bool use_own = !own.busy;
  std::string fresh;
  std::string& line = use_own ? own.text : fresh;
  if (use_own) own.busy = true;
  try {
    line.clear();
    logging_detail::append_line(line, current_timestamp(), level, target, message, slot_styled);
    logging_detail::write_stdout(line);
  } catch (...) {
    // Out of memory while formatting: the event is dropped, the run goes on.
  }
  line.clear();
  if (use_own) own.busy = false;
}

void prepare_thread() noexcept { (void)own_line_buffer(); }

void flush_for_exit() noexcept { logging_detail::stdout_handle().flush_for_exit(); }

void lock_for_fork() { logging_detail::stdout_handle().lock_for_fork(); }

void unlock_after_fork_in_parent() { logging_detail::stdout_handle().unlock_in_parent(); }

void reset_after_fork_in_child() { logging_detail::stdout_handle().reset_in_child(); }

}  // namespace tarnuq::logging

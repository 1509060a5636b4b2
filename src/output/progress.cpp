#include "output/progress.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "utf8.hpp"

namespace tarnuq::progress {
namespace detail {

using Clock = std::chrono::steady_clock;

// At most one redraw per bar, and per container, in this many nanoseconds (20 per second).
constexpr int64_t kRedrawIntervalNs = 50'000'000;
constexpr uint16_t kDefaultWidth = 80;
constexpr size_t kDefaultBarWidth = 20;
constexpr std::string_view kFallbackTemplate = "{wide_bar} {pos}/{len}";
constexpr std::string_view kDefaultChars = "█░";
// Spinner frames while in progress; a finished bar shows kSpinnerDone.
constexpr std::string_view kSpinnerFrames[] = {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"};
constexpr std::string_view kSpinnerDone = " ";
constexpr std::string_view kReset = "\x1b[0m";

// Cheap monotonic time for the rate limit: a vDSO read with tick resolution, no syscall.
int64_t coarse_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// ---- UTF-8 -------------------------------------------------------------------------------------

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Number of code points; every byte that does not continue a sequence starts one.
size_t code_points(std::string_view s) {
  size_t n = 0;
  for (const char c : s) n += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

// The longest prefix of `s` holding at most `n` code points.
std::string_view take_code_points(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(s[i]))) continue;
    if (seen == n) return s.substr(0, i);
    ++seen;
  }
  return s;
}

std::vector<std::string> split_code_points(std::string_view s) {
  std::vector<std::string> out;
  for (const char c : s) {
    if (out.empty() || !is_continuation(static_cast<unsigned char>(c))) out.emplace_back();
    out.back().push_back(c);
  }
  return out;
}

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// ---- styles and templates ----------------------------------------------------------------------

// An SGR sequence for a dotted style such as "cyan", "red.bold", "on_blue", "208", "bright.green";
// empty for no style, nullopt for an unknown word.
std::optional<std::string> parse_style(std::string_view dotted) {
  static constexpr std::string_view kColours[] = {"black", "red",     "green", "yellow",
                                                  "blue",  "magenta", "cyan",  "white"};
  static constexpr std::string_view kAttributes[] = {
      "",      "bold",       "dim",     "italic", "underlined",
      "blink", "blink_fast", "reverse", "hidden", "strikethrough"};
  struct Colour {
    int index = -1;
    bool extended = false;  // 256-colour palette index
    bool bright = false;
  };
  Colour fg, bg;
  std::vector<int> attributes;
  while (!dotted.empty()) {
    const size_t dot = dotted.find('.');
    std::string_view word = dotted.substr(0, dot);
    dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
    if (word.empty()) continue;
    const bool background = word.starts_with("on_");
    Colour& colour = background ? bg : fg;
    if (background) word.remove_prefix(3);
    const auto named = std::find(std::begin(kColours), std::end(kColours), word);
    if (named != std::end(kColours)) {
      colour.index = static_cast<int>(named - std::begin(kColours));
      colour.extended = false;
      continue;
    }
    if (word == "bright") {
      colour.bright = true;
      continue;
    }
    if (!word.empty() && word.size() <= 3 &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const int value = std::atoi(std::string(word).c_str());
      if (value > 255) return std::nullopt;
      colour.index = value;
      colour.extended = true;
      continue;
    }
    const auto attribute = std::find(std::begin(kAttributes) + 1, std::end(kAttributes), word);
    if (background || attribute == std::end(kAttributes)) return std::nullopt;
    attributes.push_back(static_cast<int>(attribute - std::begin(kAttributes)));
  }
  std::vector<std::string> codes;
  if (fg.index >= 0) {
    codes.push_back(fg.extended ? fmt::format("38;5;{}", fg.index)
                                : std::to_string((fg.bright ? 90 : 30) + fg.index));
  }
  if (bg.index >= 0) {
    codes.push_back(bg.extended ? fmt::format("48;5;{}", bg.index)
                                : std::to_string((bg.bright ? 100 : 40) + bg.index));
  }
  for (const int a : attributes) codes.push_back(std::to_string(a));
  if (codes.empty()) return std::string{};
  return fmt::format("\x1b[{}m", fmt::join(codes, ";"));
}

enum class Key : uint8_t {
  kSpinner,
  kElapsedPrecise,
  kElapsed,
  kBar,
  kWideBar,
  kPos,
  kLen,
  kPercent,
  kEta,
  kEtaPrecise,
  kMsg,
  kWideMsg,
};

std::optional<Key> parse_key(std::string_view name) {
  static constexpr std::pair<std::string_view, Key> kKeys[] = {
      {"spinner", Key::kSpinner},  {"elapsed_precise", Key::kElapsedPrecise},
      {"elapsed", Key::kElapsed},  {"bar", Key::kBar},
      {"wide_bar", Key::kWideBar}, {"pos", Key::kPos},
      {"len", Key::kLen},          {"percent", Key::kPercent},
      {"eta", Key::kEta},          {"eta_precise", Key::kEtaPrecise},
      {"msg", Key::kMsg},          {"wide_msg", Key::kWideMsg},
  };
  for (const auto& [text, key] : kKeys) {
    if (text == name) return key;
  }
  return std::nullopt;
}

enum class Align : uint8_t { kLeft, kCenter, kRight };

// One element of a template: literal text, or a field with its format.
struct Piece {
  std::string literal;
  std::optional<Key> key;  // empty for literal text
  std::optional<size_t> width;
  Align align = Align::kLeft;
  bool truncate = false;
  std::string sgr;      // the element's style
  std::string alt_sgr;  // added for the empty part of a bar
};

// A field "{key}" or "{key:[<^>][width][!][.style[/alt]]}", without its braces.
std::optional<Piece> parse_field(std::string_view spec) {
  Piece piece;
  const size_t colon = spec.find(':');
  piece.key = parse_key(spec.substr(0, colon));
  if (!piece.key) return std::nullopt;
  if (colon == std::string_view::npos) return piece;
  std::string_view format = spec.substr(colon + 1);
  if (!format.empty() && (format[0] == '<' || format[0] == '^' || format[0] == '>')) {
    piece.align = format[0] == '<'   ? Align::kLeft
                  : format[0] == '^' ? Align::kCenter
                                     : Align::kRight;
    format.remove_prefix(1);
  }
  size_t digits = 0;
  while (digits < format.size() && format[digits] >= '0' && format[digits] <= '9') ++digits;
  if (digits > 0) {
    if (digits > 4) return std::nullopt;  // wider than any terminal
    piece.width = static_cast<size_t>(std::atoi(std::string(format.substr(0, digits)).c_str()));
    format.remove_prefix(digits);
  }
  if (!format.empty() && format[0] == '!') {
    piece.truncate = true;
    format.remove_prefix(1);
  }
  if (format.empty()) return piece;
  if (format[0] != '.') return std::nullopt;
  format.remove_prefix(1);
  const size_t slash = format.find('/');
  const auto main = parse_style(format.substr(0, slash));
  const auto alt =
      parse_style(slash == std::string_view::npos ? std::string_view{} : format.substr(slash + 1));
  if (!main || !alt) return std::nullopt;
  piece.sgr = *main;
  piece.alt_sgr = *alt;
  return piece;
}

bool is_wide(const Piece& p) { return p.key == Key::kWideBar || p.key == Key::kWideMsg; }

// "{{" and "}}" stand for literal braces; a stray brace, an unknown key or format, or more than
// one wide element make the template invalid.
std::optional<std::vector<Piece>> parse_template(std::string_view text) {
  std::vector<Piece> pieces;
  std::string literal;
  const auto flush = [&] {
    if (literal.empty()) return;
    Piece piece;
    piece.literal = std::move(literal);
    pieces.push_back(std::move(piece));
    literal.clear();
  };
  size_t wide = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        literal.push_back('}');
        ++i;
        continue;
      }
      return std::nullopt;
    }
    if (c != '{') {
      literal.push_back(c);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      literal.push_back('{');
      ++i;
      continue;
    }
    const size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view spec = text.substr(i + 1, close - i - 1);
    if (spec.find('{') != std::string_view::npos) return std::nullopt;
    auto piece = parse_field(spec);
    if (!piece) return std::nullopt;
    wide += is_wide(*piece) ? 1 : 0;
    flush();
    pieces.push_back(std::move(*piece));
    i = close;
  }
  flush();
  if (wide > 1) return std::nullopt;
  return pieces;
}

struct Template {
  std::vector<Piece> pieces;
  std::vector<std::string> chars;  // filled, heads (finest last), empty; at least two

  static Template make(std::string_view text, std::string_view progress_chars) {
    Template t;
    auto pieces = parse_template(text);
    t.pieces = pieces ? std::move(*pieces) : *parse_template(kFallbackTemplate);
    t.chars = split_code_points(progress_chars);
    if (t.chars.size() < 2) t.chars = split_code_points(kDefaultChars);
    return t;
  }
};

// ---- rendering ---------------------------------------------------------------------------------

// Text with one style; `width` counts code points.
struct Segment {
  std::string text;
  std::string sgr;
  size_t width = 0;
};

Segment segment(std::string text, std::string sgr = {}) {
  const size_t width = code_points(text);
  return Segment{std::move(text), std::move(sgr), width};
}

// A rendered line and its width on screen.
struct Line {
  std::string text;
  size_t width = 0;
};

std::string hms(double seconds) {
  const auto s = static_cast<uint64_t>(std::max(seconds, 0.0));
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::string aligned(std::string text, const Piece& p) {
  if (!p.width) return text;
  const size_t width = code_points(text);
  if (width > *p.width) {
    return p.truncate ? std::string(take_code_points(text, *p.width)) : text;
  }
  const size_t gap = *p.width - width;
  const size_t before = p.align == Align::kRight ? gap : p.align == Align::kCenter ? gap / 2 : 0;
  return std::string(before, ' ') + text + std::string(gap - before, ' ');
}

// The two segments of a bar `width` cells wide: filled cells and the head in the element's style,
// the empty cells in the style plus the alternative one. `fraction` lies in [0, 1].
void push_bar(std::vector<Segment>& out, const Piece& p, const std::vector<std::string>& chars,
              float fraction, size_t width) {
  const float fill = fraction * static_cast<float>(width);
  const auto full = std::min(static_cast<size_t>(fill), width);
  const bool head = fill > 0.0f && full < width;
  std::string filled = repeat(chars.front(), full);
  if (head) {
    // With several head characters the first stands for an almost full cell.
    const size_t heads = chars.size() - 2;
    size_t index = 1;
    if (heads > 1) {
      const float frac = fill - std::floor(fill);
      index = heads - std::min(static_cast<size_t>(frac * static_cast<float>(heads)), heads - 1);
    }
    filled += chars[index];
  }
  out.push_back(Segment{std::move(filled), p.sgr, full + (head ? 1 : 0)});
  const size_t empty = width - full - (head ? 1 : 0);
  out.push_back(Segment{repeat(chars.back(), empty), p.sgr + p.alt_sgr, empty});
}

// Everything a template reads from a bar, taken once per render.
struct Snapshot {
  uint64_t position = 0;
  uint64_t length = 0;
  double elapsed = 0;  // seconds since creation or the last reset
  bool finished = false;
  uint64_t tick = 0;
  const std::string* message = nullptr;
  const Template* style = nullptr;
  bool colored = false;
};

float fraction_of(const Snapshot& s) {
  if (s.length == 0) return 1.0f;
  const float f = static_cast<float>(s.position) / static_cast<float>(s.length);
  return std::clamp(f, 0.0f, 1.0f);
}

// Seconds left at the average rate since the start; 0 before the first step and once done.
double eta_of(const Snapshot& s) {
  if (s.finished || s.position == 0 || s.position >= s.length) return 0;
  return s.elapsed / static_cast<double>(s.position) * static_cast<double>(s.length - s.position);
}

std::string field_text(Key key, const Snapshot& s) {
  switch (key) {
    case Key::kSpinner:
      return std::string(s.finished ? kSpinnerDone
                                    : kSpinnerFrames[s.tick % std::size(kSpinnerFrames)]);
    case Key::kElapsedPrecise:
      return hms(s.elapsed);
    case Key::kElapsed:
      return human_duration(s.elapsed);
    case Key::kPos:
      return std::to_string(s.position);
    case Key::kLen:
      return std::to_string(s.length);
    case Key::kPercent:
      return std::to_string(static_cast<int>(fraction_of(s) * 100.0f));
    case Key::kEta:
      return human_duration(eta_of(s));
    case Key::kEtaPrecise:
      return hms(eta_of(s));
    case Key::kMsg:
    case Key::kWideMsg:
      return *s.message;
    case Key::kBar:
    case Key::kWideBar:
      break;
  }
  return {};
}

Line render_line(const Snapshot& s, size_t width) {
  std::vector<Segment> segments;
  const Piece* wide = nullptr;
  size_t wide_at = 0;
  for (const Piece& p : s.style->pieces) {
    if (!p.key) {
      segments.push_back(segment(p.literal));
    } else if (is_wide(p)) {
      wide = &p;
      wide_at = segments.size();
    } else if (p.key == Key::kBar) {
      push_bar(segments, p, s.style->chars, fraction_of(s), p.width.value_or(kDefaultBarWidth));
    } else {
      segments.push_back(segment(aligned(field_text(*p.key, s), p), p.sgr));
    }
  }
  if (wide) {
    size_t used = 0;
    for (const Segment& g : segments) used += g.width;
    const size_t left = width > used ? width - used : 0;
    std::vector<Segment> fill;
    if (wide->key == Key::kWideBar) {
      push_bar(fill, *wide, s.style->chars, fraction_of(s), left);
    } else {
      Piece padded = *wide;
      padded.width = left;
      padded.truncate = true;
      fill.push_back(segment(aligned(*s.message, padded), wide->sgr));
    }
    segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(wide_at), fill.begin(),
                    fill.end());
  }
  Line line;
  for (Segment& g : segments) {
    if (line.width >= width) break;
    if (line.width + g.width > width) {
      g.text = std::string(take_code_points(g.text, width - line.width));
      g.width = width - line.width;
    }
    line.width += g.width;
    if (s.colored && !g.sgr.empty() && !g.text.empty()) {
      line.text += g.sgr;
      line.text += g.text;
      line.text += kReset;
    } else {
      line.text += g.text;
    }
  }
  return line;
}

// ---- the terminal ------------------------------------------------------------------------------

uint16_t terminal_width() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return kDefaultWidth;
}

// Best effort: a frame that cannot be written is dropped.
void write_stderr(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// A block of lines redrawn in place. Each line is cleared before it is written; the last one is
// padded to the full width so that the cursor waits at the right edge and text written by
// anyone else after the frame starts on a line of its own. Not thread-safe: the owner locks.
class Screen {
 public:
  void draw(const std::vector<Line>& lines, size_t width) {
    std::string frame;
    if (drawn_ > 1) frame += fmt::format("\x1b[{}A", drawn_ - 1);
    if (lines.size() < drawn_) frame += "\r\x1b[J";
    for (size_t i = 0; i < lines.size(); ++i) {
      frame += "\r\x1b[K";
      frame += lines[i].text;
      if (i + 1 < lines.size()) {
        frame += '\n';
      } else if (lines[i].width < width) {
        frame.append(width - lines[i].width, ' ');
      }
    }
    drawn_ = lines.size();
    write_stderr(frame);
  }

  // Leaves the frame and moves the cursor to the start of the line below it.
  void close() {
    if (drawn_ > 0) write_stderr("\n");
    drawn_ = 0;
  }

  size_t drawn() const { return drawn_; }

 private:
  size_t drawn_ = 0;  // lines of the last frame
};

// Lets one caller through per interval. A refused caller pays one load and one compare.
class RedrawGate {
 public:
  bool try_pass(int64_t now_ns) {
    int64_t next = next_ns_.load(std::memory_order_relaxed);
    if (now_ns < next) return false;
    return next_ns_.compare_exchange_strong(next, now_ns + kRedrawIntervalNs,
                                            std::memory_order_relaxed);
  }
  void push_back(int64_t now_ns) {
    next_ns_.store(now_ns + kRedrawIntervalNs, std::memory_order_relaxed);
  }

 private:
  std::atomic<int64_t> next_ns_{0};
};

// Where a bar's updates go.
enum class Target : uint8_t { kNone, kAlone, kContained };

struct Container;

struct BarCore {
  explicit BarCore(uint64_t len) : length(len) {}

  const uint64_t length;
  // Outside the lock so that the sweep loop's updates stay lock-free.
  std::atomic<uint64_t> position{0};
  std::atomic<Target> target{Target::kNone};
  RedrawGate gate;

  mutable std::mutex mutex;  // guards the fields below
  Template style = Template::make(kFallbackTemplate, kDefaultChars);
  std::string message;
  Clock::time_point started = Clock::now();
  Clock::duration finished_after{};  // elapsed time frozen at finish
  bool finished = false;
  bool hidden = false;
  bool colored = false;
  uint64_t tick = 0;            // spinner frame, advanced by every redraw this bar asks for
  uint64_t drawn_position = 0;  // position shown by the last frame
  std::weak_ptr<Container> container;
  bool contained = false;
  Screen screen;  // used while the bar draws alone

  // Requires `mutex`.
  Line render_locked(size_t width, uint64_t at_position) const {
    Snapshot s;
    s.position = at_position;
    s.length = length;
    s.finished = finished;
    const Clock::duration elapsed = finished ? finished_after : Clock::now() - started;
    s.elapsed = std::chrono::duration<double>(elapsed).count();
    s.tick = tick;
    s.message = &message;
    s.style = &style;
    s.colored = colored;
    return render_line(s, width);
  }

  // Requires `mutex`. Draws the bar alone, as it is now.
  void draw_alone_locked() {
    ++tick;
    const size_t width = terminal_width();
    const uint64_t pos = position.load(std::memory_order_relaxed);
    screen.draw({render_locked(width, pos)}, width);
    drawn_position = pos;
  }

  // Redraws after a position change that has passed the bar's gate.
  void update();
};

struct Container : std::enable_shared_from_this<Container> {
  struct Entry {
    std::shared_ptr<ProgressBar> owner;  // keeps `core` alive
    BarCore* core;
  };

  const bool usable = terminal_usable();
  RedrawGate gate;
  std::mutex mutex;  // guards the fields below; taken before any bar's lock
  std::vector<Entry> bars;
  Screen screen;
  bool closed = false;

  // Requires `mutex`. Renders every shown bar afresh, so a frame never shows an older state
  // than the one that asked for it.
  void draw_locked() {
    if (closed) return;
    const size_t width = terminal_width();
    std::vector<Line> lines;
    for (const Entry& e : bars) {
      std::lock_guard bar_lock(e.core->mutex);
      if (e.core->hidden) continue;
      const uint64_t pos = e.core->position.load(std::memory_order_relaxed);
      lines.push_back(e.core->render_locked(width, pos));
      e.core->drawn_position = pos;
    }
    if (lines.empty() && screen.drawn() == 0) return;
    screen.draw(lines, width);
  }

  // A bar changed position since the last frame.
  bool stale_locked() {
    for (const Entry& e : bars) {
      std::lock_guard bar_lock(e.core->mutex);
      if (!e.core->hidden &&
          e.core->drawn_position != e.core->position.load(std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  void attach(const std::shared_ptr<ProgressBar>& owner, BarCore* core, size_t index) {
    std::lock_guard lock(mutex);
    std::lock_guard bar_lock(core->mutex);
    // Already here: a bar's container link is set only under both locks, so this needs no scan
    // of the list (a run may stack tens of thousands of bars).
    if (core->contained && core->container.lock().get() == this) return;
    index = std::min(index, bars.size());
    bars.insert(bars.begin() + static_cast<std::ptrdiff_t>(index), Entry{owner, core});
    core->container = weak_from_this();
    core->contained = true;
    core->target.store(usable && !core->hidden ? Target::kContained : Target::kNone,
                       std::memory_order_relaxed);
  }
};

// Redraws after a position change that has passed the bar's gate; the container's own gate may
// still refuse it.
void BarCore::update() {
  std::shared_ptr<Container> owner;
  {
    std::lock_guard lock(mutex);
    if (hidden) return;
    if (!contained) {
      draw_alone_locked();
      return;
    }
    ++tick;
    owner = container.lock();
  }
  if (!owner || !owner->gate.try_pass(coarse_now_ns())) return;
  std::lock_guard lock(owner->mutex);
  owner->draw_locked();
}

// The common path of inc/set_position: an atomic load, a clock read and, a few times a second,
// a compare-exchange.
void maybe_update(BarCore& core) {
  if (core.target.load(std::memory_order_relaxed) == Target::kNone) return;
  if (!core.gate.try_pass(coarse_now_ns())) return;
  core.update();
}

// Applies `change` to the bar's guarded fields and redraws at once, past both gates. The change
// and its frame form one step under the lock that orders the frames (the container's for a
// stacked bar, the bar's own otherwise): no other change of the bar can come between them, so
// every reset, message and finish reaches the screen as it left the bar, even when two workers
// share the bar, and the last frame shows the last state.
template <class Change>
void change_and_draw(BarCore& core, Change change) {
  for (;;) {
    std::shared_ptr<Container> owner;
    {
      std::lock_guard lock(core.mutex);
      const Target target = core.target.load(std::memory_order_relaxed);
      if (target != Target::kContained) {
        change();
        if (target == Target::kAlone && !core.hidden) {
          core.gate.push_back(coarse_now_ns());
          core.draw_alone_locked();
        }
        return;
      }
      owner = core.container.lock();
      if (!owner) {  // the container is gone; its frame stays as it was
        change();
        return;
      }
    }
    std::lock_guard container_lock(owner->mutex);  // taken before the bar's, as everywhere
    {
      std::lock_guard lock(core.mutex);
      // Stacked into another container meanwhile: start over with that one.
      if (core.container.lock() != owner) continue;
      change();
      ++core.tick;
    }
    const int64_t now = coarse_now_ns();
    core.gate.push_back(now);
    owner->gate.push_back(now);
    owner->draw_locked();
    return;
  }
}

bool env_set(const char* name, bool (*test)(std::string_view)) {
  const char* value = std::getenv(name);
  return value != nullptr && test(value);
}

}  // namespace detail

using detail::BarCore;

bool terminal_usable() {
  if (isatty(STDERR_FILENO) == 0) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && utf8::valid(term) && std::string_view(term) != "dumb";
}

bool colors_enabled() {
  if (detail::env_set("NO_COLOR", [](std::string_view v) { return !v.empty(); })) return false;
  if (detail::env_set("CLICOLOR_FORCE", [](std::string_view v) { return v != "0"; })) return true;
  if (detail::env_set("CLICOLOR", [](std::string_view v) { return v == "0"; })) return false;
  return terminal_usable();
}

std::string human_duration(double seconds) {
  struct Unit {
    double seconds;
    char suffix;
  };
  static constexpr Unit kUnits[] = {{365.0 * 86400, 'y'}, {7.0 * 86400, 'w'}, {86400.0, 'd'},
                                    {3600.0, 'h'},        {60.0, 'm'},        {1.0, 's'}};
  constexpr size_t kLast = std::size(kUnits) - 1;
  if (!(seconds > 0)) seconds = 0;  // NaN too
  // A unit is taken once the duration reaches 1.5 units, less half of the next smaller unit.
  size_t i = 0;
  while (i < kLast &&
         seconds + kUnits[i + 1].seconds / 2 < kUnits[i].seconds + kUnits[i].seconds / 2) {
    ++i;
  }
  double count = std::round(seconds / kUnits[i].seconds);
  if (i < kLast) count = std::max(count, 2.0);
  return fmt::format("{}{}", static_cast<uint64_t>(std::min(count, 1e18)), kUnits[i].suffix);
}

struct ProgressBar::State : BarCore {
  using BarCore::BarCore;
};

struct MultiProgress::State : detail::Container {};

ProgressBar::ProgressBar(uint64_t length) : state_(std::make_unique<State>(length)) {
  state_->colored = colors_enabled();
  state_->target.store(terminal_usable() ? detail::Target::kAlone : detail::Target::kNone,
                       std::memory_order_relaxed);
}

ProgressBar::~ProgressBar() {
  // A bar in a container is released after the container's final frame; alone, it leaves its
  // last frame on screen, brought up to date.
  std::lock_guard lock(state_->mutex);
  if (state_->contained || state_->hidden || state_->screen.drawn() == 0) return;
  const uint64_t pos = state_->position.load(std::memory_order_relaxed);
  if (pos == state_->drawn_position) return;
  const size_t width = detail::terminal_width();
  state_->screen.draw({state_->render_locked(width, pos)}, width);
}

void ProgressBar::set_style(const std::string& bar_template, const std::string& progress_chars) {
  std::lock_guard lock(state_->mutex);
  state_->style = detail::Template::make(bar_template, progress_chars);
}

void ProgressBar::set_hidden() {
  std::lock_guard lock(state_->mutex);
  state_->hidden = true;
  state_->target.store(detail::Target::kNone, std::memory_order_relaxed);
}

void ProgressBar::inc(uint64_t delta) {
  state_->position.fetch_add(delta, std::memory_order_relaxed);
  detail::maybe_update(*state_);
}

void ProgressBar::set_position(uint64_t position) {
  state_->position.store(position, std::memory_order_relaxed);
  detail::maybe_update(*state_);
}

void ProgressBar::set_message(std::string message) {
  detail::change_and_draw(*state_, [&] { state_->message = std::move(message); });
}

void ProgressBar::reset() {
  detail::change_and_draw(*state_, [&] {
    state_->position.store(0, std::memory_order_relaxed);
    state_->finished = false;
    state_->started = detail::Clock::now();
  });
}

void ProgressBar::finish_with_message(std::string message) {
  detail::change_and_draw(*state_, [&] {
    state_->position.store(state_->length, std::memory_order_relaxed);
    state_->message = std::move(message);
    if (!state_->finished) state_->finished_after = detail::Clock::now() - state_->started;
    state_->finished = true;
  });
}

void ProgressBar::set_colored(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->colored = on;
}

uint64_t ProgressBar::position() const { return state_->position.load(std::memory_order_relaxed); }

uint64_t ProgressBar::length() const { return state_->length; }

bool ProgressBar::is_finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

std::string ProgressBar::message() const {
  std::lock_guard lock(state_->mutex);
  return state_->message;
}

std::string ProgressBar::render(uint16_t width) const {
  std::lock_guard lock(state_->mutex);
  return state_->render_locked(width, state_->position.load(std::memory_order_relaxed)).text;
}

MultiProgress::MultiProgress() : state_(std::make_shared<State>()) {}

MultiProgress::~MultiProgress() {
  std::lock_guard lock(state_->mutex);
  if (state_->screen.drawn() > 0 && state_->stale_locked()) state_->draw_locked();
  state_->screen.close();
  state_->closed = true;  // a bar update still in flight draws nothing more
}

void MultiProgress::add(const std::shared_ptr<ProgressBar>& bar) {
  insert(static_cast<size_t>(-1), bar);
}

void MultiProgress::insert(size_t index, const std::shared_ptr<ProgressBar>& bar) {
  if (!bar) return;
  state_->attach(bar, bar->state_.get(), index);
}

}  // namespace tarnuq::progress

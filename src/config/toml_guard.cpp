#include "config/toml_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "utf8.hpp"

namespace tarnuq {
namespace {

// The code points the stand-ins are taken from: every character test of toml++ takes them for
// plain letters (its whitespace tables end at U+FEFF, its control and surrogate tests below).
constexpr char32_t kFirstStandIn = 0x10000;
constexpr char32_t kLastStandIn = 0x10FFFF;

bool is_space(char c) { return c == ' ' || c == '\t'; }

char at_or_nul(std::string_view s, size_t k) { return k < s.size() ? s[k] : '\0'; }

// The offset just past the string of any of the four kinds that starts at the quote at `i`
// (the end of the text or of the line for an unterminated one). When `after_backslash` is given,
// it receives the offset of every non-ASCII character that comes first after a line-ending
// backslash of a multi-line basic string and the blanks and line breaks that backslash trims.
size_t string_end(std::string_view s, size_t i, std::vector<size_t>* after_backslash = nullptr) {
  const auto at = [&](size_t k) { return at_or_nul(s, k); };
  const char q = s[i];
  const bool basic = q == '"';
  if (at(i + 1) == q && at(i + 2) == q) {
    // Multi-line: ends at three quotes; up to two more quotes belong to the content.
    i += 3;
    while (i < s.size()) {
      if (basic && s[i] == '\\') {
        size_t k = i + 1;
        while (is_space(at(k))) ++k;
        if (after_backslash && (at(k) == '\n' || (at(k) == '\r' && at(k + 1) == '\n'))) {
          while (is_space(at(k)) || at(k) == '\n' || at(k) == '\r') ++k;
          if (k < s.size() && static_cast<unsigned char>(s[k]) >= 0x80) {
            after_backslash->push_back(k);
          }
          i = k;
        } else {
          i += 2;
        }
      } else if (s[i] == q && at(i + 1) == q && at(i + 2) == q) {
        i += 3;
        for (int extra = 0; extra < 2 && at(i) == q; ++extra) ++i;
        return i;
      } else {
        ++i;
      }
    }
    return i;
  }
  ++i;
  while (i < s.size() && s[i] != '\n') {
    if (basic && s[i] == '\\') {
      i += 2;
    } else if (s[i++] == q) {
      break;
    }
  }
  return i;
}

// The value of the `digits` hexadecimal digits (either case) at the start of `s`, if they are
// there and spell a code point up to U+10FFFF.
std::optional<char32_t> hex_value(std::string_view s, size_t digits) {
  if (s.size() < digits) return std::nullopt;
  uint32_t value = 0;
  for (size_t k = 0; k < digits; ++k) {
    const char c = s[k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  if (value > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Anything that can stand in a bare key (TOML 1.1 admits most non-ASCII characters too).
bool is_bare(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '.':
    case '=':
    case '[':
    case ']':
    case '{':
    case '}':
    case '#':
    case ',':
    case '"':
    case '\'':
      return false;
    default:
      return true;
  }
}

// Where a scalar value (number, boolean, date-time) ends.
bool ends_scalar(char c) {
  return is_space(c) || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#';
}

class Scanner {
 public:
  // The parser skips a byte-order mark at the start of the text, and so does the scan: read as
  // part of a key, it would hide the first line's header or key from it.
  Scanner(std::string_view text, size_t limit)
      : s_(text), limit_(limit), i_(utf8::byte_order_mark_length(text)) {}

  std::optional<size_t> run() {
    while (!found_ && i_ < s_.size()) {
      if (frames_.empty()) {
        statement();
      } else {
        in_container();
      }
    }
    return found_;
  }

 private:
  // An open array or inline table; `depth` is its own depth in the tree.
  struct Frame {
    bool table;
    size_t depth;
  };

  char at(size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

  void check(size_t depth, size_t where) {
    if (depth > limit_ && !found_) found_ = where;
  }

  void skip_spaces() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }

  // Spaces, line breaks and comments.
  void skip_blank() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (is_space(c) || c == '\r' || c == '\n') {
        ++i_;
      } else if (c == '#') {
        skip_line();
      } else {
        return;
      }
    }
  }

  void skip_line() {
    const size_t nl = s_.find('\n', i_);
    i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
  }

  void skip_string() { i_ = string_end(s_, i_); }

  // A (dotted) key; returns its number of components.
  size_t key() {
    size_t components = 0;
    for (;;) {
      skip_spaces();
      if (i_ >= s_.size()) return components;
      if (s_[i_] == '"' || s_[i_] == '\'') {
        skip_string();
      } else {
        const size_t start = i_;
        while (i_ < s_.size() && is_bare(s_[i_])) ++i_;
        if (i_ == start) return components;
      }
      ++components;
      skip_spaces();
      if (at(i_) != '.') return components;
      ++i_;
    }
  }

  // One value at `depth`: a container opens a frame, anything else is skipped.
  void value(size_t depth) {
    skip_spaces();
    const size_t start = i_;
    if (i_ >= s_.size()) return;
    const char c = s_[i_];
    if (c == '[' || c == '{') {
      check(depth, i_);
      ++i_;
      frames_.push_back({c == '{', depth});
    } else if (c == '"' || c == '\'') {
      skip_string();
    } else {
      while (i_ < s_.size() && !ends_scalar(s_[i_])) ++i_;
    }
    if (i_ == start) ++i_;  // a stray character: always make progress
  }

  // A top-level line: table header, key/value pair, or something the parser will refuse.
  void statement() {
    skip_blank();
    if (i_ >= s_.size()) return;
    const size_t start = i_;
    if (s_[i_] == '[') {
      ++i_;
      const bool array_of_tables = at(i_) == '[';
      if (array_of_tables) ++i_;
      header_ = key() + (array_of_tables ? 1 : 0);
      check(header_, start);
      skip_line();
      return;
    }
    const size_t k = key();
    check(header_ + k, start);
    skip_spaces();
    if (at(i_) != '=') {
      if (i_ == start) ++i_;
      skip_line();
      return;
    }
    ++i_;
    value(header_ + k);
  }

  // The next element of the innermost open array or inline table.
  void in_container() {
    skip_blank();
    if (i_ >= s_.size()) return;
    const Frame frame = frames_.back();
    const char c = s_[i_];
    if (c == (frame.table ? '}' : ']')) {
      ++i_;
      frames_.pop_back();
      return;
    }
    if (c == ',') {
      ++i_;
      return;
    }
    if (!frame.table) {
      value(frame.depth + 1);
      return;
    }
    const size_t start = i_;
    const size_t k = key();
    check(frame.depth + k, start);
    skip_spaces();
    if (at(i_) == '=') {
      ++i_;
      value(frame.depth + k);
    } else if (i_ == start) {
      ++i_;
    }
  }

  std::string_view s_;
  size_t limit_;
  size_t i_;
  size_t header_ = 0;  // depth of the table opened by the last header
  std::vector<Frame> frames_;
  std::optional<size_t> found_;
};

}  // namespace

std::optional<size_t> find_excess_nesting(std::string_view text, size_t limit) {
  return Scanner(text, limit).run();
}

NonAsciiPlaces locate_non_ascii(std::string_view s) {
  NonAsciiPlaces places;
  size_t i = utf8::byte_order_mark_length(s);
  while (i < s.size()) {
    const char c = s[i];
    if (c == '#') {
      const size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl;
    } else if (c == '"' || c == '\'') {
      i = string_end(s, i, &places.after_line_ending_backslash);
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      places.bare = i;
      return places;
    } else {
      ++i;
    }
  }
  return places;
}

std::optional<StandIns> StandIns::for_text(std::string_view text) {
  StandIns map;
  // Code points a stand-in must not take: those of the text and those its \U escapes spell.
  std::vector<char32_t> taken;
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8::sequence_length(text, i);
    if (length > 1) {
      const char32_t c = utf8::decode(text, i, length);
      map.characters_.push_back(c);
      if (c >= kFirstStandIn) taken.push_back(c);
    }
    if (length == 1 && text[i] == '\\' && at_or_nul(text, i + 1) == 'U') {
      if (const std::optional<char32_t> c = hex_value(text.substr(i + 2), 8)) taken.push_back(*c);
    }
    i += std::max<size_t>(length, 1);
  }
  std::sort(map.characters_.begin(), map.characters_.end());
  map.characters_.erase(std::unique(map.characters_.begin(), map.characters_.end()),
                        map.characters_.end());
  std::sort(taken.begin(), taken.end());

  map.stand_ins_.reserve(map.characters_.size());
  char32_t next = kFirstStandIn;
  auto skip = taken.begin();
  for (size_t k = 0; k < map.characters_.size(); ++k) {
    for (; skip != taken.end() && *skip <= next; ++skip) {
      if (*skip == next) ++next;
    }
    if (next > kLastStandIn) return std::nullopt;
    map.stand_ins_.push_back(next++);
  }
  return map;
}

std::string StandIns::replace_all(std::string_view text) const { return replaced(text, {}, 0); }

std::string StandIns::replace_at(std::string_view text, std::span<const size_t> at,
                                 size_t from) const {
  return replaced(text, at, from);
}

std::string StandIns::restore(std::string_view s) const { return restored(s, false); }

std::string StandIns::restore_message(std::string_view s) const { return restored(s, true); }

std::string StandIns::replaced(std::string_view text, std::span<const size_t> at,
                               size_t from) const {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  size_t i = utf8::byte_order_mark_length(text);
  out.append(text.substr(0, i));
  auto next = at.begin();
  while (i < text.size()) {
    const size_t length = std::max<size_t>(utf8::sequence_length(text, i), 1);
    while (next != at.end() && *next < i) ++next;
    const bool wanted = i >= from || (next != at.end() && *next == i);
    if (length > 1 && wanted) {
      const char32_t c = utf8::decode(text, i, length);
      const auto it = std::lower_bound(characters_.begin(), characters_.end(), c);
      utf8::append(out, stand_ins_[static_cast<size_t>(it - characters_.begin())]);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string StandIns::restored(std::string_view s, bool escapes) const {
  // The character behind a code point, or nullopt when it is no stand-in.
  const auto character = [&](char32_t c) -> std::optional<char32_t> {
    const auto it = std::lower_bound(stand_ins_.begin(), stand_ins_.end(), c);
    if (it == stand_ins_.end() || *it != c) return std::nullopt;
    return characters_[static_cast<size_t>(it - stand_ins_.begin())];
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t length = std::max<size_t>(utf8::sequence_length(s, i), 1);
    if (length == 4) {
      if (const std::optional<char32_t> c = character(utf8::decode(s, i, length))) {
        utf8::append(out, *c);
        i += length;
        continue;
      }
    }
    // The parser writes a character of a message as \u with four or \U with eight upper-case
    // hexadecimal digits.
    if (escapes && s[i] == '\\' && at_or_nul(s, i + 1) == 'U') {
      const std::optional<char32_t> value = hex_value(s.substr(i + 2), 8);
      if (const std::optional<char32_t> c = value ? character(*value) : std::nullopt) {
        out += *c <= 0xFFFF ? fmt::format("\\u{:04X}", static_cast<uint32_t>(*c))
                            : fmt::format("\\U{:08X}", static_cast<uint32_t>(*c));
        i += 10;
        continue;
      }
    }
    out.append(s.substr(i, length));
    i += length;
  }
  return out;
}

namespace {

// `s` without the character that a cut at its end split: a lead byte in the last three bytes
// whose sequence is well-formed as far as it goes but runs into the end.
std::string_view whole_characters(std::string_view s) {
  for (size_t back = 1; back <= std::min<size_t>(3, s.size()); ++back) {
    const size_t i = s.size() - back;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    size_t valid_prefix = 0;
    const bool split = utf8::sequence_length(s, i, &valid_prefix) == 0 && valid_prefix == back;
    return split ? s.substr(0, i) : s;
  }
  return s;
}

}  // namespace

std::string repair_recorded_key(std::string_view message) {
  // A message at the limit may have been cut, so its record may end anywhere, even before the
  // doubled characters or inside a quoted segment, and its closing quote may be missing.
  const bool cut = message.size() >= kParserMessageLimit;
  if (cut) message = whole_characters(message);
  if (message.find("cannot redefine existing ") == std::string_view::npos &&
      message.find("cannot insert '") == std::string_view::npos) {
    return std::string(message);
  }
  const size_t open = message.find('\'');
  const size_t close = cut ? message.size() : message.rfind('\'');
  if (open == std::string_view::npos || close <= open) return std::string(message);

  const std::string_view record = message.substr(open + 1, close - open - 1);
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < record.size();) {
    const size_t length = std::max<size_t>(utf8::sequence_length(record, i), 1);
    chars.push_back(record.substr(i, length));
    i += length;
  }
  std::string key;
  std::string_view rest = message.substr(close);
  bool segment_start = true;
  bool in_segment = false;
  for (size_t k = 0; k < chars.size();) {
    const std::string_view c = chars[k];
    if (cut && !segment_start && c == "'") {
      // The closing quote after all: the message ends inside its tail, not inside the record.
      const size_t tail = static_cast<size_t>(c.data() - message.data());
      rest = message.substr(tail);
      break;
    }
    if (!segment_start || (c != "\"" && c != "'")) {
      segment_start = c == ".";
      key += c;
      ++k;
      continue;
    }
    // An empty last segment: the two characters after its opening quote are its closing quote
    // and the `]` or `=` that ends the key, and toml++ drops the repeat of only the latter.
    if (k + 2 < chars.size() && chars[k + 1] == c && (chars[k + 2] == "]" || chars[k + 2] == "=")) {
      key += c;
      key += c;
      k += 3;
      if (k < chars.size() && chars[k] == c) ++k;
      in_segment = false;
      segment_start = false;
      continue;
    }
    // The two characters after the quote come twice; a cut message may end after the first of
    // the repeat.
    const size_t after = chars.size() - std::min(chars.size(), k + 3);
    const size_t repeat = after >= 2 ? 2 : cut ? after : 0;
    bool doubled = repeat > 0;
    for (size_t j = 0; j < repeat; ++j) doubled = doubled && chars[k + 3 + j] == chars[k + 1 + j];
    if (doubled) {
      chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(k + 3),
                  chars.begin() + static_cast<std::ptrdiff_t>(k + 3 + repeat));
    }
    // The quoted segment up to its closing quote.
    key += c;
    for (++k; k < chars.size() && chars[k] != c; ++k) {
      if (c == "\"" && chars[k] == "\\" && k + 1 < chars.size()) key += chars[k++];
      key += chars[k];
    }
    in_segment = k == chars.size();
    if (!in_segment) key += chars[k++];
    segment_start = false;
  }
  if (!cut || !in_segment) {
    while (!key.empty() && is_space(key.back())) key.pop_back();
  }
  return std::string(message.substr(0, open + 1)) + key + std::string(rest);
}

std::string excess_nesting_message() {
  return fmt::format(
      "Error while parsing key: exceeded maximum nesting depth of {} (nested tables, arrays and "
      "dotted keys)",
      kMaxTomlDepth);
}

}  // namespace tarnuq

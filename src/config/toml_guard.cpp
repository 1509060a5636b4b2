#include "config/toml_guard.hpp"

#include <fmt/format.h>

#include <vector>

namespace tarnuq {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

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
  Scanner(std::string_view text, size_t limit) : s_(text), limit_(limit) {}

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

  // A string of any of the four kinds starting at a quote.
  void skip_string() {
    const char q = s_[i_];
    const bool basic = q == '"';
    if (at(i_ + 1) == q && at(i_ + 2) == q) {
      // Multi-line: ends at three quotes; up to two more quotes belong to the content.
      i_ += 3;
      while (i_ < s_.size()) {
        if (basic && s_[i_] == '\\') {
          i_ += 2;
        } else if (s_[i_] == q && at(i_ + 1) == q && at(i_ + 2) == q) {
          i_ += 3;
          for (int extra = 0; extra < 2 && at(i_) == q; ++extra) ++i_;
          return;
        } else {
          ++i_;
        }
      }
      return;
    }
    ++i_;
    while (i_ < s_.size() && s_[i_] != '\n') {
      if (basic && s_[i_] == '\\') {
        i_ += 2;
      } else if (s_[i_] == q) {
        ++i_;
        return;
      } else {
        ++i_;
      }
    }
  }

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
  size_t i_ = 0;
  size_t header_ = 0;  // depth of the table opened by the last header
  std::vector<Frame> frames_;
  std::optional<size_t> found_;
};

}  // namespace

std::optional<size_t> find_excess_nesting(std::string_view text, size_t limit) {
  return Scanner(text, limit).run();
}

std::optional<size_t> find_bare_non_ascii(std::string_view s) {
  size_t i = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto at = [&](size_t k) { return k < s.size() ? s[k] : '\0'; };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '#') {
      const size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl;
    } else if (c == '"' || c == '\'') {
      const bool basic = c == '"';
      if (at(i + 1) == c && at(i + 2) == c) {
        i += 3;
        while (i < s.size()) {
          if (basic && s[i] == '\\') {
            i += 2;
          } else if (s[i] == c && at(i + 1) == c && at(i + 2) == c) {
            i += 3;
            for (int extra = 0; extra < 2 && at(i) == c; ++extra) ++i;
            break;
          } else {
            ++i;
          }
        }
      } else {
        ++i;
        while (i < s.size() && s[i] != '\n') {
          if (basic && s[i] == '\\') {
            i += 2;
          } else if (s[i++] == c) {
            break;
          }
        }
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      return i;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

std::string ascii_stand_in(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  if (s.starts_with("\xEF\xBB\xBF")) {
    out.append(s.substr(0, 3));
    i = 3;
  }
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // One stand-in per code point: the lead byte and its continuation bytes.
    out += 'q';
    ++i;
    if (c >= 0xC0) {
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

std::string excess_nesting_message() {
  return fmt::format(
      "Error while parsing key: exceeded maximum nesting depth of {} (nested tables, arrays and "
      "dotted keys)",
      kMaxTomlDepth);
}

}  // namespace tarnuq

#include "config/toml_report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace tarnuq {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Code points in `s`; bytes of a broken sequence count like the parser counts them, one each
// lead byte.
size_t code_points(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

// Line `line` (1-based) without its line break; empty past the last line.
std::string_view line_text(std::string_view text, uint32_t line) {
  size_t start = 0;
  for (uint32_t l = 1; l < line; ++l) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::string_view rest = text.substr(start);
  std::string_view content = rest.substr(0, rest.find('\n'));
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  return content;
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i. A malformed
// sequence yields its first byte as is (returned with `valid` false).
char32_t decode(std::string_view s, size_t& i, bool& valid) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra = b0 < 0x80           ? 0
              : (b0 >> 5) == 0x6  ? 1
              : (b0 >> 4) == 0xE  ? 2
              : (b0 >> 3) == 0x1E ? 3
                                  : -1;
  valid = extra >= 0 && i + static_cast<size_t>(extra) < s.size();
  if (valid) {
    char32_t cp = extra == 0 ? b0 : b0 & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if (!is_continuation(b)) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (valid) {
      i += static_cast<size_t>(extra) + 1;
      return cp;
    }
  }
  ++i;
  return b0;
}

// Characters that Rust's Debug form writes as \u{..}: controls and the common invisible
// format characters (soft hyphen, zero-width and directional marks, BOM, private use).
bool escaped_as_unicode(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0xE000 && c <= 0xF8FF);
}

// The text as the report can carry it: the report travels as a C string and ends up in a
// Python str, so NUL bytes and broken UTF-8 sequences become U+FFFD (one per byte, which keeps
// the column count).
std::string displayable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    bool valid = true;
    const char32_t c = decode(s, i, valid);
    if (!valid || c == U'\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace

TextPosition position_at(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  TextPosition pos{1, 1};
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = static_cast<uint32_t>(code_points(text.substr(line_start, offset - line_start)) + 1);
  return pos;
}

std::string_view char_at(std::string_view text, TextPosition pos) {
  const std::string_view line = line_text(text, pos.line);
  uint32_t column = 1;
  for (size_t i = 0; i < line.size();) {
    const size_t start = i;
    bool valid = true;
    decode(line, i, valid);
    if (column++ == pos.column) return line.substr(start, i - start);
  }
  return {};
}

std::string render_toml_error(std::string_view text, std::optional<TextSpan> span,
                              std::string_view message, std::span<const std::string> path) {
  // The whole document: from its start past the end of the first line.
  const TextSpan where = span.value_or(TextSpan{{1, 1}, {UINT32_MAX, 1}});
  const uint32_t line = std::max<uint32_t>(where.begin.line, 1);
  const uint32_t column = std::max<uint32_t>(where.begin.column, 1);
  const std::string_view content = line_text(text, line);

  // Carets cover the span on this line, at least one, at most up to the line's end.
  const size_t line_chars = code_points(content);
  const size_t left = line_chars >= column ? line_chars - (column - 1) : 0;
  size_t carets = left;
  if (where.end.line == line) carets = where.end.column > column ? where.end.column - column : 1;
  carets = std::max<size_t>(std::min(carets, left), 1);

  const std::string line_number = std::to_string(line);
  const std::string gutter(line_number.size() + 1, ' ');
  std::string out = fmt::format("TOML parse error at line {}, column {}\n", line, column);
  out += fmt::format("{}|\n", gutter);
  out += fmt::format("{} | {}\n", line_number, displayable(content));
  out += fmt::format("{}|{}{}\n", gutter, std::string(column, ' '), std::string(carets, '^'));
  out += displayable(message);
  out += '\n';
  if (!path.empty()) out += fmt::format("in `{}`\n", fmt::join(path, "."));
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    bool valid = true;
    const char32_t c = decode(s, i, valid);
    if (!valid) {
      out += s[start];
      continue;
    }
    switch (c) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (escaped_as_unicode(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          out.append(s.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tarnuq

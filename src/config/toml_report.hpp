#pragma once
// The error report of configuration loading: position, offending line with a marker, message
// and key path, laid out as TOML tools print it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnuq {

// 1-based line and column; columns count Unicode code points, as the TOML parser does.
struct TextPosition {
  uint32_t line = 0;
  uint32_t column = 0;
};

// A stretch of the text; `end` is exclusive and may lie on a later line.
struct TextSpan {
  TextPosition begin;
  TextPosition end;
};

// The position of byte `offset` of `text` (an offset past the end gives the end position); a
// byte-order mark at the start of the text takes no column.
TextPosition position_at(std::string_view text, size_t offset);

// The byte offset of the character at `at`, counted as position_at counts; a column past the
// end of its line gives the line's end, a line past the last gives the end of the text.
size_t offset_at(std::string_view text, TextPosition at);

// The whole report, every line ending in "\n":
//   TOML parse error at line {L}, column {C}
//   {gutter}|
//   {L} | {line text}
//   {gutter}|{spaces}^^^
//   {message}
//   in `{path joined by "."}`      (only for a non-empty path)
// Without a span the report points at the whole document (line 1, column 1).
std::string render_toml_error(std::string_view text, std::optional<TextSpan> span,
                              std::string_view message, std::span<const std::string> path = {});

// A text in double quotes with Rust-style escapes (\" \\ \n \t \r \0, \u{..} for other
// control, format, private-use and non-ASCII space characters and for combining marks), as
// value descriptions show strings.
std::string quoted(std::string_view s);

}  // namespace tarnuq

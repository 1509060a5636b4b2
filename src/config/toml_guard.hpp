#pragma once
// Pre-parse guards for weaknesses of the TOML parser (toml++ 3.3):
// - it bounds nested arrays and inline tables but not the depth that long dotted keys and
//   table headers build, and it walks its tree recursively;
// - its whitespace test reaches an unreachable branch (undefined behaviour) for many non-ASCII
//   characters whenever it meets one outside a string or comment, which on malformed text can
//   be anywhere.
// The loader therefore checks the depth first, then parses a copy of the text with every
// non-ASCII character replaced by one ASCII letter (same lines, same columns), and parses the
// real text only when that copy is valid TOML whose non-ASCII characters all sit in strings
// and comments.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnuq {

// Deepest tree the loader hands to the parser: root = 0, each key component, array and
// inline table one level more. Real configurations stay below 10.
inline constexpr size_t kMaxTomlDepth = 512;

// Byte offset of the key, key component or bracket at which the document tree first gets
// deeper than `limit`, or nullopt. For valid TOML the depth it counts is never less than the
// parser's; on malformed text it keeps scanning on a best-effort basis and always ends.
std::optional<size_t> find_excess_nesting(std::string_view text, size_t limit = kMaxTomlDepth);

// Byte offset of the first non-ASCII character outside strings and comments (a byte-order
// mark at the very start excepted), or nullopt.
std::optional<size_t> find_bare_non_ascii(std::string_view text);

// The text with each non-ASCII character (a whole UTF-8 sequence, or a stray byte) replaced by
// 'q', which is special in no TOML context; a leading byte-order mark is kept.
std::string ascii_stand_in(std::string_view text);

// The messages of the guards' own reports.
std::string excess_nesting_message();
inline constexpr std::string_view kBareNonAsciiMessage =
    "Error while parsing key: unexpected non-ASCII character outside a string; keys with such "
    "characters must be quoted";

}  // namespace tarnuq

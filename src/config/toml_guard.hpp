#pragma once
// Pre-parse guards for two weaknesses of the TOML parser (toml++ 3.3):
// - it bounds nested arrays and inline tables but not the depth that long dotted keys and
//   table headers build, and it walks its tree recursively;
// - its whitespace test reaches an unreachable branch (undefined behaviour) for many non-ASCII
//   characters met outside strings and comments (in bare keys, stray text).
// Texts caught here get a report of their own instead of reaching the parser.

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

// What the guards refuse: the byte offset and the message of the first finding in the text.
struct GuardFinding {
  size_t offset;
  std::string message;
};
std::optional<GuardFinding> check_before_parsing(std::string_view text);

}  // namespace tarnuq

#pragma once
// A pre-parse guard: the TOML parser bounds nested arrays and inline tables but not the depth
// that long dotted keys and table headers build, and it walks its tree recursively. This scan
// finds texts whose tree would be deeper than a limit before they reach the parser.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarnuq {

// Deepest tree the loader hands to the parser: root = 0, each key component, array and
// inline table one level more. Real configurations stay below 10.
inline constexpr size_t kMaxTomlDepth = 512;

// Byte offset of the key, key component or bracket at which the document tree first gets
// deeper than `limit`, or nullopt. For valid TOML the depth it counts is never less than the
// parser's; on malformed text it keeps scanning on a best-effort basis and always ends.
std::optional<size_t> find_excess_nesting(std::string_view text, size_t limit = kMaxTomlDepth);

}  // namespace tarnuq

#pragma once
// UTF-8 checks shared by the loader, the logger, the bars and the interpreter boundary.
// Well-formed means: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnuq::utf8 {

// Length of the well-formed sequence starting at bytes[i], or 0 when it is ill-formed; then
// `*valid_prefix` (if given) is the length of its longest valid prefix (at least 1 byte is
// always consumed by a caller that skips it).
std::size_t sequence_length(std::string_view bytes, std::size_t i,
                            std::size_t* valid_prefix = nullptr);

bool valid(std::string_view bytes);

// The byte-order mark, which a text may start with and which the TOML parser skips there.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The length of the byte-order mark at the start of `text`: 3, or 0 without one.
inline std::size_t byte_order_mark_length(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// The code point of the well-formed sequence of `length` bytes (as sequence_length gives it)
// starting at bytes[i].
char32_t decode(std::string_view bytes, std::size_t i, std::size_t length);

// Appends the UTF-8 form of the Unicode scalar value `c`.
void append(std::string& out, char32_t c);

// The bytes decoded as UTF-8 with every maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace tarnuq::utf8

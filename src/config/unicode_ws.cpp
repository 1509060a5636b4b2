/*
 * Classifies code points as Unicode white space and walks UTF-8 text one code point at a time to
 * trim or split it. trim steps forward from the start and backward from the end, and
 * split_whitespace scans forward once, cutting a token at each white-space run. Every result is a
 * view into the input, so the input must outlive it.
 */
#include "config/unicode_ws.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "utf8.hpp"

namespace tarnuq::unicode {
namespace {

// Decodes the code point starting at s[i] of valid UTF-8 and returns its length in bytes.
// A malformed byte decodes as itself with length 1.
size_t decode(std::string_view s, size_t i, char32_t& out) {
  // The floor of 1 keeps every caller's loop advancing, even when the reported sequence length is
  // zero.
  const size_t len = std::max<size_t>(utf8::sequence_length(s, i), 1);
  out = utf8::decode(s, i, len);
  return len;
}

// Length of the code point that ends at s[end-1].
size_t back_length(std::string_view s, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
  return end - start;
}

}  // namespace

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    const size_t len = decode(s, begin, c);
    if (!is_space(c)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    const size_t len = back_length(s, end);
    char32_t c;
    // A backward step whose bytes do not decode to exactly that length, such as a malformed tail,
    // ends the trim instead of cutting into it.
    if (decode(s, end - len, c) != len || !is_space(c)) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  // npos means the scan is between tokens; a token still open at the end runs to the end of the
  // string, and empty or all-space input gives no tokens.
  size_t token_start = std::string_view::npos;
  while (i < s.size()) {
    char32_t c;
    const size_t len = decode(s, i, c);
    if (is_space(c)) {
      if (token_start != std::string_view::npos) {
        tokens.push_back(s.substr(token_start, i - token_start));
        token_start = std::string_view::npos;
      }
    } else if (token_start == std::string_view::npos) {
      token_start = i;
    }
    i += len;
  }
  if (token_start != std::string_view::npos) tokens.push_back(s.substr(token_start));
  return tokens;
}

}  // namespace tarnuq::unicode

#pragma once
// Unicode white space as the configuration texts and structure files use it: the characters
// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000. Inputs are valid UTF-8.

#include <string_view>
#include <vector>

namespace tarnuq::unicode {

bool is_space(char32_t c);

// Removes white space at both ends.
std::string_view trim(std::string_view s);

// The non-empty runs between white space, in order.
std::vector<std::string_view> split_whitespace(std::string_view s);

}  // namespace tarnuq::unicode

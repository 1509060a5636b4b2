/*
 * Checks UTF-8 validation and lossy repair with U+FFFD, then encoding and decoding at the first
 * and last code point of each sequence length.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace tarnuq::utf8 {
namespace {

// Overlong forms, surrogates and values above U+10FFFF get one replacement per byte, while a
// truncated but valid prefix collapses into a single replacement.
TEST(utf8_test, well_formed_and_lossy) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"gr\xC3\xB6\xC3\x9F"
       "e \xE2\x9C\x93 \xF0\x9F\x98\x80",
       true,
       "gr\xC3\xB6\xC3\x9F"
       "e \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"\xC0\xAF", false, R + R},                  // overlong '/'
      {"\xED\xA0\x80", false, R + R + R},          // surrogate U+D800
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
      {"a\xE2\x9C", false, "a" + R},               // truncated: one replacement for the prefix
      {"\xE2\x9Cz", false, R + "z"},
      {"\x80x", false, R + "x"},  // stray continuation byte
      {"\xFF", false, R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.valid, valid(c.bytes)) << c.bytes;
    EXPECT_EQ(c.lossy, lossy(c.bytes)) << c.bytes;
  }
}

TEST(utf8_test, encode_and_decode_at_length_boundaries) {
  // Each pair sits on a length boundary: 0x7F is the last one-byte value and 0x80 the first
  // two-byte value, up to 0x10FFFF in four bytes.
  const std::pair<char32_t, std::string> cases[] = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [c, bytes] : cases) {
    // The leading "x" makes append extend the string rather than overwrite it, and makes
    // sequence_length and decode start at offset 1.
    std::string out = "x";
    append(out, c);
    EXPECT_EQ("x" + bytes, out) << static_cast<uint32_t>(c);
    ASSERT_EQ(bytes.size(), sequence_length(out, 1));
    EXPECT_EQ(c, decode(out, 1, bytes.size()));
  }
}

}  // namespace
}  // namespace tarnuq::utf8

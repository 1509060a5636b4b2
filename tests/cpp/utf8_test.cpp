#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnuq::utf8 {
namespace {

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

}  // namespace
}  // namespace tarnuq::utf8

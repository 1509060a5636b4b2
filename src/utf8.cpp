/*
 * Checks, decodes and encodes UTF-8 by the well-formedness rules in utf8.hpp. sequence_length is
 * the one check: valid walks a text with it and stops at the first 0, and lossy walks it too,
 * using the valid-prefix length to replace each ill-formed run with one U+FFFD. decode and append
 * turn a checked sequence into its code point and back.
 */
#include "utf8.hpp"

namespace tarnuq::utf8 {

std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t* valid_prefix) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 < 0x80) {
    len = 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  }
  std::size_t good = len == 0 ? 0 : 1;
  // A lead outside every range (80..C1, F5..FF) leaves len and good at 0, so the loop never runs.
  // The size bound makes a sequence cut off at the end fail with the bytes it has: a final E2 82
  // gives good 2 of len 3, which lossy replaces once.
  while (good > 0 && good < len && i + good < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i + good]);
    const bool ok = good == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    ++good;
  }
  if (len != 0 && good == len) return len;
  if (valid_prefix) *valid_prefix = good;
  return 0;
}

bool valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

char32_t decode(std::string_view bytes, std::size_t i, std::size_t length) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (length == 1) return b0;
  // 0x7F >> length keeps the lead's payload bits (1F, 0F or 07). For C3 A9 the lead gives 3, then
  // (3 << 6) | 29 = E9.
  char32_t c = b0 & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
  }
  return c;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  const int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  constexpr unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(kLead[extra] | (c >> (6 * extra)));
  for (int k = extra - 1; k >= 0; --k) out += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t good = 0;
    const std::size_t len = sequence_length(bytes, i, &good);
    if (len != 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

}  // namespace tarnuq::utf8

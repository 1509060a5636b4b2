#pragma once
// Pre-parse guards for weaknesses of the TOML parser (toml++ 3.3):
// - it bounds nested arrays and inline tables but not the depth that long dotted keys and
//   table headers build, and it walks its tree recursively;
// - its whitespace test reaches an unreachable branch (undefined behaviour) for most non-ASCII
//   characters below U+FF10 (Latin, Greek, Cyrillic letters among them), and it takes some
//   others (U+00A0, U+2000..U+200B, U+205F, U+3000, U+FEFF, ...) for spaces. It runs that test
//   outside strings and, inside multi-line basic strings, on the character after a backslash
//   and on the first character after a line-ending backslash has trimmed the blanks.
// The loader therefore checks the depth first, reading the text as the parser does (a
// byte-order mark at the start skipped). Of a text nested too deep only the part before that
// point is parsed, the same way as a whole text: its first error is the text's, unless it only
// says that this part ends; else the depth is refused. A text with non-ASCII characters is
// parsed twice.
// First as a stand-in: every non-ASCII character replaced by its own supplementary-plane code
// point, which every character test of the parser takes for a plain letter; lines, columns and
// the distinction between keys stay as they are, and the parser's messages are translated back.
// That parse shows where the text stops being safe for the parser: at its first error, or at
// the first non-ASCII character outside strings and comments. The real text is parsed up to
// there (and beyond, stand-ins again), with only the characters after line-ending backslashes
// replaced: for its values, whose strings get back the characters of their stand-ins, and for
// the errors that only it shows (keys equal through an escape) or shows as written (the keys
// that messages quote). The first error in the text wins.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnuq {

// Deepest tree the loader hands to the parser: root = 0, each key component, array and
// inline table one level more. Real configurations stay below 10.
inline constexpr size_t kMaxTomlDepth = 512;

// Byte offset of the key, key component or bracket at which the document tree first gets
// deeper than `limit`, or nullopt. For valid TOML the depth it counts is never less than the
// parser's; on malformed text it keeps scanning on a best-effort basis and always ends.
std::optional<size_t> find_excess_nesting(std::string_view text, size_t limit = kMaxTomlDepth);

// Where the non-ASCII characters of a text stand, as far as its strings and comments show. On
// malformed text the reading is a best effort that always ends.
struct NonAsciiPlaces {
  // Byte offset of the first non-ASCII byte outside strings and comments (a byte-order mark at
  // the very start excepted); nothing after it is looked at.
  std::optional<size_t> bare;
  // Byte offsets of the non-ASCII characters that come first after a line-ending backslash of a
  // multi-line basic string and the spaces, tabs and line breaks it trims, in text order.
  std::vector<size_t> after_line_ending_backslash;
};
NonAsciiPlaces locate_non_ascii(std::string_view text);

// Stand-ins for the non-ASCII characters of one text: each distinct character (well-formed
// UTF-8 sequence) gets its own code point of U+10000..U+10FFFF, ascending with the characters,
// that neither occurs in the text nor is spelt there as a \U escape, so no string of the text
// can hold it by other means. Ill-formed bytes are never replaced.
class StandIns {
 public:
  // nullopt when the text leaves too few code points free (it would hold some half a million
  // distinct characters above U+FFFF).
  static std::optional<StandIns> for_text(std::string_view text);

  // The text with every non-ASCII character replaced (a byte-order mark at the start kept).
  std::string replace_all(std::string_view text) const;
  // The text with the characters at the byte offsets `at` (ascending) replaced, and every
  // character from byte offset `from` on.
  std::string replace_at(std::string_view text, std::span<const size_t> at,
                         size_t from = std::string_view::npos) const;

  // `s` with every stand-in turned back into its character.
  std::string restore(std::string_view s) const;
  // The same for a parser message, which may also spell a character as \uXXXX or \UXXXXXXXX.
  std::string restore_message(std::string_view s) const;

 private:
  StandIns() = default;
  std::string replaced(std::string_view text, std::span<const size_t> at, size_t from) const;
  std::string restored(std::string_view s, bool escapes) const;

  std::vector<char32_t> characters_;  // distinct, ascending
  std::vector<char32_t> stand_ins_;   // the stand-in of each, ascending
};

// toml++ builds a message in a buffer of 512 bytes: a longer one is cut after 511 bytes, even
// inside a character.
inline constexpr size_t kParserMessageLimit = 511;

// toml++ records the text of a quoted key segment with the two characters after its opening
// quote twice (n."abab" for n."ab") and drops the last character it read after the key, so that
// an empty last segment keeps one copy of the `]` or `=` that ends it (n.""]" for n."") and a
// blank after the key stays; its messages about keys that cannot be redefined or extended
// quote that record. The message with the key as written; of a message cut at the limit, the
// whole characters, the key as far as they show it.
std::string repair_recorded_key(std::string_view message);

// The messages of the guards' own reports.
std::string excess_nesting_message();
inline constexpr std::string_view kBareNonAsciiMessage =
    "Error while parsing key: unexpected non-ASCII character outside a string; keys with such "
    "characters must be quoted";
inline constexpr std::string_view kTooManyCharactersMessage =
    "Error while parsing: the text holds more distinct non-ASCII characters than the loader can "
    "check";

}  // namespace tarnuq

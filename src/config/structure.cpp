/*
 * Builds a Structure from a StructureConf, either from an inline cell and position list or by
 * reading a VASP POSCAR or CONTCAR file, and then chooses which atoms are magnetic sites.
 * load_structure checks that exactly one source is given. For a file, check_file_format accepts it
 * by its explicit format or by its name, and read_poscar reads the bytes, splits them into lines
 * and parses the scale, lattice, symbols, counts, coordinate mode and coordinates with strict
 * local number parsers. select_sites then copies the positions of the chosen atoms into `sites`.
 * Every failure is a RunError whose message names the file or key involved.
 */
#include "config/structure.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "config/unicode_ws.hpp"
#include "run_error.hpp"
#include "utf8.hpp"

namespace tarnuq {
namespace {

// A structure file is small; anything past this is not a POSCAR (or is /dev/zero).
constexpr size_t kMaxFileBytes = size_t{1} << 30;

// Only ASCII letters are folded, so bytes of multibyte UTF-8 characters must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal float grammar of structure files: optional sign, then inf, infinity or nan in
// any case, or digits with an optional fraction (at least one digit in all) and an optional
// exponent with at least one digit. No hex, no white space, no locale.
std::optional<double> parse_f64(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  // A sign before nan is accepted and makes no difference to the result.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::string_view rest = s.substr(i);
  if (ascii_iequals(rest, "inf") || ascii_iequals(rest, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (ascii_iequals(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Integer and fraction digits are counted together, so "5." and ".5" pass but "." and "-" do
  // not.
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // A bare exponent such as "e5" fails here because it has no mantissa digits.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  // Any leftover character fails the whole token, e.g. "1.0x" or "1e5.".
  if (i != s.size()) return std::nullopt;
  // The grammar above is a subset of strtod's; the C locale keeps '.' the decimal point
  // whatever the host process set. Overflow gives ±inf and underflow ±0 or a subnormal,
  // both correctly rounded.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a NUL-terminated string, which a string_view does not guarantee.
  const std::string text(s);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Decimal digits with an optional leading '+', within 64 bits.
std::optional<uint64_t> parse_u64(std::string_view s) {
  // "+" alone and any '-' are rejected, the first by the empty check and the second by the digit
  // check.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : s) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // value*10+digit stays within 64 bits exactly when value <= (max-digit)/10. With max
    // 18446744073709551615 and value 1844674407370955161, digit 5 still fits and gives max, while
    // digit 6 has a bound of 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Closes the descriptor when it goes out of scope; copying is deleted so that only one object
// closes a given descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the whole file in 8 KiB chunks up to kMaxFileBytes and requires valid UTF-8. Every failure
// is rethrown through throw_wrapped with an "open" or "read" context naming the path.
std::string read_file(const std::string& path) {
  int fd = -1;
  try {
    // c_str() would end the name at the NUL, so a different file would be opened.
    if (path.find('\0') != std::string::npos) {
      throw RunError("file name contained an unexpected NUL byte");
    }
    // An open interrupted by a signal is retried rather than reported.
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw os_error(errno);
  } catch (...) {
    throw_wrapped(fmt::format("failed to open POSCAR `{}`", path));
  }
  // Ownership starts only after a successful open, and the descriptor is closed on every exit from
  // the read loop, including throws.
  const FileDescriptor file(fd);
  std::string content;
  try {
    char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw os_error(errno);
      }
      if (got == 0) break;
      // The limit is checked before appending, so a file of exactly 1 GiB is read but one byte
      // more fails with EFBIG.
      if (content.size() + static_cast<size_t>(got) > kMaxFileBytes) throw os_error(EFBIG);
      content.append(buffer, static_cast<size_t>(got));
    }
    if (!utf8::valid(content)) throw RunError("stream did not contain valid UTF-8");
  } catch (...) {
    throw_wrapped(fmt::format("failed to read POSCAR `{}`", path));
  }
  return content;
}

// Lines split at "\n" with a "\r" right before it removed; no empty line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  // "a\r\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"} and "" gives no lines. A "\r" not
  // followed by "\n" is kept.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The last normal component of a path: none for "", "/", "." or a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path) {
  // The loop runs once past the last '/', so a trailing slash yields an empty part that is
  // skipped. "dir/POSCAR/" gives "POSCAR", "../a" gives "a" and "a/.." gives none.
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

bool is_file_format(std::string_view format) {
  return ascii_iequals(format, "vasp") || ascii_iequals(format, "poscar") ||
         ascii_iequals(format, "contcar");
}

// An explicit format wins. Otherwise the name decides: "Si.vasp", "POSCAR" and "CONTCAR.relaxed"
// (stem CONTCAR) pass, while ".vasp" has no extension and its stem ".vasp" fails.
void check_file_format(const StructureConf& conf) {
  const std::string_view unsupported = "now only support vasp format";
  if (conf.format) {
    if (!is_file_format(*conf.format)) throw RunError(std::string(unsupported));
    return;
  }
  const auto name = file_name(*conf.file);
  if (!name) throw RunError(std::string(unsupported));
  const size_t dot = name->rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  if (has_extension && ascii_iequals(name->substr(dot + 1), "vasp")) return;
  const std::string_view stem = has_extension ? name->substr(0, dot) : *name;
  if (ascii_iequals(stem, "poscar") || ascii_iequals(stem, "contcar")) return;
  throw RunError(std::string(unsupported));
}

// Returns '\0' for an empty line, which matches no mode letter, so an empty mode line means direct
// coordinates.
char upper_first(std::string_view trimmed) {
  if (trimmed.empty()) return '\0';
  const char c = trimmed[0];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

Structure read_poscar(const std::string& path, const std::optional<double>& tolerance) {
  const std::string content = read_file(path);
  const std::vector<std::string_view> lines = split_lines(content);
  // Seven lines is the least possible layout: comment, scale, three lattice rows, counts and mode,
  // with no symbol line.
  if (lines.size() < 7) {
    throw RunError(fmt::format("POSCAR `{}` is too short, expected at least 7 lines", path));
  }

  std::vector<double> scale_numbers;
  for (const auto token : unicode::split_whitespace(lines[1])) {
    const auto value = parse_f64(token);
    if (!value) throw RunError(fmt::format("invalid scale factor in POSCAR `{}`", path));
    scale_numbers.push_back(*value);
  }
  Vec3 scale{};
  // One number scales all axes alike. Three numbers scale each Cartesian column separately.
  if (scale_numbers.size() == 1) {
    scale = {scale_numbers[0], scale_numbers[0], scale_numbers[0]};
  } else if (scale_numbers.size() == 3) {
    scale = {scale_numbers[0], scale_numbers[1], scale_numbers[2]};
  } else {
    throw RunError(fmt::format("scale factor must be 1 or 3 numbers, got {} in POSCAR `{}`",
                               scale_numbers.size(), path));
  }
  // NaN compares false and so passes, as does any positive factor.
  if (scale[2] <= 0.0 || scale[1] <= 0.0 || scale[0] <= 0.0) {
    throw RunError(fmt::format(
        "POSCAR `{}` scale factors must be positive; negative volume scale is not supported",
        path));
  }

  // The tolerance is carried through unchanged; nothing in this file reads it.
  Structure structure;
  structure.tolerance = tolerance;
  for (size_t row = 0; row < 3; ++row) {
    const auto tokens = unicode::split_whitespace(lines[2 + row]);
    if (tokens.size() != 3) {
      throw RunError(fmt::format("invalid lattice vector line {} in POSCAR `{}`", row + 1, path));
    }
    for (size_t col = 0; col < 3; ++col) {
      const auto value = parse_f64(tokens[col]);
      if (!value) throw RunError(fmt::format("invalid lattice vector in POSCAR `{}`", path));
      // Column col of every lattice row is scaled by scale[col], so three factors stretch along x,
      // y and z.
      structure.lattice[row][col] = *value * scale[col];
    }
  }

  // Line 6 is the count line when it starts with a digit (VASP 4 layout without symbols).
  const std::string_view line6 = unicode::trim(lines[5]);
  // "Fe O" is a symbol line and moves the counts to the next line, while "2 3" is itself the count
  // line. An empty line counts as a symbol line with no symbols.
  const bool has_symbols = line6.empty() || !is_digit(line6[0]);
  std::vector<std::string_view> symbols;
  size_t count_line = 5;
  if (has_symbols) {
    symbols = unicode::split_whitespace(lines[5]);
    count_line = 6;
  }
  std::vector<uint64_t> counts;
  for (const auto token : unicode::split_whitespace(lines[count_line])) {
    const auto value = parse_u64(token);
    if (!value) {
      throw RunError(fmt::format("invalid atom count in POSCAR `{}`: '{}'", path, token));
    }
    counts.push_back(*value);
  }
  // An empty symbol line followed by counts fails here, because zero symbols cannot match the
  // count groups.
  if (has_symbols && symbols.size() != counts.size()) {
    throw RunError(fmt::format("POSCAR `{}` has {} element symbols but {} atom count groups", path,
                               symbols.size(), counts.size()));
  }

  // With a symbol line and only seven lines, this index is past the end, so the check below is
  // needed.
  const size_t mode_line = count_line + 1;  // 0-based
  if (mode_line >= lines.size()) {
    throw RunError(fmt::format("POSCAR `{}` missing coordinate data", path));
  }
  const char mode = upper_first(unicode::trim(lines[mode_line]));
  size_t first_coordinate = mode_line + 1;  // 0-based = number of lines before it
  bool cartesian = mode == 'C' || mode == 'K';
  // 'S' marks a selective-dynamics line, so the real mode letter is on the following line.
  if (mode == 'S') {
    const std::string_view system =
        first_coordinate < lines.size() ? unicode::trim(lines[first_coordinate]) : "";
    const char c = upper_first(system);
    cartesian = c == 'C' || c == 'K';
    ++first_coordinate;
  }

  // The sum is guarded so that huge counts cannot wrap around and pass the line check.
  uint64_t natoms = 0;
  for (const uint64_t count : counts) {
    if (count > std::numeric_limits<uint64_t>::max() - natoms) {
      throw RunError(fmt::format("POSCAR `{}` atom counts are too large", path));
    }
    natoms += count;
  }
  // Testing natoms first keeps the subtraction from wrapping. With 10 lines and first_coordinate
  // 8, two atoms fit (8 > 8 is false) but three do not (8 > 7); lines after the coordinates are
  // ignored.
  if (natoms > lines.size() || first_coordinate > lines.size() - natoms) {
    throw RunError(fmt::format("POSCAR `{}` has insufficient coordinate lines", path));
  }

  structure.atoms.reserve(natoms);
  for (uint64_t k = 0; k < natoms; ++k) {
    const size_t line = first_coordinate + k;
    const auto tokens = unicode::split_whitespace(lines[line]);
    // Tokens past the third, such as selective-dynamics flags, are ignored.
    if (tokens.size() < 3) {
      throw RunError(fmt::format("invalid coordinate line {} in POSCAR `{}`", line + 1, path));
    }
    Vec3 c{};
    for (size_t j = 0; j < 3; ++j) {
      const auto value = parse_f64(tokens[j]);
      if (!value) throw RunError(fmt::format("invalid coordinate in POSCAR `{}`", path));
      c[j] = *value;
    }
    Atom atom;
    atom.species = "X";
    // Cartesian input gets the same per-axis scale as the lattice. Direct input is combined with
    // lattice rows that are already scaled, so it needs no further factor.
    if (cartesian) {
      atom.position = {c[0] * scale[0], c[1] * scale[1], c[2] * scale[2]};
    } else {
      const Cell& a = structure.lattice;
      for (size_t j = 0; j < 3; ++j)
        atom.position[j] = c[0] * a[0][j] + c[1] * a[1][j] + c[2] * a[2][j];
    }
    structure.atoms.push_back(std::move(atom));
  }
  // Atoms are labelled group by group in file order. Because the counts sum to natoms and match
  // the symbols one to one, k ends at natoms.
  if (has_symbols) {
    size_t k = 0;
    for (size_t group = 0; group < symbols.size(); ++group) {
      for (uint64_t i = 0; i < counts[group]; ++i) structure.atoms[k++].species = symbols[group];
    }
  }
  return structure;
}

// Without indices every atom is a site, in order. With indices, sites follow the listed order, and
// an empty list gives no sites. Only the wording of the range error depends on from_file.
void select_sites(Structure& structure, const std::optional<std::vector<uint64_t>>& indices,
                  bool from_file) {
  const uint64_t natoms = structure.atoms.size();
  if (!indices) {
    for (uint64_t i = 0; i < natoms; ++i) {
      structure.magnetic_indices.push_back(i);
      structure.sites.push_back(structure.atoms[i].position);
    }
    return;
  }
  // Indices beyond natoms are refused before the duplicate test, so a flag per atom suffices.
  std::vector<bool> seen(natoms, false);
  for (const uint64_t index : *indices) {
    if (index >= natoms) {
      throw RunError(
          from_file
              ? fmt::format("magnetic_indices contains index {} which is out of range, file has "
                            "only {} atoms",
                            index, natoms)
              : fmt::format("magnetic_indices contains index {} which is out of range, only {} "
                            "atoms provided",
                            index, natoms));
    }
    if (seen[index]) {
      throw RunError(fmt::format("magnetic_indices contains duplicate index {}", index));
    }
    seen[index] = true;
    structure.sites.push_back(structure.atoms[index].position);
  }
  structure.magnetic_indices = *indices;
}

}  // namespace

// Exactly one source is allowed: a file, or both `cell` and `positions`. `format` is refused for
// inline data, and inline atoms all get species "X".
Structure load_structure(const StructureConf& conf) {
  Structure structure;
  bool from_file = false;
  if (!conf.file) {
    if (!conf.cell && !conf.positions) {
      throw RunError("structure must be provided: specify either `file` or `cell` and `positions`");
    }
    if (!conf.cell) throw RunError("missing `cell`: required when `positions` is set");
    if (!conf.positions) throw RunError("missing `positions`: required when `cell` is set");
    if (conf.format) throw RunError("`format` is only valid when loading from a `file`");
    structure.tolerance = conf.tolerance;
    structure.lattice = *conf.cell;
    structure.atoms.reserve(conf.positions->size());
    for (const Vec3& p : *conf.positions) structure.atoms.push_back(Atom{"X", p});
  } else {
    if (conf.cell) throw RunError("cannot specify both `file` and `cell`");
    if (conf.positions) throw RunError("cannot specify both `file` and `positions`");
    check_file_format(conf);
    // read_poscar sets the tolerance itself, so assigning the whole Structure keeps
    // conf.tolerance.
    structure = read_poscar(*conf.file, conf.tolerance);
    from_file = true;
  }
  select_sites(structure, conf.magnetic_indices, from_file);
  return structure;
}

// Each index is checked first for a duplicate and then for range, so with 3 atoms, [5, 5] reports
// 5 as out of range. A hash set is used because, when check_range is false, the values have no
// bound that a flag vector could be sized to.
void validate_magnetic_indices(const std::vector<uint64_t>& indices, bool check_range,
                               uint64_t atom_count) {
  std::unordered_set<uint64_t> earlier;
  for (const uint64_t index : indices) {
    if (!earlier.insert(index).second) {
      throw RunError(fmt::format("magnetic_indices contains duplicate index {}", index));
    }
    if (check_range && index >= atom_count) {
      throw RunError(fmt::format(
          "magnetic_indices contains index {} which is out of range, only {} atoms provided", index,
          atom_count));
    }
  }
}

}  // namespace tarnuq

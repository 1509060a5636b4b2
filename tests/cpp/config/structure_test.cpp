/*
 * Tests for load_structure and validate_magnetic_indices. Each test writes POSCAR text into a
 * TempDir, builds a StructureConf with file_conf or with inline cell and positions, and then
 * checks either the loaded Structure or the RunError text that error_of or error_and_cause
 * catches. Expected messages hold "{}" where the path goes, and with_path fills it in, because the
 * temporary directory name is random.
 */
#include "config/structure.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_error.hpp"

namespace tarnuq {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test; files written into it by name.
class TempDir {
 public:
  // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so the pattern has to be a
  // mutable string whose data() is passed. path_ is set only after mkdtemp succeeds.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarnuq_structure_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // remove_all deletes the whole tree, including any subdirectories that write created.
  ~TempDir() { fs::remove_all(path_); }
  // Creates parent directories first, so names such as "sub/Contcar" work. Binary mode writes
  // "\r\n" bytes exactly as given. Returns the full path for use in the conf and in expected
  // messages.
  std::string write(const std::string& name, const std::string& content) const {
    const fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // Lets tests build paths to entries that write never created, such as a missing file or a
  // directory.
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Only file is set, so format, cell, positions, tolerance and magnetic_indices stay absent.
StructureConf file_conf(const std::string& path) {
  StructureConf conf;
  conf.file = path;
  return conf;
}

// Returns the what() text of a RunError, or "<no error>" if loading succeeds. Any other exception
// type escapes and fails the test.
std::string error_of(const StructureConf& conf) {
  try {
    load_structure(conf);
  } catch (const RunError& e) {
    return e.what();
  }
  return "<no error>";
}

// The message of the nested cause of the RunError thrown by f.
template <class F>
std::pair<std::string, std::string> error_and_cause(F f) {
  try {
    f();
  } catch (const RunError& e) {
    // rethrow_if_nested throws the wrapped cause if e carries one. If it carries none, nothing is
    // thrown and control falls through to "<no cause>".
    try {
      std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
      return {e.message(), cause.what()};
    }
    return {e.message(), "<no cause>"};
  }
  // f threw nothing, so there is neither a message nor a cause.
  return {"<no error>", ""};
}

// Five lines: comment, scale 1.0 and an identity lattice. Cases append counts, mode and
// coordinates, so kHead + "1\n" is six lines, one short of the minimum of 7.
const std::string kHead = "comment\n1.0\n1 0 0\n0 1 0\n0 0 1\n";

struct ErrorCase {
  const char* name;
  std::string content;
  std::string expected;  // "{}" stands for the path
};

// Replaces only the first "{}"; each expected message contains at most one.
std::string with_path(std::string text, const std::string& path) {
  const size_t at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, path);
  return text;
}

TEST(structure_test, poscar_errors) {
  const ErrorCase cases[] = {
      {"six_lines", kHead + "1\n", "POSCAR `{}` is too short, expected at least 7 lines"},
      {"empty_file", "", "POSCAR `{}` is too short, expected at least 7 lines"},
      {"scale_word", "c\n1.0 x\n1 0 0\n0 1 0\n0 0 1\n1\nD\n0 0 0\n",
       "invalid scale factor in POSCAR `{}`"},
      {"scale_hex", "c\n0x1p0\n1 0 0\n0 1 0\n0 0 1\n1\nD\n0 0 0\n",
       "invalid scale factor in POSCAR `{}`"},
      {"scale_two", "c\n1.0 1.0\n1 0 0\n0 1 0\n0 0 1\n1\nD\n0 0 0\n",
       "scale factor must be 1 or 3 numbers, got 2 in POSCAR `{}`"},
      {"scale_empty", "c\n   \n1 0 0\n0 1 0\n0 0 1\n1\nD\n0 0 0\n",
       "scale factor must be 1 or 3 numbers, got 0 in POSCAR `{}`"},
      {"scale_negative", "c\n-1\n1 0 0\n0 1 0\n0 0 1\n1\nD\n0 0 0\n",
       "POSCAR `{}` scale factors must be positive; negative volume scale is not supported"},
      {"scale_zero", "c\n0\n1 0 0\n0 1 0\n0 0 1\n1\nD\n0 0 0\n",
       "POSCAR `{}` scale factors must be positive; negative volume scale is not supported"},
      {"scale_negative_zero_z", "c\n1 1 -0.0\n1 0 0\n0 1 0\n0 0 1\n1\nD\n0 0 0\n",
       "POSCAR `{}` scale factors must be positive; negative volume scale is not supported"},
      {"lattice_four", "c\n1\n1 0 0 0\n0 1 0\n0 0 1\n1\nD\n0 0 0\n",
       "invalid lattice vector line 1 in POSCAR `{}`"},
      {"lattice_two", "c\n1\n1 0 0\n0 1 0\n0 0\n1\nD\n0 0 0\n",
       "invalid lattice vector line 3 in POSCAR `{}`"},
      {"lattice_token", "c\n1\n1 0 0\n0 1. 1e\n0 0 1\n1\nD\n0 0 0\n",
       "invalid lattice vector in POSCAR `{}`"},
      {"count_word", kHead + "Fe\n1 two\nD\n0 0 0\n", "invalid atom count in POSCAR `{}`: 'two'"},
      {"count_negative", kHead + "1 -1\nD\n0 0 0\n", "invalid atom count in POSCAR `{}`: '-1'"},
      {"count_too_big", kHead + "18446744073709551616\nD\n0 0 0\n",
       "invalid atom count in POSCAR `{}`: '18446744073709551616'"},
      {"symbols_mismatch", kHead + "Fe O\n4\nD\n0 0 0\n",
       "POSCAR `{}` has 2 element symbols but 1 atom count groups"},
      {"blank_symbol_line", kHead + "\n1\nD\n0 0 0\n",
       "POSCAR `{}` has 0 element symbols but 1 atom count groups"},
      {"no_mode_line", kHead + "Fe\n1\n", "POSCAR `{}` missing coordinate data"},
      {"one_line_short", kHead + "Fe\n1\nDirect\n",
       "POSCAR `{}` has insufficient coordinate lines"},
      {"selective_last", kHead + "0\nSelective dynamics\n",
       "POSCAR `{}` has insufficient coordinate lines"},
      {"selective_needs_extra", kHead + "1\nS\nC\n",
       "POSCAR `{}` has insufficient coordinate lines"},
      {"counts_overflow", kHead + "18446744073709551615 1\nD\n0 0 0\n",
       "POSCAR `{}` atom counts are too large"},
      {"huge_count", kHead + "18446744073709551615\nD\n0 0 0\n",
       "POSCAR `{}` has insufficient coordinate lines"},
      {"short_coordinate", kHead + "Fe\n1\nDirect\n0.0 0.5\n",
       "invalid coordinate line 9 in POSCAR `{}`"},
      {"short_second_coordinate", kHead + "2\nC\n0 0 0\n0 0\n",
       "invalid coordinate line 9 in POSCAR `{}`"},
      {"coordinate_token", kHead + "1\nD\n0 0 zero\n", "invalid coordinate in POSCAR `{}`"},
      {"coordinate_comma", kHead + "1\nD\n0,0 0 0\n", "invalid coordinate in POSCAR `{}`"},
  };
  // One directory serves every case, and each case writes its own file name, so no case overwrites
  // another.
  const TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.write(std::string(c.name) + ".vasp", c.content);
    EXPECT_EQ(with_path(c.expected, path), error_of(file_conf(path))) << c.name;
  }
}

// The default lattice is the identity that kHead gives, so cases built on kHead leave it out.
struct ReadCase {
  const char* name;
  std::string content;
  std::vector<std::string> species;
  std::vector<Vec3> positions;
  Cell lattice{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
};

TEST(structure_test, poscar_layouts) {
  // Positions are Cartesian after loading. For direct_skew, 0.5·(2,0,0)+0.5·(1,2,0)+0.5·(0,1,2) =
  // (1.5,1.5,1). With three scales (1,2,3), row (1,1,1) becomes (1,2,3). Here C, c and K mode
  // lines stay Cartesian, while Direct, Fractional, Reciprocal or a blank line are treated as
  // fractional. Counts with no symbol line give species "X".
  const ReadCase cases[] = {
      {"counts_first",
       kHead + "2 1\nDirect\n0 0 0\n0.5 0 0\n0 0.5 0\n",
       {"X", "X", "X"},
       {{0, 0, 0}, {0.5, 0, 0}, {0, 0.5, 0}}},
      {"symbols",
       kHead + "Fe O\n2 2\nD\n0 0 0\n0.5 0.5 0.5\n0.5 0 0\n0 0 0.5\n",
       {"Fe", "Fe", "O", "O"},
       {{0, 0, 0}, {0.5, 0.5, 0.5}, {0.5, 0, 0}, {0, 0, 0.5}}},
      {"zero_count_group",
       kHead + "Fe Co O\n1 0 1\nD\n0 0 0\n0.5 0 0\n",
       {"Fe", "O"},
       {{0, 0, 0}, {0.5, 0, 0}}},
      {"scaled_direct",
       "c\n2.0\n1 0 0\n0 1 0\n0 0 1\n1\nDirect\n0.5 0 0\n",
       {"X"},
       {{1, 0, 0}},
       {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}},
      {"scaled_cartesian",
       "c\n2.0\n1 0 0\n0 1 0\n0 0 1\n1\nCartesian\n0.5 0 0\n",
       {"X"},
       {{1, 0, 0}},
       {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}},
      {"three_scales",
       "c\n1 2 3\n1 1 1\n0 1 0\n0 0 1\n1\nC\n1 1 1\n",
       {"X"},
       {{1, 2, 3}},
       {{{1, 2, 3}, {0, 2, 0}, {0, 0, 3}}}},
      {"direct_skew",
       "c\n1\n2 0 0\n1 2 0\n0 1 2\n1\nD\n0.5 0.5 0.5\n",
       {"X"},
       {{1.5, 1.5, 1}},
       {{{2, 0, 0}, {1, 2, 0}, {0, 1, 2}}}},
      {"selective_cartesian",
       kHead + "1\nSelective dynamics\nCartesian\n0.25 0 0 T T F\n",
       {"X"},
       {{0.25, 0, 0}}},
      {"selective_direct",
       "c\n1\n2 0 0\n0 2 0\n0 0 2\n1\nselective\ndirect\n0.25 0 0\n",
       {"X"},
       {{0.5, 0, 0}},
       {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}},
      {"selective_blank_system",
       "c\n1\n2 0 0\n0 2 0\n0 0 2\n1\nS\n\n0.25 0 0\n",
       {"X"},
       {{0.5, 0, 0}},
       {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}},
      {"kartesian",
       "c\n1\n2 0 0\n0 2 0\n0 0 2\n1\n  Kartesian\n0.25 0 0\n",
       {"X"},
       {{0.25, 0, 0}},
       {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}},
      {"cart_lower",
       "c\n1\n2 0 0\n0 2 0\n0 0 2\n1\ncart\n0.25 0 0\n",
       {"X"},
       {{0.25, 0, 0}},
       {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}},
      {"fractional",
       "c\n1\n2 0 0\n0 2 0\n0 0 2\n1\nFractional\n0.25 0 0\n",
       {"X"},
       {{0.5, 0, 0}},
       {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}},
      {"reciprocal",
       "c\n1\n2 0 0\n0 2 0\n0 0 2\n1\nReciprocal\n0.25 0 0\n",
       {"X"},
       {{0.5, 0, 0}},
       {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}},
      {"empty_mode",
       "c\n1\n2 0 0\n0 2 0\n0 0 2\n1\n\n0.25 0 0\n",
       {"X"},
       {{0.5, 0, 0}},
       {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}},
      {"trailing_lines_ignored",
       kHead + "1\nC\n+1e-1 .5 5.\nvelocities follow\n1 2\n",
       {"X"},
       {{0.1, 0.5, 5}}},
      {"no_final_newline", kHead + "1\nC\n1 2 3", {"X"}, {{1, 2, 3}}},
      {"unicode_spaces",
       "c\n1\n1\u00a00 0\n0\u30001 0\n0 0 1\nFe\n1\nC\n1\u20032 3\n",
       {"Fe"},
       {{1, 2, 3}}},
      {"zero_atoms", kHead + "0\nD\n", {}, {}},
  };
  const TempDir dir;
  for (const auto& c : cases) {
    // Every case runs twice, the second time with line feeds turned into CRLF, and both runs must
    // give identical results.
    for (const bool crlf : {false, true}) {
      std::string content = c.content;
      if (crlf) {
        std::string converted;
        for (const char ch : content) {
          // A '\r' goes before each '\n' only, so a file without a final newline stays without
          // one.
          if (ch == '\n') converted += '\r';
          converted += ch;
        }
        content = converted;
      }
      // The CRLF variant needs its own file name, or it would overwrite the LF file.
      const std::string path =
          dir.write(std::string(c.name) + (crlf ? "_crlf" : "") + ".vasp", content);
      // Tags each failure in this iteration with the case name and line-ending variant.
      SCOPED_TRACE(std::string(c.name) + (crlf ? " (CRLF)" : ""));
      Structure s;
      // An ASSERT failure returns from the whole test function, so later cases in the loop are
      // skipped.
      ASSERT_NO_THROW(s = load_structure(file_conf(path)));
      EXPECT_EQ(c.lattice, s.lattice);
      // The sizes must match before c.species and c.positions are indexed by the loaded atom
      // count.
      ASSERT_EQ(c.species.size(), s.atoms.size());
      for (size_t i = 0; i < s.atoms.size(); ++i) {
        EXPECT_EQ(c.species[i], s.atoms[i].species) << i;
        EXPECT_EQ(c.positions[i], s.atoms[i].position) << i;
      }
      // Without magnetic_indices every atom is a site, in order.
      ASSERT_EQ(s.atoms.size(), s.sites.size());
      // Each site i must come from atom i, with magnetic_indices equal to 0,1,2,…
      for (size_t i = 0; i < s.sites.size(); ++i) {
        EXPECT_EQ(i, s.magnetic_indices[i]);
        EXPECT_EQ(s.atoms[i].position, s.sites[i]);
      }
      // file_conf sets no tolerance, so the Structure must not have one either.
      EXPECT_FALSE(s.tolerance.has_value());
    }
  }
}

// Zero and negative scales are refused in poscar_errors, but a NaN scale is accepted and reaches
// the lattice. Infinite lattice entries written "-Infinity" and "inf" pass through unchanged.
TEST(structure_test, special_scale_values) {
  const TempDir dir;
  const std::string nan_path = dir.write("nan.vasp", "c\nNaN\n1 0 0\n0 1 0\n0 0 1\n1\nC\n1 0 0\n");
  const Structure s = load_structure(file_conf(nan_path));
  // NaN compares unequal even to itself, so EXPECT_EQ cannot check it.
  EXPECT_TRUE(std::isnan(s.lattice[0][0]));
  const std::string inf_path =
      dir.write("inf.vasp", "c\n1\n-Infinity 0 0\n0 inf 0\n0 0 1\n1\nC\n1 0 0\n");
  const Structure t = load_structure(file_conf(inf_path));
  EXPECT_EQ(-INFINITY, t.lattice[0][0]);
  EXPECT_EQ(INFINITY, t.lattice[1][1]);
}

TEST(structure_test, file_name_and_format_choice) {
  const std::string content = kHead + "1\nD\n0 0 0\n";
  struct Case {
    const char* file;
    const char* format;  // nullptr: absent
    bool accepted;
  };
  // With no format, these cases accept names ending in .vasp in any case with a non-empty stem,
  // and names that are POSCAR or CONTCAR in any case, alone or followed by a dot. Once a format is
  // given it decides alone: POSCAR, contcar and VASP pass for any name, while " vasp", "" and
  // "cif" fail even for Fe.vasp.
  const Case cases[] = {
      {"Fe.vasp", nullptr, true},
      {"POSCAR", nullptr, true},
      {"CONTCAR", nullptr, true},
      {"POSCAR.bak", nullptr, true},
      {"x.VaSp", nullptr, true},
      {"poscar", nullptr, true},
      {"sub/Contcar", nullptr, true},
      {"POSCAR.", nullptr, true},
      {"run.POSCAR", nullptr, false},
      {"CONTCAR_relaxed", nullptr, false},
      {".vasp", nullptr, false},
      {"structure.txt", nullptr, false},
      {"structure.txt", "POSCAR", true},
      {"structure.txt", "contcar", true},
      {"structure.txt", "VASP", true},
      {"Fe.vasp", " vasp", false},
      {"Fe.vasp", "", false},
      {"Fe.vasp", "cif", false},
  };
  const TempDir dir;
  for (const auto& c : cases) {
    // write creates "sub/" for the nested case.
    StructureConf conf = file_conf(dir.write(c.file, content));
    // format is set only when non-null, so nullptr means absent while "" is an explicit empty
    // format.
    if (c.format) conf.format = c.format;
    SCOPED_TRACE(std::string(c.file) + " / " + (c.format ? c.format : "-"));
    if (c.accepted) {
      EXPECT_EQ(1u, load_structure(conf).atoms.size());
    } else {
      EXPECT_EQ("now only support vasp format", error_of(conf));
    }
  }
  // Paths without a file name are refused before anything is opened.
  for (const char* path : {"", "/", ".", "a/..", "./"}) {
    EXPECT_EQ("now only support vasp format", error_of(file_conf(path))) << path;
  }
}

TEST(structure_test, source_choice) {
  const Cell cubic{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const std::vector<Vec3> one{{0, 0, 0}};
  // The file "POSCAR" does not exist. Every file case here must therefore be refused by the source
  // checks before any open is tried.
  const auto conf = [&](bool file, bool format, bool cell, bool positions) {
    StructureConf c;
    if (file) c.file = "POSCAR";
    if (format) c.format = "vasp";
    if (cell) c.cell = cubic;
    if (positions) c.positions = one;
    return c;
  };
  struct Case {
    StructureConf conf;
    const char* expected;
  };
  // When file, cell and positions are all given, the cell conflict is reported, not the positions
  // conflict.
  const Case cases[] = {
      {conf(false, false, false, false),
       "structure must be provided: specify either `file` or `cell` and `positions`"},
      {conf(false, true, false, false),
       "structure must be provided: specify either `file` or `cell` and `positions`"},
      {conf(false, false, false, true), "missing `cell`: required when `positions` is set"},
      {conf(false, false, true, false), "missing `positions`: required when `cell` is set"},
      {conf(false, true, true, true), "`format` is only valid when loading from a `file`"},
      {conf(true, false, true, true), "cannot specify both `file` and `cell`"},
      {conf(true, false, true, false), "cannot specify both `file` and `cell`"},
      {conf(true, true, false, true), "cannot specify both `file` and `positions`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, error_of(c.conf));
}

TEST(structure_test, inline_structure) {
  StructureConf conf;
  conf.cell = Cell{{{2, 0, 0}, {0, 3, 0}, {0.5, 0, 4}}};
  // Inline positions are taken as Cartesian; none of them is multiplied by the cell.
  conf.positions = std::vector<Vec3>{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  conf.tolerance = 0.01;
  conf.magnetic_indices = std::vector<uint64_t>{2, 0};
  const Structure s = load_structure(conf);
  EXPECT_EQ(*conf.cell, s.lattice);  // no scale, no conversion
  ASSERT_EQ(3u, s.atoms.size());
  EXPECT_EQ("X", s.atoms[1].species);
  EXPECT_EQ((Vec3{1, 1, 1}), s.atoms[1].position);
  // Sites follow the order of magnetic_indices: index 2 gives (2,2,2) first, then index 0 gives
  // (0,0,0).
  EXPECT_EQ((std::vector<Vec3>{{2, 2, 2}, {0, 0, 0}}), s.sites);
  EXPECT_EQ((std::vector<uint64_t>{2, 0}), s.magnetic_indices);
  EXPECT_EQ(0.01, s.tolerance);

  // An empty list gives no sites, whereas an absent list makes every atom a site.
  conf.magnetic_indices = std::vector<uint64_t>{};
  EXPECT_TRUE(load_structure(conf).sites.empty());
}

TEST(structure_test, magnetic_site_selection) {
  const TempDir dir;
  // The identity lattice with Cartesian coordinates yields the same four positions as the inline
  // case, so the two sources are comparable.
  const std::string path =
      dir.write("POSCAR", kHead + "Fe O\n2 2\nC\n0 0 0\n1 0 0\n2 0 0\n3 0 0\n");
  const std::vector<Vec3> inline_positions{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  struct Case {
    std::vector<uint64_t> indices;
    const char* file_error;    // nullptr: accepted
    const char* inline_error;  // nullptr: accepted
  };
  // The duplicate messages are the same for both sources; the range messages word the atom count
  // differently.
  const Case cases[] = {
      {{2, 0}, nullptr, nullptr},
      {{0, 0},
       "magnetic_indices contains duplicate index 0",
       "magnetic_indices contains duplicate index 0"},
      {{5},
       "magnetic_indices contains index 5 which is out of range, file has only 4 atoms",
       "magnetic_indices contains index 5 which is out of range, only 4 atoms provided"},
      // The first failing entry decides: range before a later duplicate and vice versa.
      {{1, 9, 1},
       "magnetic_indices contains index 9 which is out of range, file has only 4 atoms",
       "magnetic_indices contains index 9 which is out of range, only 4 atoms provided"},
      {{3, 3, 9},
       "magnetic_indices contains duplicate index 3",
       "magnetic_indices contains duplicate index 3"},
  };
  for (const auto& c : cases) {
    StructureConf from_file = file_conf(path);
    from_file.magnetic_indices = c.indices;
    StructureConf from_inline;
    from_inline.cell = Cell{{{4, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    from_inline.positions = inline_positions;
    from_inline.magnetic_indices = c.indices;
    // The braced list of pairs holds copies of both confs, and the loop tries each source with the
    // same indices.
    for (const auto& [conf, expected] :
         {std::pair{from_file, c.file_error}, std::pair{from_inline, c.inline_error}}) {
      if (expected) {
        EXPECT_EQ(expected, error_of(conf));
      } else {
        const Structure s = load_structure(conf);
        ASSERT_EQ(c.indices.size(), s.sites.size());
        for (size_t i = 0; i < c.indices.size(); ++i) {
          // Site i must be the position of the atom named by the i-th index.
          EXPECT_EQ(s.atoms[c.indices[i]].position, s.sites[i]);
        }
      }
    }
  }
  // Index 3 is the second of the two O atoms; selecting it as a site does not change its species.
  StructureConf species = file_conf(path);
  species.magnetic_indices = std::vector<uint64_t>{3};
  EXPECT_EQ("O", load_structure(species).atoms[3].species);
}

// With check_range false, only duplicates are checked, so {7,100} passes with a count of 0.
TEST(structure_test, validate_magnetic_indices_order_and_range) {
  struct Case {
    std::vector<uint64_t> indices;
    bool check_range;
    uint64_t count;
    const char* expected;  // nullptr: accepted
  };
  const Case cases[] = {
      {{}, true, 0, nullptr},
      {{0, 1, 2}, true, 3, nullptr},
      {{7, 100}, false, 0, nullptr},
      {{0, 3},
       true,
       3,
       "magnetic_indices contains index 3 which is out of range, only 3 atoms provided"},
      {{4, 4}, false, 0, "magnetic_indices contains duplicate index 4"},
      // A repeat is reported before its own range failure.
      {{9, 9},
       true,
       3,
       "magnetic_indices contains index 9 which is out of range, only 3 atoms provided"},
      {{1, 1, 9}, true, 3, "magnetic_indices contains duplicate index 1"},
  };
  // Entries are checked in order, and the first failing entry decides the message. In {9,9}, the
  // first 9 already fails the range check.
  for (const auto& c : cases) {
    std::string got = "<accepted>";
    try {
      validate_magnetic_indices(c.indices, c.check_range, c.count);
    } catch (const RunError& e) {
      got = e.what();
    }
    // A nullptr expected means the call must return without throwing.
    EXPECT_EQ(c.expected ? c.expected : "<accepted>", got);
  }
}

TEST(structure_test, open_and_read_failures_carry_the_os_error) {
  const TempDir dir;
  const std::string missing = (dir.path() / "POSCAR").string();
  // The .vasp name passes the format check, so the directory fails at reading, not at the name.
  const std::string directory = (dir.path() / "cell.vasp").string();
  fs::create_directory(directory);
  // The lone byte 0xE9 is not valid UTF-8, so the read fails after the open succeeds.
  const std::string latin1 = dir.write("latin1.vasp", kHead + "Fe\xe9\n1\nD\n0 0 0\n");
  // Built by concatenation so that the NUL byte is kept inside the std::string.
  const std::string nul_path = std::string("POS") + '\0' + "CAR.vasp";
  struct Case {
    std::string path;
    std::string message;
    std::string cause;
  };
  // Each cause is the nested exception's text, in the "(os error N)" form for operating-system
  // errors.
  const Case cases[] = {
      {missing, "failed to open POSCAR `" + missing + "`",
       "No such file or directory (os error 2)"},
      {directory, "failed to read POSCAR `" + directory + "`", "Is a directory (os error 21)"},
      {latin1, "failed to read POSCAR `" + latin1 + "`", "stream did not contain valid UTF-8"},
      // The path goes into the message whole, NUL included.
      {nul_path, "failed to open POSCAR `" + nul_path + "`",
       "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    // The outer message and the nested cause are compared together as one pair.
    EXPECT_EQ(std::pair(c.message, c.cause),
              error_and_cause([&] { load_structure(file_conf(c.path)); }));
  }
}

}  // namespace
}  // namespace tarnuq

// The structure section reads the structure again through the structure reader.

#include <gtest/gtest.h>

#include "../test_files.hpp"
#include "output/summary.hpp"

namespace tarnuq {
namespace {

Config with_structure(StructureConf structure) {
  Config c;
  c.grid.dimensions = {2, 2, 2};
  c.grid.sublattices = 2;
  c.grid.spin_magnitudes = {1.0, 1.0};
  c.simulation.temperatures = {1.0};
  c.structure = std::move(structure);
  return c;
}

// The structure section sits between the grid section and the simulation section.
std::string structure_section(const std::string& text) {
  const std::size_t start = text.find("\n Structure:\n");
  const std::size_t end = text.find("\nSimulation Parameters:\n");
  if (start == std::string::npos || end == std::string::npos) return "";
  return text.substr(start, end - start);
}

TEST(summary_structure_test, inline_cell_and_selected_positions) {
  StructureConf s;
  s.cell = Cell{{{2.0, 0.0, 0.0}, {0.0, 2.0, 0.0}, {0.0, 0.0, 3.0}}};
  s.positions = std::vector<Vec3>{{0.0, 0.0, 0.0}, {1.0, 1.0, 1.5}, {0.5, 0.5, 0.5}};
  s.magnetic_indices = std::vector<uint64_t>{1, 0};
  const std::string text = parameter_summary(with_structure(s));
  EXPECT_EQ(
      "\n Structure:\n"
      "  Mode: direct input\n"
      "  Cell:\n"
      "    2.00000000  0.00000000  0.00000000\n"
      "    0.00000000  2.00000000  0.00000000\n"
      "    0.00000000  0.00000000  3.00000000\n"
      "  Positions:\n"
      "    1.00000000 1.00000000 1.50000000\n"
      "    0.00000000 0.00000000 0.00000000\n"
      "\n",
      structure_section(text));
}

TEST(summary_structure_test, unreadable_file_is_reported_and_the_summary_goes_on) {
  testing::TempDir dir;
  StructureConf s;
  s.file = dir.file("POSCAR");  // never created
  s.format = "POSCAR";
  const std::string text = parameter_summary(with_structure(s));
  EXPECT_EQ(
      "\n Structure:\n"
      "  Mode: from file\n"
      "    File: " +
          *s.file +
          "\n"
          "    Format: POSCAR\n"
          "  [Failed to parse: failed to open POSCAR `" +
          *s.file +
          "`]\n"
          "\n",
      structure_section(text));
  EXPECT_NE(std::string::npos, text.find("\nOutput:\n"));
}

TEST(summary_structure_test, file_with_scale) {
  testing::TempDir dir;
  const std::string path = dir.file("Fe.vasp");
  testing::write_file(path,
                      "iron\n2.0\n1 0 0\n0 1 0\n0 0 1.5\nFe\n2\nDirect\n"
                      "0 0 0\n0.5 0.5 0.5\n");
  StructureConf s;
  s.file = path;
  const std::string text = parameter_summary(with_structure(s));
  EXPECT_EQ(
      "\n Structure:\n"
      "  Mode: from file\n"
      "    File: " +
          path +
          "\n"
          "  Cell:\n"
          "    2.00000000  0.00000000  0.00000000\n"
          "    0.00000000  2.00000000  0.00000000\n"
          "    0.00000000  0.00000000  3.00000000\n"
          "  Positions:\n"
          "    0.00000000 0.00000000 0.00000000\n"
          "    1.00000000 1.00000000 1.50000000\n"
          "\n",
      structure_section(text));
}

}  // namespace
}  // namespace tarnuq

/*
 * Tests the checks of validate_config, which throws a RunError naming the first fault it finds.
 * Each case copies the valid_config baseline, applies one change and compares the message, or
 * "<valid>" when nothing was thrown, with the exact expected text. Cases that break two things at
 * once fix the order of the checks: grid, then simulation, exchange, structure, output and
 * snapshots, and NUL characters in paths last. The expansion test shows that validation also
 * writes the temperatures that a temperature_range expands to. The structure test writes a small
 * POSCAR into a temporary directory and removes that directory at its end.
 */
#include "config/validate.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "run_error.hpp"

namespace tarnuq {
namespace {

// The messages print these values as "NaN", "inf" and "-inf".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The unit cube, with volume 1, is the cell of every inline structure below unless a case replaces
// it.
const Cell kCubic{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Gives an entry of the offsets kind with one offset and strength 1. The two_kinds and no_kind
// cases show that the default Exchange has neither neighbor_order nor distance_range set, so this
// entry names exactly one kind.
Exchange offsets_entry(uint64_t from, uint64_t to) {
  Exchange e;
  e.from_sublattice = from;
  e.to_sublattice = to;
  e.offsets = std::vector<std::array<int64_t, 3>>{{1, 0, 0}};
  e.strength = 1.0;
  return e;
}

// Two sublattices, explicit temperatures, one offsets entry, energy output: passes every check.
Config valid_config() {
  // The magnitude count equals sublattices, both exchange indices are below 2, and there is one
  // observable. Fields not set here keep their defaults, and the baseline test shows that those
  // defaults pass as well.
  Config c;
  c.grid.dimensions = {2, 3, 4};
  c.grid.sublattices = 2;
  c.grid.spin_magnitudes = {1.0, 2.5};
  c.grid.periodic_boundary = {true, true, true};
  c.simulation.measurement_steps = 10;
  c.simulation.num_threads = 1;
  c.simulation.temperatures = {1.0, 2.0};
  c.output.energy = true;
  c.exchange.push_back(offsets_entry(0, 1));
  return c;
}

// Takes the Config by value because validate_config can rewrite it, for example by filling
// temperatures from temperature_range. Returns what() of the thrown RunError, or "<valid>" when
// the call returns.
std::string validation_error(Config c) {
  try {
    validate_config(c);
  } catch (const RunError& e) {
    return e.what();
  }
  return "<valid>";
}

// A name labels a failed expectation, change edits the baseline copy, and expected is the exact
// message or "<valid>".
struct Case {
  const char* name;
  std::function<void(Config&)> change;
  std::string expected;
};

// Every case starts from a fresh baseline, so no change carries over into the next case. EXPECT
// lets the remaining cases run after one fails.
void check_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Config config = valid_config();
    c.change(config);
    EXPECT_EQ(c.expected, validation_error(config)) << c.name;
  }
}

TEST(validate_test, valid_baseline_passes) {
  EXPECT_EQ("<valid>", validation_error(valid_config()));
}

// Values in the messages are printed in a short form: -0.0 as "-0", and -1e-8 in fixed notation as
// "-0.00000001". -0.0 counts as not greater than zero, while the smallest subnormal, 5e-324,
// passes.
TEST(validate_test, grid_and_simulation) {
  check_cases({
      {"dim_z", [](Config& c) { c.grid.dimensions[2] = 0; },
       "dimensions[2] must be greater than zero"},
      {"dims_first_wins",
       [](Config& c) {
         // Two dimensions are zero, and the message names index 1, so only the first bad dimension
         // is reported.
         c.grid.dimensions = {1, 0, 0};
       },
       "dimensions[1] must be greater than zero"},
      {"sublattices", [](Config& c) { c.grid.sublattices = 0; },
       "sublattices must be greater than zero"},
      {"magnitude_count", [](Config& c) { c.grid.spin_magnitudes = {1.0}; },
       "spin_magnitude length (1) does not match sublattices (2)"},
      {"magnitude_zero", [](Config& c) { c.grid.spin_magnitudes[1] = -0.0; },
       "spin_magnitudes[1] (-0) must be finite and greater than zero"},
      {"magnitude_nan", [](Config& c) { c.grid.spin_magnitudes[0] = kNaN; },
       "spin_magnitudes[0] (NaN) must be finite and greater than zero"},
      {"magnitude_inf", [](Config& c) { c.grid.spin_magnitudes[0] = kInf; },
       "spin_magnitudes[0] (inf) must be finite and greater than zero"},
      {"magnitude_subnormal_ok", [](Config& c) { c.grid.spin_magnitudes[0] = 5e-324; }, "<valid>"},
      {"steps_overflow",
       [](Config& c) {
         // max plus 1 does not fit in uint64_t, so the sum of the two step counts is refused.
         c.simulation.equilibration_steps = std::numeric_limits<uint64_t>::max();
         c.simulation.measurement_steps = 1;
       },
       "equilibration_steps plus measurement_steps is too large"},
      {"steps_at_limit",
       [](Config& c) {
         // max minus 1 plus 1 equals max exactly, and this still passes, so the largest sum is
         // accepted.
         c.simulation.equilibration_steps = std::numeric_limits<uint64_t>::max() - 1;
         c.simulation.measurement_steps = 1;
       },
       "<valid>"},
      {"measurement_zero", [](Config& c) { c.simulation.measurement_steps = 0; },
       "measurement_steps must be greater than zero"},
      {"threads_zero", [](Config& c) { c.simulation.num_threads = 0; },
       "num_threads must be greater than zero"},
      {"kb_zero", [](Config& c) { c.simulation.boltzmann_constant = 0.0; },
       "boltzmann_constant (0) must be finite and greater than zero"},
      {"kb_small", [](Config& c) { c.simulation.boltzmann_constant = -1e-8; },
       "boltzmann_constant (-0.00000001) must be finite and greater than zero"},
      {"both_lists",
       [](Config& c) {
         // The baseline already lists temperatures, so adding a range here gives both forms.
         c.simulation.temperature_range = {{1, 2, 1}};
       },
       "Only one of 'temperatures' or 'temperature_range' can be specified, not both"},
      {"negative_temperature",
       [](Config& c) {
         // The NaN at index 1 is never reached: the first bad temperature ends the check.
         c.simulation.temperatures = {-1.0, kNaN};
       },
       "temperatures[0] (-1) must be finite and non-negative"},
      {"nan_temperature", [](Config& c) { c.simulation.temperatures = {kNaN}; },
       "temperatures[0] (NaN) must be finite and non-negative"},
      {"inf_temperature",
       [](Config& c) {
         // Zero passes the non-negative test, so the fault is reported at index 1.
         c.simulation.temperatures = {0.0, kInf};
       },
       "temperatures[1] (inf) must be finite and non-negative"},
      {"zero_and_negative_zero_ok",
       [](Config& c) {
         // -0.0 compares equal to zero and so passes as non-negative.
         c.simulation.temperatures = {0.0, -0.0};
       },
       "<valid>"},
      {"pt_one_temperature",
       [](Config& c) {
         // A positive pt_interval with a single temperature is refused.
         c.simulation.temperatures = {1.0};
         c.simulation.pt_interval = 3;
       },
       "parallel tempering requires at least two temperatures when pt_interval is greater than "
       "zero"},
      {"no_temperatures", [](Config& c) { c.simulation.temperatures.clear(); },
       "Either 'temperatures' or 'temperature_range' must be specified"},
  });
}

// The cases show the order of the range checks: finiteness of start, end and step first, then the
// sign of start, then a positive step, then start not above end.
TEST(validate_test, temperature_ranges) {
  // Clears the explicit temperatures so that only the ranges are given, and captures r and pt by
  // value for each case.
  const auto ranges = [](std::vector<TemperatureRange> r, uint64_t pt = 0) {
    return [r, pt](Config& c) {
      c.simulation.temperatures.clear();
      c.simulation.temperature_range = r;
      c.simulation.pt_interval = pt;
    };
  };
  // In stuck_step the start is 4·2^53, where neighbouring doubles lie 8 apart, so adding a step of
  // 1 leaves the value unchanged and only the cap of a million ends the loop. In too_many, 500001
  // plus 500000 values exceed that cap, so the cap counts across all ranges together. Two
  // single-point ranges give two temperatures, which is enough for parallel tempering.
  check_cases({
      {"start_nan", ranges({{kNaN, kNaN, kNaN}}), "temperature_range start (NaN) must be finite"},
      {"end_inf", ranges({{1, kInf, -1}}), "temperature_range end (inf) must be finite"},
      {"step_inf", ranges({{1, 2, -kInf}}), "temperature_range step (-inf) must be finite"},
      {"start_negative", ranges({{-1, -2, 0}}),
       "temperature_range start (-1) must be non-negative"},
      {"step_zero", ranges({{0, 1, 0}}), "temperature_range step (0) must be positive"},
      {"step_negative_zero", ranges({{0, 1, -0.0}}),
       "temperature_range step (-0) must be positive"},
      {"start_above_end", ranges({{5, 1, 1}}),
       "temperature_range start (5) must be less than or equal to end (1)"},
      // The second range is checked only after the first was expanded.
      {"second_range_bad", ranges({{1, 2, 1}, {3, 2, 1}}),
       "temperature_range start (3) must be less than or equal to end (2)"},
      {"pt_single", ranges({{10, 10, 5}}, 10),
       "parallel tempering requires at least two temperatures when pt_interval is greater than "
       "zero"},
      {"pt_two_singles", ranges({{10, 10, 5}, {20, 20, 5}}, 10), "<valid>"},
      {"stuck_step", ranges({{9007199254740992.0 * 4, 9007199254740992.0 * 8, 1}}),
       "temperature_range expands to more than 1000000 temperatures"},
      {"too_many", ranges({{0, 500000, 1}, {0, 499999, 1}}),
       "temperature_range expands to more than 1000000 temperatures"},
  });
}

// Validation replaces temperatures with the expansions of the ranges, in the order the ranges are
// listed, and leaves temperature_range in place. Each expansion adds step again and again, so
// rounding errors build up along a range.
TEST(validate_test, expansion_by_repeated_addition) {
  struct Expansion {
    std::vector<TemperatureRange> ranges;
    std::vector<double> expected;
  };
  std::vector<double> tenths;
  // The expected tenths are built by the same repeated addition of 0.1, so they carry the same
  // rounding.
  for (double t = 0.0; tenths.size() < 11; t += 0.1) tenths.push_back(t);
  // The last case shows that overlapping ranges are neither merged nor sorted: 5 and 10 each
  // appear twice.
  const Expansion cases[] = {
      {{{0, 1, 0.1}}, tenths},
      {{{1, 2, 0.25}}, {1, 1.25, 1.5, 1.75, 2}},
      {{{10, 10, 5}}, {10}},
      {{{0, 10, 5}, {5, 15, 5}}, {0, 5, 10, 5, 10, 15}},
  };
  for (const auto& c : cases) {
    Config config = valid_config();
    config.simulation.temperatures.clear();
    config.simulation.temperature_range = c.ranges;
    validate_config(config);
    EXPECT_EQ(c.expected, config.simulation.temperatures);
    EXPECT_EQ(c.ranges.size(), config.simulation.temperature_range.size());
  }
  std::vector<double> t;
  // Expands one range directly into t, without the rest of validation.
  expand_temperature_range({0, 1, 0.1}, t);
  ASSERT_EQ(11u, t.size());
  // Adding 0.1 eight times gives 0.7999999999999999, not 0.8. The eleventh value,
  // 0.9999999999999999, lies below the end of 1 and is still kept.
  EXPECT_EQ(0.7999999999999999, t[8]);
  EXPECT_EQ(0.9999999999999999, t[10]);
  // The 1e-8 slack is absolute: a tiny range runs on past its end.
  t.clear();
  // A range from 0 to 1e-9 in steps of 1e-10 would hold 11 values. Because the slack of 1e-8 is
  // absolute, values are kept until about 1.1e-8, which gives 111 values.
  expand_temperature_range({0, 1e-9, 1e-10}, t);
  EXPECT_EQ(111u, t.size());
  EXPECT_GT(t.back(), 1e-8);
  // Exactly one million in all is still accepted.
  t.clear();
  // 0 through 999999 is exactly 1000000 values, so the cap includes its limit. too_many above has
  // 1000001 values.
  expand_temperature_range({0, 999999, 1}, t);
  EXPECT_EQ(1000000u, t.size());
}

// Within one entry the checks run in this order: strength, then the count of kinds, then the rules
// of the chosen kind, then the sublattice indices.
TEST(validate_test, exchange_entries) {
  // Adds filler entries of offsets_entry(0, 0) until the list has position index, then applies f
  // to the entry there. With index 1, this puts a second entry after the baseline one.
  const auto entry = [](std::function<void(Exchange&)> f, size_t index = 0) {
    return [f, index](Config& c) {
      while (c.exchange.size() <= index) c.exchange.push_back(offsets_entry(0, 0));
      f(c.exchange[index]);
    };
  };
  // Turns the entry into a neighbor_order entry by dropping its offsets, so that only one kind
  // stays set.
  const auto order = [](Exchange& e) {
    e.offsets.reset();
    e.neighbor_order = 1;
  };
  // Turns the entry into a distance_range entry in the same way.
  const auto range = [](double min, double max) {
    return [min, max](Exchange& e) {
      e.offsets.reset();
      e.distance_range = std::array<double, 2>{min, max};
    };
  };
  // The distance_range cases show that min is checked for finiteness before max, the sign of min
  // before the order of the two, and that a single point such as [1, 1] is accepted.
  check_cases({
      {"strength_nan_first", entry([](Exchange& e) {
         // The entry has both a NaN strength and a second kind, and the strength fault is the one
         // reported.
         e.strength = kNaN;
         e.neighbor_order = 2;
       }),
       "exchange strength (NaN) must be finite"},
      {"two_kinds", entry([](Exchange& e) { e.neighbor_order = 2; }),
       "exactly one of `offsets`, `neighbor_order`, or `distance_range` must be specified"},
      {"no_kind", entry([](Exchange& e) { e.offsets.reset(); }),
       "exactly one of `offsets`, `neighbor_order`, or `distance_range` must be specified"},
      {"empty_offsets", entry([](Exchange& e) { e.offsets->clear(); }),
       "offsets must contain at least one offset"},
      {"offsets_without_to", entry([](Exchange& e) { e.to_sublattice.reset(); }),
       "when using `offsets`, both `from_sublattice` and `to_sublattice` must be specified"},
      {"order_zero", entry([&](Exchange& e) {
         order(e);
         e.neighbor_order = 0;
       }),
       "neighbor_order must be greater than zero"},
      {"order_to_only", entry([&](Exchange& e) {
         order(e);
         // Without offsets, giving to_sublattice with no from_sublattice is refused. from alone
         // passes, and so does neither.
         e.from_sublattice.reset();
       }),
       "`from_sublattice` must be specified when using `neighbor_order` with `to_sublattice`"},
      {"order_from_only", entry([&](Exchange& e) {
         order(e);
         e.to_sublattice.reset();
       }),
       "<valid>"},
      {"order_neither", entry([&](Exchange& e) {
         order(e);
         e.to_sublattice.reset();
         e.from_sublattice.reset();
       }),
       "<valid>"},
      {"range_min_nan", entry(range(kNaN, kInf)), "distance_range minimum (NaN) must be finite"},
      {"range_max_inf", entry(range(1, kInf)), "distance_range maximum (inf) must be finite"},
      {"range_min_negative", entry(range(-0.5, -1)),
       "distance_range minimum (-0.5) must be non-negative"},
      {"range_reversed", entry(range(2, 1.5)),
       "distance_range maximum (1.5) must be greater than or equal to minimum (2)"},
      {"range_point_ok", entry(range(1, 1)), "<valid>"},
      {"range_to_only", entry([&](Exchange& e) {
         // distance_range follows the same rule on from_sublattice and to_sublattice as
         // neighbor_order.
         range(0, 1)(e);
         e.from_sublattice.reset();
       }),
       "`from_sublattice` must be specified when using `distance_range` with `to_sublattice`"},
      {"from_out_of_range", entry([](Exchange& e) { e.from_sublattice = 2; }),
       "from_sublattice index (2) is out of range, must be less than sublattices count (2)"},
      {"to_out_of_range", entry([](Exchange& e) { e.to_sublattice = 7; }),
       "to_sublattice index (7) is out of range, must be less than sublattices count (2)"},
      // Entries go one after the other through all their checks.
      {"second_entry", entry([](Exchange& e) { e.strength = kInf; }, 1),
       "exchange strength (inf) must be finite"},
      // Grid faults come before simulation faults, simulation before exchange.
      {"grid_before_simulation",
       [](Config& c) {
         // num_threads 0 is a simulation fault, yet the grid fault below is the one reported.
         c.simulation.num_threads = 0;
         c.grid.spin_magnitudes = {};
       },
       "spin_magnitude length (0) does not match sublattices (2)"},
      {"simulation_before_exchange",
       [](Config& c) {
         // The NaN strength of the exchange entry loses to the temperature fault.
         c.exchange[0].strength = kNaN;
         c.simulation.temperatures = {-2};
       },
       "temperatures[0] (-2) must be finite and non-negative"},
  });
}

// Blank means whitespace only, and this includes the ideographic space U+3000.
TEST(validate_test, output_and_snapshots) {
  check_cases({
      {"no_observable", [](Config& c) { c.output.energy = false; },
       "No output fields specified: Please enable at least one observable."},
      {"blank_savefile", [](Config& c) { c.output.savefile = "   "; },
       "savefile must not be empty"},
      {"unicode_blank_savefile", [](Config& c) { c.output.savefile = "\u3000\t"; },
       "savefile must not be empty"},
      {"stats_zero", [](Config& c) { c.output.stats_interval = 0; },
       "stats_interval must be greater than zero"},
      {"group_without_groups",
       [](Config& c) {
         // Enabling a group observable with no groups given is refused. Energy is switched off
         // here, so that the group observable is the only one.
         c.output.energy = false;
         c.output.group_susceptibility_abs = true;
       },
       "group output requires at least one group"},
      {"empty_group_switch_off",
       [](Config& c) {
         // Once groups are listed, every group must hold at least one index.
         c.output.group = {{0}, {}};
       },
       "group[1] must not be empty"},
      {"group_index",
       [](Config& c) {
         // The repeated 1 in group 0 is not refused. Group 1 fails on index 2 before the empty
         // group 2 is reached.
         c.output.group = {{0, 1, 1}, {1, 2}, {}};
       },
       "group[1] sublattice index (2) is out of range, must be less than sublattices count (2)"},
      {"level_nine_ok", [](Config& c) { c.snapshots = Snapshots{.compression_level = 9}; },
       "<valid>"},
      {"level_ten",
       [](Config& c) {
         // Level 9 passes and level 10 fails, so the accepted range is 0 to 9 inclusive.
         c.snapshots = Snapshots{};
         c.snapshots->compression_level = 10;
       },
       "Snapshot compression_level must be between 0 and 9, got 10"},
      {"output_before_snapshots",
       [](Config& c) {
         c.snapshots = Snapshots{};
         c.snapshots->compression_level = 10;
         // The stats_interval fault is reported ahead of the snapshot fault.
         c.output.stats_interval = 0;
       },
       "stats_interval must be greater than zero"},
  });
}

// A NUL would cut the path short in the operating system's calls; it is refused after every
// other check, savefile first.
TEST(validate_test, nul_in_output_paths) {
  using namespace std::string_literals;
  // The message shows the path in double quotes, writes the NUL as \0 and escapes an inner quote
  // as \".
  check_cases({
      {"savefile", [](Config& c) { c.output.savefile = "res\0ult.txt"s; },
       R"(savefile ("res\0ult.txt") must not contain a NUL character)"},
      {"savefile_only_nul", [](Config& c) { c.output.savefile = "\0"s; },
       R"(savefile ("\0") must not contain a NUL character)"},
      {"savefile_trailing_nul", [](Config& c) { c.output.savefile = "a\"b\0"s; },
       R"(savefile ("a\"b\0") must not contain a NUL character)"},
      {"save_directory",
       [](Config& c) {
         c.snapshots = Snapshots{};
         c.snapshots->save_directory = "sn\0aps"s;
       },
       R"(save_directory ("sn\0aps") must not contain a NUL character)"},
      {"savefile_before_save_directory",
       [](Config& c) {
         c.snapshots = Snapshots{};
         // Both paths hold a NUL, and savefile is the one reported.
         c.snapshots->save_directory = "\0"s;
         c.output.savefile = "\0x"s;
       },
       R"(savefile ("\0x") must not contain a NUL character)"},
      {"other_checks_first",
       [](Config& c) {
         // The compression level fault wins even though both paths hold a NUL. The last case shows
         // that an empty save_directory is not refused.
         c.snapshots = Snapshots{};
         c.snapshots->compression_level = 10;
         c.snapshots->save_directory = "\0"s;
         c.output.savefile = "\0"s;
       },
       "Snapshot compression_level must be between 0 and 9, got 10"},
      {"empty_save_directory", [](Config& c) { c.snapshots = Snapshots{.save_directory = ""}; },
       "<valid>"},
  });
}

TEST(validate_test, structure_table) {
  // mkdtemp replaces XXXXXX in place and returns null on failure. In that case the ASSERT ends the
  // test before any file is written.
  char dir_template[] = "/tmp/tarnuq_validate_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  const std::string dir = dir_template;
  const std::string poscar = dir + "/POSCAR";
  // The file lists three atoms, one more than the baseline's two sublattices, which is what
  // file_atom_count relies on. The temporary stream is closed at the end of the statement, so the
  // file is complete before the cases read it.
  std::ofstream(poscar) << "c\n1\n1 0 0\n0 1 0\n0 0 1\nFe O\n2 1\nD\n0 0 0\n0.5 0.5 0.5\n0 0 0.5\n";

  // Builds a structure of the cube cell with the given positions and no file.
  const auto inline_structure = [](std::vector<Vec3> positions) {
    return [positions](Config& c) {
      c.structure = StructureConf{};
      c.structure->cell = kCubic;
      c.structure->positions = positions;
    };
  };
  // Starts from an empty StructureConf and sets only what f sets.
  const auto with = [](std::function<void(StructureConf&)> f) {
    return [f](Config& c) {
      c.structure = StructureConf{};
      f(*c.structure);
    };
  };
  // Two positions, matching the baseline's two sublattices.
  const std::vector<Vec3> two{{0, 0, 0}, {0.5, 0.5, 0.5}};
  check_cases({
      {"inline_ok", inline_structure(two), "<valid>"},
      {"blank_file", with([](StructureConf& s) { s.file = " \n"; }),
       "structure file path must not be empty"},
      {"blank_format", with([](StructureConf& s) {
         // The relative path "POSCAR" need not exist: the empty format is refused first.
         s.file = "POSCAR";
         s.format = "";
       }),
       "format must not be empty"},
      {"spaced_format", with([&](StructureConf& s) {
         s.file = poscar;
         // The leading space is not trimmed, so the format is unsupported and the message quotes
         // it as given.
         s.format = " vasp";
       }),
       "unsupported structure format ` vasp`; only POSCAR/CONTCAR/VASP are supported"},
      {"capital_format", with([&](StructureConf& s) {
         s.file = poscar;
         // The capitalised "VASP" is accepted as a format.
         s.format = "VASP";
         s.magnetic_indices = std::vector<uint64_t>{0, 1};
       }),
       "<valid>"},
      {"format_without_file", with([](StructureConf& s) { s.format = "poscar"; }),
       "`format` is only valid when loading from a `file`"},
      {"tolerance_negative", with([](StructureConf& s) { s.tolerance = -1e-3; }),
       "tolerance (-0.001) must be finite and non-negative"},
      {"tolerance_nan", with([](StructureConf& s) { s.tolerance = kNaN; }),
       "tolerance (NaN) must be finite and non-negative"},
      {"cell_entry",
       [&](Config& c) {
         // The inf at [2][1] is reported, and the NaN after it at [2][2] is not.
         inline_structure(two)(c);
         (*c.structure->cell)[2][1] = kInf;
         (*c.structure->cell)[2][2] = kNaN;
       },
       "cell[2][1] (inf) must be finite"},
      {"cell_flat",
       [&](Config& c) {
         // Copying row 1 into row 2 makes the cell vectors flat.
         inline_structure(two)(c);
         (*c.structure->cell)[2] = (*c.structure->cell)[1];
       },
       "cell vectors must define a non-zero volume"},
      {"cell_tiny",
       [&](Config& c) {
         inline_structure(two)(c);
         // The determinant here is 1e-18, and it is refused just like an exact zero.
         c.structure->cell = Cell{{{1e-6, 0, 0}, {0, 1e-6, 0}, {0, 0, 1e-6}}};
       },
       "cell vectors must define a non-zero volume"},
      {"cell_overflowing_determinant_passes",
       [&](Config& c) {
         inline_structure(two)(c);
         // Rows 0 and 1 are equal, yet with entries of 1e300 the products leave the range of
         // double, and the volume check does not refuse this cell.
         c.structure->cell = Cell{{{1e300, 1e300, 0}, {1e300, 1e300, 0}, {0, 0, 1e300}}};
       },
       "<valid>"},
      {"positions_empty", inline_structure({}), "positions must contain at least one position"},
      {"position_nan", inline_structure({{0, 0, 0}, {1, kNaN, kInf}}),
       "positions[1][1] (NaN) must be finite"},
      {"positions_count", inline_structure({{0, 0, 0}, {0.5, 0, 0}, {0, 0.5, 0}}),
       "number of provided positions (3) does not match the number of sublattices (2)"},
      {"indices_duplicate",
       [&](Config& c) {
         inline_structure(two)(c);
         // The message names the repeated index.
         c.structure->magnetic_indices = std::vector<uint64_t>{1, 1};
       },
       "magnetic_indices contains duplicate index 1"},
      {"indices_range",
       [&](Config& c) {
         inline_structure(two)(c);
         // With two inline positions, index 2 is out of range.
         c.structure->magnetic_indices = std::vector<uint64_t>{1, 2};
       },
       "magnetic_indices contains index 2 which is out of range, only 2 atoms provided"},
      {"indices_count",
       [&](Config& c) {
         inline_structure({{0, 0, 0}, {0.5, 0, 0}, {0, 0.5, 0}})(c);
         // The three positions make index 2 valid, so it is the count of one index, against two
         // sublattices, that is refused.
         c.structure->magnetic_indices = std::vector<uint64_t>{2};
       },
       "number of magnetic_indices (1) does not match the number of sublattices (2)"},
      // With indices given the file is not read: a missing file passes validation.
      {"indices_missing_file", with([&](StructureConf& s) {
         // Neither the missing file nor index 9 is checked here, since with magnetic_indices given
         // the file is not read.
         s.file = dir + "/missing/POSCAR";
         s.magnetic_indices = std::vector<uint64_t>{0, 9};
       }),
       "<valid>"},
      {"missing_file", with([&](StructureConf& s) { s.file = dir + "/missing/POSCAR"; }),
       "failed to open POSCAR `" + dir + "/missing/POSCAR`"},
      {"file_atom_count", with([&](StructureConf& s) { s.file = poscar; }),
       "number of atoms (3) does not match sublattices (2); use `magnetic_indices` to select a "
       "subset if there are non-magnetic atoms"},
      {"nothing_given", with([](StructureConf&) {}),
       "structure must be provided: specify either `file` or `cell` and `positions`"},
      {"structure_before_output",
       [&](Config& c) {
         // The empty positions are reported, and the missing observable is not.
         inline_structure({})(c);
         c.output.energy = false;
       },
       "positions must contain at least one position"},
      {"exchange_before_structure",
       [&](Config& c) {
         inline_structure({})(c);
         // The exchange fault is reported before the structure fault.
         c.exchange[0].offsets->clear();
       },
       "offsets must contain at least one offset"},
  });
  // Removes the temporary directory together with its POSCAR.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnuq

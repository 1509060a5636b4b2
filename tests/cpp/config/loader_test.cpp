/*
 * Tests load_config, which turns a TOML text into a Config or throws RunError whose what() is a
 * report of five or six lines. The lines are a position ("TOML parse error at line L, column C"),
 * a gutter, the quoted source line, a caret marker, the message and, when a key path is known, an
 * "in `path`" line. The helpers build a valid document from default grid, simulation, output and
 * exchange tables, with chosen keys replaced, dropped or added, and split a failing load's report
 * into lines. The tests cover field reading, defaults, ignored keys, value and type errors, array
 * and enum forms, the report layout, malformed and non-ASCII texts, and the nesting guard.
 */
#include "config/loader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "run_error.hpp"

namespace tarnuq {
namespace {

using KeyValue = std::pair<std::string_view, std::string_view>;
using KeyValues = std::initializer_list<KeyValue>;

// Values are TOML source text, not parsed values, so strings keep their quotes. The four keys give
// a grid that loads together with the simulation defaults below.
constexpr KeyValue kGridKeys[] = {{"dimensions", "[4, 4, 4]"},
                                  {"sublattices", "1"},
                                  {"spin_magnitudes", "[1.0]"},
                                  {"periodic_boundary", "[true, true, false]"}};

// The default simulation keys, in the text order doc() writes them. Tests that pin a report
// position depend on this order, since each key sits on a fixed line of the document.
constexpr KeyValue kSimulationKeys[] = {
    {"initial_state", "\"random\""}, {"model", "\"ising\""},       {"equilibration_steps", "10"},
    {"measurement_steps", "20"},     {"temperatures", "[1.5, 2]"}, {"num_threads", "2"},
    {"algorithm", "\"metropolis\""}};

// The smallest output and exchange part. Every output key has a default, so an empty [output] is
// enough, and an exchange entry needs only strength.
constexpr std::string_view kTail = "[output]\n[[exchange]]\nstrength = 1.0\n";

// A table with the `base` keys in their order, each replaced by its entry in `set` (an empty
// value drops the key), then the keys of `set` that `base` lacks.
std::string table(std::string_view header, std::span<const KeyValue> base, KeyValues set) {
  const auto line = [](std::string_view k, std::string_view v) {
    return std::string(k) + " = " + std::string(v) + "\n";
  };
  std::string out = "[" + std::string(header) + "]\n";
  for (const auto& [key, value] : base) {
    std::string_view v = value;
    // No break: when `set` names a key twice, its later entry wins.
    for (const auto& [k, given] : set) {
      if (k == key) v = given;
    }
    // Only an empty value drops a key. A TOML empty string is written as two quote characters,
    // which is not empty here and is kept.
    if (!v.empty()) out += line(key, v);
  }
  for (const auto& [k, v] : set) {
    bool known = false;
    // A key of `set` counts as known only when it equals a key of `base` exactly, so "Model" is
    // appended beside model rather than replacing it.
    for (const auto& kv : base) known |= kv.first == k;
    if (!known) out += line(k, v);
  }
  return out;
}

// A valid document (output, one exchange, grid, simulation) with keys of `simulation` and
// `grid` changed, and `rest` in place of the output and exchange tables. `rest` comes first so
// that its root-level keys stay at the root.
std::string doc(KeyValues simulation = {}, KeyValues grid = {}, std::string_view rest = kTail) {
  return std::string(rest) + table("grid", kGridKeys, grid) +
         table("simulation", kSimulationKeys, simulation);
}

// A valid document with `extra` (root-level keys or tables) in front.
std::string doc_plus(std::string_view extra) { return std::string(extra) + doc(); }

// The report of a failing load, split into lines; fails the test when loading succeeds.
std::vector<std::string> report_lines(const std::string& text) {
  // Only RunError is caught; any other exception ends the test as an error. On success the empty
  // result makes the callers' size assertions stop the case after the ADD_FAILURE.
  try {
    load_config(text);
  } catch (const RunError& e) {
    std::vector<std::string> lines;
    std::string_view rest = e.what();
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      lines.emplace_back(rest.substr(0, nl));
      // A final newline leaves rest empty, so no empty last line is added: "a\nb\n" gives {"a",
      // "b"}.
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return lines;
  }
  ADD_FAILURE() << "loaded without error:\n" << text;
  return {};
}

// `s` written `n` times.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  // Reserving s.size() * n once avoids regrowth for the multi-million-character texts some cases
  // build.
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Checks the position line ("line L, column C") and the message line of the report of `text`.
void expect_report(const std::string& text, const std::string& position,
                   const std::string& message) {
  // lines[1] to lines[3] are the gutter, the quoted source line and the caret line; lines[4] is
  // the message.
  const auto lines = report_lines(text);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ("TOML parse error at " + position, lines[0]);
  EXPECT_EQ(message, lines[4]);
}

// The whole report, for exact comparisons that include its layout and final newline. An empty
// string follows a recorded failure.
std::string report(const std::string& text) {
  try {
    load_config(text);
  } catch (const RunError& e) {
    return e.what();
  }
  ADD_FAILURE() << "loaded without error:\n" << text;
  return "";
}

// The report's refusal of a construct nested too deep.
const std::string kNesting =
    "Error while parsing key: exceeded maximum nesting depth of 512 (nested tables, arrays and "
    "dotted keys)";

// A text and the two lines of its report that matter.
struct ReportCase {
  const char* name;
  std::string text;
  std::string position;  // the end of the report's first line
  std::string message;   // its message line
};

// Each case gives its report, the same with a byte-order mark before the text.
void expect_reports_with_and_without_mark(const std::vector<ReportCase>& cases) {
  // The reports with and without the mark are compared whole, so the mark may move neither the
  // position nor the quoted source line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_report(c.text, c.position, c.message);
    EXPECT_EQ(report(c.text), report("\xEF\xBB\xBF" + c.text));
  }
}

// One case for expect_errors: a text that must fail, with the message and key path its report must
// show.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;  // the report's message line
  std::string path;     // the key path of its "in `...`" line; "" when there is none
};

// Checks the message line and the key-path line of each case's report.
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = report_lines(c.text);
    ASSERT_GE(lines.size(), 5u) << c.text;
    EXPECT_EQ(c.message, lines[4]);
    if (c.path.empty()) {
      // Without a path the report ends at the message, five lines. The last line is streamed on
      // failure so that an unexpected path line shows up.
      EXPECT_EQ(5u, lines.size()) << lines.back();
    } else {
      // With a path there is exactly one more line.
      ASSERT_EQ(6u, lines.size());
      EXPECT_EQ("in `" + c.path + "`", lines[5]);
    }
  }
}

// One load sets nearly every field. Rest carries structure, output, snapshots, two exchange
// entries and anisotropy ahead of the grid and simulation tables, and keys left out, such as
// heat_capacity or equilibration_interval, must still come back as their defaults.
TEST(loader_test, reads_every_field_of_a_full_document) {
  const Config c = load_config(doc({{"pt_interval", "5"},
                                    {"boltzmann_constant", "1"},
                                    {"algorithm", "\"wolff\""},
                                    {"model", "\"heisenberg\""},
                                    {"initial_state", "\"z\""},
                                    {"temperature_range", "[[0, 10, 2.5]]"}},
                                   {}, R"(
[structure]
file = "POSCAR"
format = "poscar"
cell = [[1, 0, 0], [0, 2.5, 0], [0, 0, 3, 99]]
positions = [[0, 0, 0], [0.5, 0.5, 0.5]]
tolerance = 0.01
magnetic_indices = [1, 0]

[output]
savefile = "out.tsv"
energy = true
susceptibility_abs = true
group = [[0], [0, 1]]
stats_interval = 3
progress_bar = false
progress_log_interval = 7

[snapshots]
measurement_interval = 4
compression_level = 6
save_directory = "snaps"

[[exchange]]
from_sublattice = 0
to_sublattice = 1
offsets = [[1, 0, -1], [0, 0, 0]]
strength = -2

[[exchange]]
neighbor_order = 2
distance_range = [1.0, 2.0, 3.0]
strength = 0.5

[anisotropy]
axis = [[0, 0, 1]]
strength = [0.25]
)"));
  EXPECT_EQ((std::array<uint64_t, 3>{4, 4, 4}), c.grid.dimensions);
  EXPECT_EQ(1u, c.grid.sublattices);
  EXPECT_EQ(std::vector<double>{1.0}, c.grid.spin_magnitudes);
  EXPECT_EQ((std::array<bool, 3>{true, true, false}), c.grid.periodic_boundary);

  const Simulation& s = c.simulation;
  EXPECT_EQ(InitialState::Z, s.initial_state);
  EXPECT_EQ(Model::Heisenberg, s.model);
  EXPECT_EQ(10u, s.equilibration_steps);
  EXPECT_EQ(20u, s.measurement_steps);
  // The integer 2 of kSimulationKeys is read as the double 2.0.
  EXPECT_EQ((std::vector<double>{1.5, 2.0}), s.temperatures);
  ASSERT_EQ(1u, s.temperature_range.size());
  EXPECT_EQ(2.5, s.temperature_range[0].step);
  EXPECT_EQ(2u, s.num_threads);
  EXPECT_EQ(5u, s.pt_interval);
  EXPECT_EQ(Algorithm::Wolff, s.algorithm);
  EXPECT_EQ(1.0, s.boltzmann_constant);

  ASSERT_TRUE(c.structure.has_value());
  EXPECT_EQ("POSCAR", c.structure->file);
  EXPECT_EQ("poscar", c.structure->format);
  ASSERT_TRUE(c.structure->cell.has_value());
  EXPECT_EQ((Vec3{0, 2.5, 0}), (*c.structure->cell)[1]);
  EXPECT_EQ((Vec3{0, 0, 3}), (*c.structure->cell)[2]);  // the fourth element is dropped
  ASSERT_TRUE(c.structure->positions.has_value());
  EXPECT_EQ((Vec3{0.5, 0.5, 0.5}), c.structure->positions->at(1));
  EXPECT_EQ(0.01, c.structure->tolerance);
  EXPECT_EQ((std::vector<uint64_t>{1, 0}), c.structure->magnetic_indices);

  EXPECT_EQ("out.tsv", c.output.savefile);
  EXPECT_TRUE(c.output.energy);
  EXPECT_FALSE(c.output.heat_capacity);
  EXPECT_TRUE(c.output.susceptibility_abs);
  EXPECT_EQ((std::vector<std::vector<uint64_t>>{{0}, {0, 1}}), c.output.group);
  EXPECT_EQ(3u, c.output.stats_interval);
  EXPECT_FALSE(c.output.progress_bar);
  EXPECT_EQ(7u, c.output.progress_log_interval);

  ASSERT_TRUE(c.snapshots.has_value());
  // equilibration_interval is not in the text and takes 0.
  EXPECT_EQ(0u, c.snapshots->equilibration_interval);
  EXPECT_EQ(4u, c.snapshots->measurement_interval);
  EXPECT_EQ(6u, c.snapshots->compression_level);
  EXPECT_EQ("snaps", c.snapshots->save_directory);

  ASSERT_EQ(2u, c.exchange.size());
  EXPECT_EQ(0u, c.exchange[0].from_sublattice);
  EXPECT_EQ(1u, c.exchange[0].to_sublattice);
  EXPECT_EQ((std::vector<std::array<int64_t, 3>>{{1, 0, -1}, {0, 0, 0}}), c.exchange[0].offsets);
  EXPECT_FALSE(c.exchange[0].neighbor_order.has_value());
  EXPECT_EQ(-2.0, c.exchange[0].strength);
  // The second entry uses neighbor_order and distance_range instead of sublattices and offsets;
  // each of these fields is optional.
  EXPECT_FALSE(c.exchange[1].from_sublattice.has_value());
  EXPECT_EQ(2u, c.exchange[1].neighbor_order);
  // distance_range was given three numbers. Only the first two are kept, as with the four-element
  // cell row.
  EXPECT_EQ((std::array<double, 2>{1.0, 2.0}), c.exchange[1].distance_range);
  EXPECT_EQ(0.5, c.exchange[1].strength);

  ASSERT_TRUE(c.anisotropy.has_value());
  EXPECT_EQ((std::vector<Vec3>{{0, 0, 1}}), c.anisotropy->axis);
  EXPECT_EQ(std::vector<double>{0.25}, c.anisotropy->strength);
  // Loading fills only what the text names: couplings and ion_anisotropy stay empty even with
  // exchange and anisotropy tables present.
  EXPECT_TRUE(c.couplings.empty());
  EXPECT_TRUE(c.ion_anisotropy.empty());
}

TEST(loader_test, absent_keys_take_their_defaults) {
  // temperatures is dropped through an empty value. exchange = [] goes into rest so that it stands
  // at the root, before the first table header. The empty [snapshots] table makes snapshots
  // present, so its own defaults can be checked.
  const Config c =
      load_config(doc({{"temperatures", ""}}, {}, "exchange = []\n[output]\n[snapshots]\n"));
  const Output& o = c.output;
  EXPECT_EQ("result.txt", o.savefile);
  const bool switches[] = {o.energy,
                           o.heat_capacity,
                           o.magnetization,
                           o.susceptibility,
                           o.magnetization_abs,
                           o.susceptibility_abs,
                           o.group_magnetization,
                           o.group_susceptibility,
                           o.group_magnetization_abs,
                           o.group_susceptibility_abs};
  // All ten switches default to off.
  for (bool on : switches) EXPECT_FALSE(on);
  EXPECT_TRUE(o.group.empty());
  EXPECT_EQ(1u, o.stats_interval);
  EXPECT_TRUE(o.progress_bar);
  EXPECT_EQ(0u, o.progress_log_interval);

  ASSERT_TRUE(c.snapshots.has_value());
  EXPECT_EQ(0u, c.snapshots->equilibration_interval);
  EXPECT_EQ(0u, c.snapshots->measurement_interval);
  EXPECT_EQ(0u, c.snapshots->compression_level);
  EXPECT_EQ("snapshots", c.snapshots->save_directory);

  EXPECT_TRUE(c.simulation.temperatures.empty());
  EXPECT_TRUE(c.simulation.temperature_range.empty());
  EXPECT_EQ(0u, c.simulation.pt_interval);
  // The default is compared exactly, so it must keep these digits.
  EXPECT_EQ(8.617333262145e-05, c.simulation.boltzmann_constant);
  EXPECT_FALSE(c.structure.has_value());
  EXPECT_FALSE(c.anisotropy.has_value());
  EXPECT_TRUE(c.exchange.empty());

  // A second document. An exchange entry with only strength leaves its optional fields empty
  // rather than filled with some value.
  const Config e = load_config(doc({}, {}, "[output]\n[[exchange]]\nstrength = 1\n"));
  ASSERT_EQ(1u, e.exchange.size());
  EXPECT_FALSE(e.exchange[0].from_sublattice.has_value());
  EXPECT_FALSE(e.exchange[0].offsets.has_value());
  EXPECT_FALSE(e.exchange[0].distance_range.has_value());
}

TEST(loader_test, undeclared_keys_are_ignored_at_every_level) {
  // Keys that differ only in case (Model, Dimensions), misspelt keys (strenght, temperature), an
  // inline value nesting a date and a whole unknown table are all skipped without error, whatever
  // their type.
  const Config c = load_config(
      doc({{"comment", "'hello'"}, {"Model", "42"}, {"temperature", "'x'"}}, {{"Dimensions", "1"}},
          "[structure]\nnote = { deep = [[1, 2], { x = 1979-05-27 }] }\n"
          "[output]\nextra = -1\n[[exchange]]\nstrength = 1\nstrenght = 'x'\n"
          "[unknown_section]\nanything = true\n"));
  // The default "ising" stands; the ignored Model = 42 changes nothing.
  EXPECT_EQ(Model::Ising, c.simulation.model);
  ASSERT_TRUE(c.structure.has_value());
  // A [structure] table holding only an unknown key is still present, with file empty.
  EXPECT_FALSE(c.structure->file.has_value());
  EXPECT_EQ(1.0, c.exchange.at(0).strength);
}

TEST(loader_test, number_ranges) {
  // Each value sits at an edge: the largest signed 64-bit integer for an unsigned field, zero
  // threads, a negative constant, and INT64_MIN for an offset.
  const Config c = load_config(
      doc({{"equilibration_steps", "9223372036854775807"},
           {"num_threads", "0"},
           {"boltzmann_constant", "-3"},
           {"temperatures", "[9007199254740993, inf, -0.0, nan]"}},
          {}, "[output]\n[[exchange]]\noffsets = [[-9223372036854775808, 0, 0]]\nstrength = 1\n"));
  EXPECT_EQ(9223372036854775807u, c.simulation.equilibration_steps);
  EXPECT_EQ(0u, c.simulation.num_threads);
  EXPECT_EQ(-3.0, c.simulation.boltzmann_constant);
  // Integers become the nearest double; finiteness and sign are judged later, not here.
  ASSERT_EQ(4u, c.simulation.temperatures.size());
  // 9007199254740993 is 2^53 + 1, halfway between the doubles 2^53 and 2^53 + 2. It rounds to the
  // even one, 2^53.
  EXPECT_EQ(9007199254740992.0, c.simulation.temperatures[0]);
  EXPECT_TRUE(std::isinf(c.simulation.temperatures[1]));
  EXPECT_TRUE(std::signbit(c.simulation.temperatures[2]));
  EXPECT_TRUE(std::isnan(c.simulation.temperatures[3]));
  EXPECT_EQ(INT64_MIN, c.exchange.at(0).offsets->at(0)[0]);

  // Beyond signed 64 bits the parser itself refuses the integer, before any field is read.
  const auto lines = report_lines(doc({{"equilibration_steps", "18446744073709551615"}}));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(0u, lines[0].find("TOML parse error at line 12, column "));
  EXPECT_EQ(std::string::npos, lines[4].find("usize"));
}

TEST(loader_test, missing_fields) {
  // A missing field inside a table gets an "in" line naming that table; one missing at the root
  // gets none. When several are missing, the first in declaration order is named: grid in an empty
  // text, and initial_state before model.
  expect_errors({
      {"empty text", "", "missing field `grid`", ""},
      {"only comments", "# nothing here\n\n", "missing field `grid`", ""},
      {"no output", doc({}, {}, "[[exchange]]\nstrength = 1\n"), "missing field `output`", ""},
      {"no exchange", doc({}, {}, "[output]\n"), "missing field `exchange`", ""},
      {"section key in another case",
       "[Grid]\ndimensions = [1, 1, 1]\n" + table("simulation", kSimulationKeys, {}) +
           std::string(kTail),
       "missing field `grid`", ""},
      {"first missing in declaration order", doc({{"model", ""}, {"initial_state", ""}}),
       "missing field `initial_state`", "simulation"},
      {"after the defaulted fields", doc({{"algorithm", ""}}), "missing field `algorithm`",
       "simulation"},
      {"misspelt key is absent", doc({{"num_threads", ""}, {"num_thread", "2"}}),
       "missing field `num_threads`", "simulation"},
      {"grid key", doc({}, {{"spin_magnitudes", ""}}), "missing field `spin_magnitudes`", "grid"},
      {"exchange without strength", doc({}, {}, "[output]\n[[exchange]]\nfrom_sublattice = 0\n"),
       "missing field `strength`", "exchange"},
      {"second exchange", doc({}, {}, "exchange = [{strength = 1}, {}]\n[output]\n"),
       "missing field `strength`", "exchange"},
      {"anisotropy axis", doc_plus("[anisotropy]\nstrength = [1]\n"), "missing field `axis`",
       "anisotropy"},
      {"grid from dotted keys",
       "grid.dimensions = [1, 1, 1]\n" + table("simulation", kSimulationKeys, {}) +
           std::string(kTail),
       "missing field `sublattices`", "grid"},
  });
}

// Messages follow one pattern: "invalid value" for a value of the right kind out of range,
// "invalid type" for the wrong kind, then the value as read and the type expected. Unsigned fields
// say usize, magnetic_indices says u64, offsets say isize, and floating fields say f64.
TEST(loader_test, value_errors_name_value_and_expectation) {
  expect_errors({
      {"negative unsigned", doc({{"num_threads", "-1"}}),
       "invalid value: integer `-1`, expected usize", "simulation.num_threads"},
      {"float for unsigned", doc({{"num_threads", "4.5"}}),
       "invalid type: floating point `4.5`, expected usize", "simulation.num_threads"},
      {"integral float keeps a point", doc({{"num_threads", "4.0"}}),
       "invalid type: floating point `4.0`, expected usize", "simulation.num_threads"},
      {"tiny float in plain form", doc({{"num_threads", "1e-5"}}),
       "invalid type: floating point `0.00001`, expected usize", "simulation.num_threads"},
      {"huge float in plain form", doc({{"num_threads", "1e20"}}),
       "invalid type: floating point `100000000000000000000.0`, expected usize",
       "simulation.num_threads"},
      {"large float by its shortest digits", doc({{"num_threads", "1e23"}}),
       "invalid type: floating point `100000000000000000000000.0`, expected usize",
       "simulation.num_threads"},
      {"infinite float", doc({{"num_threads", "-inf"}}),
       "invalid type: floating point `-inf`, expected usize", "simulation.num_threads"},
      {"nan", doc({{"num_threads", "nan"}}), "invalid type: floating point `NaN`, expected usize",
       "simulation.num_threads"},
      {"string for unsigned", doc({{"num_threads", "\"four\""}}),
       "invalid type: string \"four\", expected usize", "simulation.num_threads"},
      {"bool for unsigned", doc({{"pt_interval", "true"}}),
       "invalid type: boolean `true`, expected usize", "simulation.pt_interval"},
      {"array for unsigned", doc({{"measurement_steps", "[1]"}}),
       "invalid type: sequence, expected usize", "simulation.measurement_steps"},
      {"table for unsigned", doc({{"measurement_steps", "{}"}}),
       "invalid type: map, expected usize", "simulation.measurement_steps"},
      {"date-time for float", doc({{"boltzmann_constant", "1979-05-27T07:32:00Z"}}),
       "invalid type: map, expected f64", "simulation.boltzmann_constant"},
      {"local time for float", doc({{"boltzmann_constant", "07:32:00"}}),
       "invalid type: map, expected f64", "simulation.boltzmann_constant"},
      {"bad list element", doc({{"temperatures", "[1, 'x']"}}),
       "invalid type: string \"x\", expected f64", "simulation.temperatures"},
      {"scalar for list", doc({{"temperatures", "300"}}),
       "invalid type: integer `300`, expected a sequence", "simulation.temperatures"},
      {"short triple", doc({}, {{"dimensions", "[4, 4]"}}),
       "invalid length 2, expected an array of length 3", "grid.dimensions"},
      {"empty triple", doc({}, {{"periodic_boundary", "[]"}}),
       "invalid length 0, expected an array of length 3", "grid.periodic_boundary"},
      {"scalar for triple", doc({}, {{"dimensions", "4"}}),
       "invalid type: integer `4`, expected an array of length 3", "grid.dimensions"},
      {"negative in triple", doc({}, {{"dimensions", "[4, -4, 4]"}}),
       "invalid value: integer `-4`, expected usize", "grid.dimensions"},
      {"bad element before short length", doc({}, {{"dimensions", "[true]"}}),
       "invalid type: boolean `true`, expected usize", "grid.dimensions"},
      {"int for boolean", doc({}, {{"periodic_boundary", "[true, 1, true]"}}),
       "invalid type: integer `1`, expected a boolean", "grid.periodic_boundary"},
      {"int for string", doc({}, {}, "[output]\nsavefile = 1\n[[exchange]]\nstrength = 1\n"),
       "invalid type: integer `1`, expected a string", "output.savefile"},
      {"group element", doc({}, {}, "exchange = []\n[output]\ngroup = [[0], [1, -2]]\n"),
       "invalid value: integer `-2`, expected usize", "output.group"},
      {"magnetic index says u64", doc_plus("[structure]\nmagnetic_indices = [0, -1]\n"),
       "invalid value: integer `-1`, expected u64", "structure.magnetic_indices"},
      {"magnetic index type says u64", doc_plus("[structure]\nmagnetic_indices = [0.5]\n"),
       "invalid type: floating point `0.5`, expected u64", "structure.magnetic_indices"},
      {"cell row", doc_plus("[structure]\ncell = [[1, 0, 0], [0, 1]]\n"),
       "invalid length 2, expected an array of length 3", "structure.cell"},
      {"offset element", doc({}, {}, "[output]\n[[exchange]]\noffsets = [[0, 0, 0.5]]\n"),
       "invalid type: floating point `0.5`, expected isize", "exchange.offsets"},
      // The path names table keys only, never the position of an array element.
      {"key of a later exchange element",
       doc({}, {}, "[output]\n[[exchange]]\nstrength = 1\n[[exchange]]\nstrength = 'J'\n"),
       "invalid type: string \"J\", expected f64", "exchange.strength"},
      {"distance pair", doc({}, {}, "[output]\n[[exchange]]\ndistance_range = [1]\n"),
       "invalid length 1, expected an array of length 2", "exchange.distance_range"},
      {"snapshot level", doc_plus("[snapshots]\ncompression_level = -9\n"),
       "invalid value: integer `-9`, expected usize", "snapshots.compression_level"},
      {"anisotropy axis row", doc_plus("[anisotropy]\naxis = [1]\nstrength = [1]\n"),
       "invalid type: integer `1`, expected an array of length 3", "anisotropy.axis"},
      {"escapes in strings", doc({{"num_threads", R"("a\"b\\c\nd\te\r\u0001\u007f\u0000é")"}}),
       R"(invalid type: string "a\"b\\c\nd\te\r\u{1}\u{7f}\0é", expected usize)",
       "simulation.num_threads"},
      {"spaces and marks escaped, letters kept",
       doc({{"num_threads", R"("a\u00a0b\u3000e\u0301\ufe0f\u00ad\ue000 ж€'")"}}),
       R"(invalid type: string "a\u{a0}b\u{3000}e\u{301}\u{fe0f}\u{ad}\u{e000} ж€'", expected usize)",
       "simulation.num_threads"},
      {"literal string", doc({{"num_threads", "'C:\\dir'"}}),
       R"(invalid type: string "C:\\dir", expected usize)", "simulation.num_threads"},
  });
}

// The fields of a table are checked in byte order of their names, not in text order. So
// equilibration_steps comes before num_threads, algorithm before num_threads, and anisotropy
// before grid at the root. An unknown key that sorts first, Zzz, changes nothing. A bad value
// anywhere is reported before any missing field, even before the missing output and exchange
// tables of the second and last cases.
TEST(loader_test, first_bad_key_in_byte_order_is_reported) {
  expect_errors({
      {"equilibration_steps sorts before num_threads",
       doc({{"num_threads", "-1"}, {"equilibration_steps", "-1"}}),
       "invalid value: integer `-1`, expected usize", "simulation.equilibration_steps"},
      {"text order does not matter",
       "[simulation]\nnum_threads = 'x'\nalgorithm = 1\n" + table("grid", kGridKeys, {}),
       "wanted string or table", "simulation.algorithm"},
      {"upper case sorts first", doc({{"pt_interval", "-1"}, {"Zzz", "1"}}),
       "invalid value: integer `-1`, expected usize", "simulation.pt_interval"},
      {"root keys: anisotropy before grid", "[grid]\nsublattices = -1\n[anisotropy]\naxis = 1\n",
       "invalid type: integer `1`, expected a sequence", "anisotropy.axis"},
      {"a bad value beats a missing field", "[simulation]\nmodel = 'q'\n",
       "unknown variant `q`, expected one of `ising`, `xy`, `heisenberg`", "simulation.model"},
  });
}

TEST(loader_test, sections_in_array_form) {
  // Each section may be an array giving its fields by position, in declaration order. Elements
  // beyond the fields are ignored, and trailing fields with defaults may be left out: the
  // nine-element simulation leaves out boltzmann_constant. One exchange array may mix the
  // positional form with the table form.
  const Config c = load_config(
      "grid = [[2, 3, 4], 1, [0.5], [false, true, true, 'ignored']]\n"
      "simulation = ['x', 'xy', 5, 6, [1], [], 3, 0, 'wolff']\n"
      "output = ['o.txt', true]\n"
      "snapshots = [1]\n"
      "structure = ['POSCAR', 'poscar', [[1, 0, 0], [0, 1, 0], [0, 0, 1]], [[0, 0, 0]], 0.1, [0]]\n"
      "anisotropy = [[[0, 0, 1]], [0.5], 'extra', 'elements']\n"
      "exchange = [[0, 0, [[1, 0, 0]], 1, [0.5, 1.5], -1.5], { strength = 2 }]\n");
  EXPECT_EQ((std::array<uint64_t, 3>{2, 3, 4}), c.grid.dimensions);
  EXPECT_EQ((std::array<bool, 3>{false, true, true}), c.grid.periodic_boundary);
  EXPECT_EQ(InitialState::X, c.simulation.initial_state);
  EXPECT_EQ(Model::Xy, c.simulation.model);
  EXPECT_EQ(3u, c.simulation.num_threads);
  EXPECT_EQ(Algorithm::Wolff, c.simulation.algorithm);
  EXPECT_EQ(8.617333262145e-05, c.simulation.boltzmann_constant);
  EXPECT_EQ("o.txt", c.output.savefile);
  EXPECT_TRUE(c.output.energy);
  EXPECT_EQ(1u, c.output.stats_interval);
  ASSERT_TRUE(c.snapshots.has_value());
  // snapshots = [1] sets only the first field, equilibration_interval; the rest default.
  EXPECT_EQ(1u, c.snapshots->equilibration_interval);
  EXPECT_EQ("snapshots", c.snapshots->save_directory);
  ASSERT_TRUE(c.structure.has_value());
  EXPECT_EQ(0.1, c.structure->tolerance);
  EXPECT_EQ(std::vector<double>{0.5}, c.anisotropy->strength);
  ASSERT_EQ(2u, c.exchange.size());
  EXPECT_EQ((std::array<double, 2>{0.5, 1.5}), c.exchange[0].distance_range);
  EXPECT_EQ(-1.5, c.exchange[0].strength);
  EXPECT_EQ(2.0, c.exchange[1].strength);

  const std::string ok_rest = "output = []\nexchange = []\n";
  const std::string grid = "grid = [[1, 1, 1], 1, [1], [true, true, true]]\n";
  // A short array is refused at the first field that is neither given nor defaulted, and the
  // length named is where reading stopped. For ['x', 'xy', 5, 6], temperatures and
  // temperature_range take their defaults and num_threads, the seventh field, is missing, so the
  // length is 6. A bad element is reported before any length.
  expect_errors({
      {"simulation of eight", grid + "simulation = ['x', 'xy', 5, 6, [1], [], 3, 0]\n" + ok_rest,
       "invalid length 8, expected struct Simulation with 10 elements", "simulation"},
      {"simulation stops before num_threads", grid + "simulation = ['x', 'xy', 5, 6]\n" + ok_rest,
       "invalid length 6, expected struct Simulation with 10 elements", "simulation"},
      {"bad positional element", grid + "simulation = ['x', 'xy', -5]\n" + ok_rest,
       "invalid value: integer `-5`, expected usize", "simulation"},
      {"grid of three", "grid = [[1, 1, 1], 1, [1]]\n",
       "invalid length 3, expected struct Grid with 4 elements", "grid"},
      {"empty grid", "grid = []\n", "invalid length 0, expected struct Grid with 4 elements",
       "grid"},
      {"structure leaves out nothing", doc_plus("structure = ['POSCAR']\n"),
       "invalid length 1, expected struct StructureConf with 6 elements", "structure"},
      {"anisotropy of one", doc_plus("anisotropy = [[]]\n"),
       "invalid length 1, expected struct Anisotropy with 2 elements", "anisotropy"},
      {"exchange needs strength", doc({}, {}, "output = []\nexchange = [[0, 0]]\n"),
       "invalid length 5, expected struct Exchange with 6 elements", "exchange"},
      {"output element type", doc({}, {}, "output = ['a', 1]\nexchange = []\n"),
       "invalid type: integer `1`, expected a boolean", "output"},
  });
}

TEST(loader_test, section_value_forms) {
  // A date-time section reads as a table without declared keys.
  const Config c = load_config(doc({}, {},
                                   "output = 1979-05-27\nsnapshots = 07:00:00\n"
                                   "structure = 1979-05-27T00:00:00\nexchange = []\n"));
  // output given as a date keeps every default.
  EXPECT_EQ("result.txt", c.output.savefile);
  ASSERT_TRUE(c.snapshots.has_value());
  EXPECT_EQ("snapshots", c.snapshots->save_directory);
  ASSERT_TRUE(c.structure.has_value());
  EXPECT_FALSE(c.structure->cell.has_value());

  // A date-time for grid reads as an empty table, so its first field is the one missing. Scalars
  // of other types are refused as the wrong type for the named struct. A single [exchange] table
  // is a map where a sequence is wanted.
  expect_errors({
      {"date-time grid", "grid = 1979-05-27T07:32:00Z\n", "missing field `dimensions`", "grid"},
      {"date-time exchange element", doc({}, {}, "output = {}\nexchange = [1979-05-27]\n"),
       "missing field `strength`", "exchange"},
      {"string section", doc_plus("snapshots = 'yes'\n"),
       "invalid type: string \"yes\", expected struct Snapshots", "snapshots"},
      {"integer section", "grid = 3\n", "invalid type: integer `3`, expected struct Grid", "grid"},
      {"boolean section", doc({}, {}, "output = true\nexchange = []\n"),
       "invalid type: boolean `true`, expected struct Output", "output"},
      {"float section", doc_plus("anisotropy = 1.0\n"),
       "invalid type: floating point `1.0`, expected struct Anisotropy", "anisotropy"},
      {"string structure", doc_plus("structure = 'POSCAR'\n"),
       "invalid type: string \"POSCAR\", expected struct StructureConf", "structure"},
      {"simulation as a string", "simulation = 'fast'\n",
       "invalid type: string \"fast\", expected struct Simulation", "simulation"},
      {"single exchange table", doc({}, {}, "[output]\n[exchange]\nstrength = 1\n"),
       "invalid type: map, expected a sequence", "exchange"},
      {"exchange as a number", doc({}, {}, "exchange = 5\n[output]\n"),
       "invalid type: integer `5`, expected a sequence", "exchange"},
      {"exchange element as a string", doc({}, {}, "exchange = ['J1']\n[output]\n"),
       "invalid type: string \"J1\", expected struct Exchange", "exchange"},
  });
}

// An enum is read from a string, or from a table with exactly one key, the variant name, whose
// value is an empty table or an empty array. A multi-line basic string counts as a string.
TEST(loader_test, enum_forms) {
  struct Case {
    std::string_view key;
    std::string_view value;
  };
  // Each of these sets one enum; the expected results are checked below in the same order.
  const Case accepted[] = {
      {"model", "'heisenberg'"},       {"model", "{ xy = {} }"},
      {"algorithm", "{ wolff = [] }"}, {"algorithm", "{ wolff = {} }"},
      {"initial_state", "{ y = [] }"}, {"initial_state", "\"\"\"x\"\"\""},
  };
  // configs[k] is the load of accepted[k]; the checks below rely on this pairing.
  const Config configs[] = {
      load_config(doc({{accepted[0].key, accepted[0].value}})),
      load_config(doc({{accepted[1].key, accepted[1].value}})),
      load_config(doc({{accepted[2].key, accepted[2].value}})),
      load_config(doc({{accepted[3].key, accepted[3].value}})),
      load_config(doc({{accepted[4].key, accepted[4].value}})),
      load_config(doc({{accepted[5].key, accepted[5].value}})),
  };
  EXPECT_EQ(Model::Heisenberg, configs[0].simulation.model);
  EXPECT_EQ(Model::Xy, configs[1].simulation.model);
  EXPECT_EQ(Algorithm::Wolff, configs[2].simulation.algorithm);
  EXPECT_EQ(Algorithm::Wolff, configs[3].simulation.algorithm);
  EXPECT_EQ(InitialState::Y, configs[4].simulation.initial_state);
  EXPECT_EQ(InitialState::X, configs[5].simulation.initial_state);

  // The table form opened by a header under `simulation`.
  const Config header = load_config(doc({{"model", ""}}) + "[simulation.model.heisenberg]\n");
  // doc() leaves model out, so the header's table is its only definition and no redefinition
  // arises.
  EXPECT_EQ(Model::Heisenberg, header.simulation.model);

  const std::string models = "expected one of `ising`, `xy`, `heisenberg`";
  const std::string states = "expected one of `random`, `x`, `y`, `z`";
  // Names match exactly, with no case folding or trimming. Two allowed names are listed as "`a` or
  // `b`", more as "one of ...". A value that is neither string nor table fails before any name is
  // checked. Inside a table the key is judged before its payload, so { q = 1 } reports the unknown
  // name, and a bad payload names its TOML type.
  expect_errors({
      {"case matters", doc({{"model", "'Ising'"}}), "unknown variant `Ising`, " + models,
       "simulation.model"},
      {"no trimming", doc({{"model", "' ising'"}}), "unknown variant ` ising`, " + models,
       "simulation.model"},
      {"two names", doc({{"algorithm", "'heatbath'"}}),
       "unknown variant `heatbath`, expected `metropolis` or `wolff`", "simulation.algorithm"},
      {"name shown unescaped", doc({{"initial_state", R"("a\"b")"}}),
       "unknown variant `a\"b`, " + states, "simulation.initial_state"},
      {"integer", doc({{"model", "2"}}), "wanted string or table", "simulation.model"},
      {"array", doc({{"model", "['ising']"}}), "wanted string or table", "simulation.model"},
      {"date-time", doc({{"algorithm", "1979-05-27"}}), "wanted string or table",
       "simulation.algorithm"},
      {"empty table", doc({{"initial_state", "{}"}}), "wanted exactly 1 element, found 0 elements",
       "simulation.initial_state"},
      {"two keys", doc({{"initial_state", "{ x = {}, y = {} }"}}),
       "wanted exactly 1 element, more than 1 element", "simulation.initial_state"},
      {"unknown key", doc({{"initial_state", "{ q = {} }"}}), "unknown variant `q`, " + states,
       "simulation.initial_state"},
      {"unknown key before bad value", doc({{"initial_state", "{ q = 1 }"}}),
       "unknown variant `q`, " + states, "simulation.initial_state"},
      {"integer payload", doc({{"algorithm", "{ wolff = 1 }"}}), "expected table, found integer",
       "simulation.algorithm"},
      {"string payload", doc({{"algorithm", "{ wolff = 'x' }"}}), "expected table, found string",
       "simulation.algorithm"},
      {"float payload", doc({{"algorithm", "{ wolff = 1.5 }"}}), "expected table, found float",
       "simulation.algorithm"},
      {"boolean payload", doc({{"algorithm", "{ wolff = false }"}}),
       "expected table, found boolean", "simulation.algorithm"},
      {"date-time payload", doc({{"algorithm", "{ wolff = 1979-05-27 }"}}),
       "expected table, found datetime", "simulation.algorithm"},
      {"non-empty array payload", doc({{"algorithm", "{ wolff = [1] }"}}), "expected empty array",
       "simulation.algorithm"},
      {"non-empty table payload", doc({{"algorithm", "{ wolff = { a = 1 } }"}}),
       "expected empty table", "simulation.algorithm"},
  });
}

TEST(loader_test, enum_errors_point_at_their_part) {
  // The part after the gutter of the source line and of the marker line.
  const auto marked = [](const std::string& text) {
    const auto lines = report_lines(text);
    if (lines.size() < 4) return std::pair<std::string, std::string>{};
    return std::pair{lines[2].substr(lines[2].find('|')), lines[3].substr(lines[3].find('|'))};
  };
  struct Case {
    std::string_view key;
    std::string_view value;
    size_t column;  // of the marked part, counted from the start of `key`
    size_t carets;
  };
  // The marker is '|', then `column` blanks, then the carets; the gutter's "| " puts one blank
  // before column 1. For "model = 'Ising'" the string starts at column 9 and is 7 characters long.
  // For the algorithm case, "algorithm = " and "{ wolff = " are 22 characters, so the payload [1]
  // starts at 23.
  const Case cases[] = {
      {"model", "'Ising'", 9, 7},                       // the string
      {"model", "{ Ising = {} }", 11, 5},               // the unknown key, not the table
      {"algorithm", "{ wolff = [1] }", 23, 3},          // the payload
      {"initial_state", "{ x = [], y = [] }", 17, 18},  // the table
      {"model", "3", 9, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto [source, marker] = marked(doc({{c.key, c.value}}));
    std::string expected_source = "| ";
    expected_source.append(c.key).append(" = ").append(c.value);
    std::string expected_marker = "|";
    expected_marker.append(c.column, ' ').append(c.carets, '^');
    EXPECT_EQ(expected_source, source);
    EXPECT_EQ(expected_marker, marker);
  }
}

// A range is an array of three numbers, with extra elements ignored, or a table of start, end and
// step in any order, with unknown keys ignored. An empty array gives no ranges.
TEST(loader_test, temperature_range_forms) {
  struct Accepted {
    std::string_view value;
    std::vector<TemperatureRange> ranges;
  };
  const Accepted accepted[] = {
      {"[[0, 10, 1]]", {{0, 10, 1}}},
      {"[{ step = 1, end = 10, start = 0 }]", {{0, 10, 1}}},
      {"[[0, 10, 1, 'extra']]", {{0, 10, 1}}},
      {"[{ start = 0, end = 5, step = 1, note = 'x' }]", {{0, 5, 1}}},
      {"[]", {}},
      {"[[0, 10, 1], [20, 30, 5]]", {{0, 10, 1}, {20, 30, 5}}},
      {"[[-1.5, nan, 1e300]]", {{-1.5, NAN, 1e300}}},
  };
  for (const auto& a : accepted) {
    SCOPED_TRACE(a.value);
    const Config c = load_config(doc({{"temperature_range", a.value}}));
    const auto& got = c.simulation.temperature_range;
    ASSERT_EQ(a.ranges.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(a.ranges[i].start, got[i].start);
      // NaN equals nothing, so end is first compared by whether it is NaN, and by value only when
      // it is a number.
      EXPECT_EQ(std::isnan(a.ranges[i].end), std::isnan(got[i].end));
      if (!std::isnan(a.ranges[i].end)) {
        EXPECT_EQ(a.ranges[i].end, got[i].end);
      }
      EXPECT_EQ(a.ranges[i].step, got[i].step);
    }
  }
  // An array of tables under `simulation`.
  const Config tables = load_config(doc() +
                                    "[[simulation.temperature_range]]\nstart = 1\nend = 2\n"
                                    "step = 0.5\n[[simulation.temperature_range]]\nstart = 3\n"
                                    "end = 4\nstep = 1\n");
  ASSERT_EQ(2u, tables.simulation.temperature_range.size());
  EXPECT_EQ(3.0, tables.simulation.temperature_range[1].start);

  const std::string key = "simulation.temperature_range";
  // A table element reports its first missing field in declaration order, start before step. Bad
  // fields are reported in byte order of their names, so end before step, and get the path suffix
  // ".end" only when read by name. A single table, even one opened by a
  // [simulation.temperature_range] header, is a map where a sequence is wanted.
  expect_errors({
      {"too short", doc({{"temperature_range", "[[0, 10]]"}}),
       "invalid length 2, expected struct TemperatureRange with 3 elements", key},
      {"empty element", doc({{"temperature_range", "[[0, 10, 1], []]"}}),
       "invalid length 0, expected struct TemperatureRange with 3 elements", key},
      {"bad element before length", doc({{"temperature_range", "[['a']]"}}),
       "invalid type: string \"a\", expected f64", key},
      {"missing step", doc({{"temperature_range", "[{ start = 1, end = 2 }]"}}),
       "missing field `step`", key},
      {"missing start named first", doc({{"temperature_range", "[{ end = 2 }]"}}),
       "missing field `start`", key},
      {"field read by name", doc({{"temperature_range", "[{ start = 1, end = true, step = 1 }]"}}),
       "invalid type: boolean `true`, expected f64", key + ".end"},
      {"fields in byte order",
       doc({{"temperature_range", "[{ step = 'a', end = 'b', start = 1 }]"}}),
       "invalid type: string \"b\", expected f64", key + ".end"},
      {"single table", doc({{"temperature_range", "{ start = 0, end = 5, step = 1 }"}}),
       "invalid type: map, expected a sequence", key},
      {"header table", doc() + "[simulation.temperature_range]\nstart = 0\n",
       "invalid type: map, expected a sequence", key},
      {"string", doc({{"temperature_range", "'0-10'"}}),
       "invalid type: string \"0-10\", expected a sequence", key},
      {"float", doc({{"temperature_range", "1.5"}}),
       "invalid type: floating point `1.5`, expected a sequence", key},
      {"integer element", doc({{"temperature_range", "[5]"}}),
       "invalid type: integer `5`, expected struct TemperatureRange", key},
      {"boolean element", doc({{"temperature_range", "[true]"}}),
       "invalid type: boolean `true`, expected struct TemperatureRange", key},
      {"date-time element", doc({{"temperature_range", "[1979-05-27]"}}), "missing field `start`",
       key},
  });
}

// The gutter is as wide as the line number plus one blank, and the carets cover the span on that
// line. In the größe case the [ of "[1," is character 36; counted in bytes, ö and ß would move it
// to 38.
TEST(loader_test, report_layout) {
  // A value error: gutter as wide as the two-digit line number, carets under the value.
  EXPECT_EQ(
      "TOML parse error at line 15, column 15\n"
      "   |\n"
      "15 | num_threads = -1\n"
      "   |               ^^\n"
      "invalid value: integer `-1`, expected usize\n"
      "in `simulation.num_threads`\n",
      report(doc({{"num_threads", "-1"}})));

  // No span: the whole document, from line 1 column 1 over the first line; no key path.
  EXPECT_EQ(
      "TOML parse error at line 1, column 1\n"
      "  |\n"
      "1 | \n"
      "  | ^\n"
      "missing field `grid`\n",
      report(""));
  // With no span the first line is marked to its end. The \r of a CRLF ending is not part of it,
  // so 11 carets cover title = 'x'.
  EXPECT_EQ(
      "TOML parse error at line 1, column 1\n"
      "  |\n"
      "1 | title = 'x'\n"
      "  | ^^^^^^^^^^^\n"
      "missing field `grid`\n",
      report("title = 'x'\r\n[other]\n"));

  // Columns count characters, not bytes; a span over several lines is cut at the line's end.
  EXPECT_EQ(
      "TOML parse error at line 1, column 36\n"
      "  |\n"
      "1 | grid = { \"größe\" = 1, dimensions = [1,\n"
      "  |                                    ^^^\n"
      "invalid length 1, expected an array of length 3\n"
      "in `grid.dimensions`\n",
      report("grid = { \"größe\" = 1, dimensions = [1,\n] }\n"));

  // A missing field points at the table header.
  EXPECT_EQ(
      "TOML parse error at line 1, column 1\n"
      "  |\n"
      "1 | [grid]\n"
      "  | ^^^^^^\n"
      "missing field `dimensions`\n"
      "in `grid`\n",
      report("[grid]\nsublattices = 1\n"));

  // A syntax error: the parser's description and position in the same layout.
  const auto syntax = report_lines("[grid]\ndimensions = [1, 2,\n");
  // A syntax error's exact column is left to the parser. Only the layout is pinned: the gutter,
  // the quoted line, at least one caret, a non-empty message and no path line.
  ASSERT_EQ(5u, syntax.size());
  EXPECT_EQ(0u, syntax[0].find("TOML parse error at line 2, column "));
  EXPECT_EQ("  |", syntax[1]);
  EXPECT_EQ("2 | dimensions = [1, 2,", syntax[2]);
  EXPECT_EQ("  |", syntax[3].substr(0, 3));
  EXPECT_NE(std::string::npos, syntax[3].find('^'));
  EXPECT_FALSE(syntax[4].empty());
}

TEST(loader_test, hostile_texts_end_in_a_report) {
  struct Case {
    const char* name;
    std::string text;
    const char* message_part;
  };
  // Every text here must end in a RunError whose report starts with a position and ends in a
  // newline. An empty message_part matches any message. Depths of 100000 and dotted keys of 200000
  // segments lie far beyond the 512 levels of kNesting. The NUL text is built with an explicit
  // length of 13, since the literal would otherwise stop at the embedded NUL; in an enum name NUL
  // shows as U+FFFD.
  const Case cases[] = {
      {"deep arrays", "a = " + repeat("[", 100000) + repeat("]", 100000), "nest"},
      {"deep inline tables", "a = " + repeat("{b=", 100000) + "1" + repeat("}", 100000), "nest"},
      {"deep arrays of tables", "a = " + repeat("[{b=", 5000) + "1" + repeat("}]", 5000), "nest"},
      {"long dotted key", repeat("a.", 200000) + "a = 1\n", "nesting depth"},
      {"long table header", "[" + repeat("a.", 200000) + "a]\n", "nesting depth"},
      {"long array-of-tables header", "[[" + repeat("'q'.", 100000) + "a]]\n", "nesting depth"},
      {"dotted keys inside inline tables",
       "x = " + repeat("{" + repeat("k.", 50) + "k = ", 20) + "1" + repeat("}", 20),
       "nesting depth"},
      {"unclosed deep arrays", "a = " + repeat("[", 100000), "nest"},
      {"huge string value", doc({{"num_threads", "'" + repeat("x", 5'000'000) + "'"}}),
       "expected usize"},
      {"huge unterminated string", "a = \"" + repeat("y", 1'000'000), ""},
      {"non-ASCII quoted key and value", doc({{"\"модель\"", "'ísing'"}, {"model", "'ísing'"}}),
       "unknown variant `ísing`"},
      {"non-ASCII bare key", doc({{"größe", "1"}}), "non-ASCII character outside a string"},
      {"non-ASCII after a value", doc({{"pt_interval", "1 ñ"}}), "saw 'ñ'"},
      {"non-ASCII in a header", "[grid] é\n", "saw 'é'"},
      {"non-ASCII value", doc({{"model", "ising…"}}), ""},
      {"duplicate key", doc({{"model", "'xy'"}}) + "[simulation]\n", ""},
      {"duplicate inline key", "grid = { sublattices = 1, sublattices = 2 }\n", ""},
      {"NUL byte", std::string("a = 1\n\0b = 2\n", 13), ""},
      {"NUL in an enum name", doc({{"model", R"("is\u0000ing")"}}),
       "unknown variant `is\uFFFDing`"},
      {"invalid UTF-8", "a = \"\xff\xfe\"\n", ""},
      {"lone continuation byte key", "\x80 = 1\n", ""},
      // Texts that trip the parser's internal assertions or, with non-ASCII text met on an
      // error path, its whitespace test.
      {"odd header", "[grid+]\n", ""},
      {"date then number", "a = [0,1979-05-27 1, 0.5]\n", ""},
      {"quotes as a key", "\"\"\"ж\\жTx ж aж\"\n", ""},
      // The stand-ins meet the broken sequence first (toml++ decodes ahead of its parse); the
      // text itself would reach the escaped character first.
      {"escaped character before a broken sequence", "# böße  \nsavefile= \"\"\"\\½ [1,p\xb8",
       "invalid utf-8"},
      {"broken date-time", "1=1979-05-27T'''ж\u2028Tж+' ж+éT\t0x 0x\n", ""},
      {"only brackets", repeat("]", 1000), ""},
      {"bare equals", "=\n=\n", ""},
      {"every section an array", "grid = [1]\n", "expected an array of length 3"},
      {"every section a boolean", "anisotropy = true\nexchange = true\ngrid = true\n",
       "expected struct Anisotropy"},
      {"exchange element a float", doc({}, {}, "output = {}\nexchange = [1.5]\n"),
       "expected struct Exchange"},
      {"structure a number", doc_plus("structure = 7\n"), "expected struct StructureConf"},
      {"output a list of lists", doc({}, {}, "output = [[1]]\nexchange = []\n"),
       "expected a string"},
      {"snapshots a table of tables", doc_plus("[snapshots.save_directory]\n"),
       "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      load_config(c.text);
      // Reached only when load_config returns instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
      const std::string_view what = e.what();
      // Position 0 means the report starts with this prefix.
      EXPECT_EQ(0u, what.find("TOML parse error at line ")) << what.substr(0, 200);
      EXPECT_NE(std::string_view::npos, what.find(c.message_part)) << what.substr(0, 300);
      EXPECT_EQ('\n', what.back());
    }
  }
}

TEST(loader_test, byte_order_mark_changes_no_report) {
  // The parser skips a byte-order mark at the start; the guards read the first line as it does,
  // so a text reports the same with and without the mark.
  expect_reports_with_and_without_mark({
      {"deep table header", "[" + repeat("a.", 600) + "a]\n", "line 1, column 1", kNesting},
      {"very deep table header", "[" + repeat("a.", 300000) + "a]\n", "line 1, column 1", kNesting},
      {"deep array-of-tables header", "[[" + repeat("a.", 600) + "a]]\n", "line 1, column 1",
       kNesting},
      {"very deep array-of-tables header", "[[" + repeat("a.", 300000) + "a]]\n",
       "line 1, column 1", kNesting},
      {"deep header with a quoted first key", "[\"a\"." + repeat("a.", 600) + "a]\n",
       "line 1, column 1", kNesting},
      {"deep dotted key quoted first", "'a'." + repeat("a.", 600) + "a = 1\n", "line 1, column 1",
       kNesting},
      // A first line read as an error would let a string that it opens hide the deep header.
      {"deep header after a string that the first line opens",
       "\"k\" = '''\nx = \"\"\"\n'''\n[" + repeat("a.", 600) + "a]\n", "line 4, column 1",
       kNesting},
      {"syntax error on the first line", "[grid\n", "line 1, column 6",
       "Error while parsing table header: expected ']', saw '\\n'"},
      {"loader error", "[grid]\nsublattices = 1\n", "line 1, column 1",
       "missing field `dimensions`"},
  });
}

// A valid document whose output table sets `savefile` to the TOML value `value`, after `extra`
// (tables the loader skips).
std::string with_savefile(std::string_view value, std::string_view extra = "") {
  // `extra` comes first, then an output table holding only savefile, so the loaded savefile shows
  // what the value became.
  return doc({}, {},
             std::string(extra) + "[output]\nsavefile = " + std::string(value) +
                 "\n[[exchange]]\nstrength = 1.0\n");
}

TEST(loader_test, non_ascii_keys_and_comments_load) {
  // Annotation tables whose quoted keys differ only in non-ASCII characters: each key is its
  // own, none is taken for another.
  struct Case {
    const char* name;
    std::string extra;
  };
  const Case cases[] = {
      {"superscripts", "[notes]\n\"Fe²⁺\" = 2.0\n\"Fe³⁺\" = 2.5\n"},
      {"a letter and an ASCII key", "[notes]\n\"é\" = 1\nq = 2\n"},
      {"headers", "[notes.\"α\"]\n[notes.\"β\"]\n"},
      {"inline table", "[notes]\nlabels = { \"α\" = 1, \"β\" = 2 }\n"},
      {"literal and dotted keys", "[notes]\n'ä' = 1\n'ö' = 2\na.\"ü\".b = 1\na.\"ÿ\".b = 2\n"},
      {"arrays of tables", "[[notes.\"ж\"]]\n[[notes.\"ж\"]]\n[[notes.\"з\"]]\n"},
      {"keys above U+FFFF", "[notes]\n\"😀\" = 1\n\"😁\" = 2\n\"\\U0001F602\" = 3\n"},
      {"comments", "# Größe ½ — ‘note’ \u3000\u00a0\u2028\n[notes] # αβγ\nx = 1 # ж\n"},
  };
  // A duplicate key would be a parse error, so loading at all shows that each non-ASCII key was
  // kept apart from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ("result.txt", load_config(with_savefile("'result.txt'", c.extra)).output.savefile);
  }
}

// Each value is a TOML string for savefile together with the bytes it must load as. A line-ending
// backslash in a multi-line basic string drops the newline and the ASCII blanks and line breaks
// after it, and nothing else.
TEST(loader_test, non_ascii_strings_keep_every_character) {
  struct Case {
    std::string name;
    std::string value;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"basic", "\"résultat_Å⁺.txt\"", "résultat_Å⁺.txt"},
      {"literal", "'résultat_Å⁺.txt'", "résultat_Å⁺.txt"},
      {"multi-line literal", "'''\n Ω\\\n ω'''", " Ω\\\n ω"},
      // A line-ending backslash trims spaces, tabs and line breaks only, up to the character.
      {"after a trimmed line", "\"\"\"\\\n   Ångström\"\"\"", "Ångström"},
      {"after blanks and lines", "\"\"\"a\\  \r\n\n\t \n é b\\\nü\"\"\"", "aé bü"},
      {"beside escapes", "\"\"\"\\\né\\u00e9\\U0001F600😀\"\"\"", "éé😀😀"},
      // U+10000 spelt as an escape and U+10001 written: neither serves as a stand-in.
      {"supplementary", "\"\"\"\\\n\\U00010000é𐀁\"\"\"", "\U00010000é\U00010001"},
  };
  // Characters that toml++ takes for spaces or line breaks are kept.
  const std::pair<const char*, const char*> spaces[] = {
      {"U+00A0", "\u00a0"}, {"U+0085", "\u0085"}, {"U+1680", "\u1680"}, {"U+180E", "\u180e"},
      {"U+2000", "\u2000"}, {"U+200A", "\u200a"}, {"U+200B", "\u200b"}, {"U+2028", "\u2028"},
      {"U+2029", "\u2029"}, {"U+202F", "\u202f"}, {"U+205F", "\u205f"}, {"U+2060", "\u2060"},
      {"U+3000", "\u3000"}, {"U+FEFF", "\ufeff"}};
  // For each character the text is a multi-line string of backslash, newline, the character and X;
  // the character must survive the trim.
  for (const auto& [name, space] : spaces) {
    cases.push_back({std::string("trimmed up to ") + name,
                     "\"\"\"\\\n" + std::string(space) + "X\"\"\"", std::string(space) + "X"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, load_config(with_savefile(c.value)).output.savefile);
  }
}

TEST(loader_test, non_ascii_errors_keep_their_positions) {
  struct Case {
    const char* name;
    std::string text;
    std::string position;  // the end of the report's first line
    std::string message;   // its message line
  };
  const std::string bare =
      "Error while parsing key: unexpected non-ASCII character outside a string; keys with such "
      "characters must be quoted";
  const Case cases[] = {
      {"a key spelt with an escape", "[notes]\n\"é\" = 1\n\"\\u00e9\" = 2\n", "line 3, column 12",
       "Error while parsing key-value pair: cannot redefine existing integer '\"\\u00e9\"'"},
      {"a repeated header", "[notes.\"α\"]\n[notes.\"α\"]\n", "line 2, column 1",
       "Error while parsing table header: cannot redefine existing table 'notes.\"α\"'"},
      {"a repeated key after a trimmed line", "x = { a = \"\"\"\\\n  Å\"\"\", a = 2 }\n",
       "line 2, column 13",
       "Error while parsing key-value pair: cannot redefine existing string 'a'"},
      {"after characters", "a = \"é\" x\n", "line 1, column 9",
       "Error while parsing key-value pair: expected a comment or whitespace, saw 'x'"},
      {"below comments", "# ααα\nb = 'ééé' # ü\nc = [ 1, 2, x ]\n", "line 3, column 13",
       "Error while parsing value: could not determine value type"},
      {"an escaped character", "a = \"\"\"\\é\"\"\"\n", "line 1, column 9",
       "Error while parsing string: unknown escape sequence '\\é'"},
      {"a character after a line-ending backslash", "a = \"\"\"\\  é\n\"\"\"\n",
       "line 1, column 11",
       "Error while parsing string: line-ending backslashes must be the last non-whitespace "
       "character on the line"},
      {"a repeated bare key", "[notes]\né = 1\né = 2\n", "line 2, column 1", bare},
      {"a no-break space between tokens", "a =\u00a01\n", "line 1, column 4",
       "Error while parsing value: could not determine value type"},
      {"a no-break space after a key", "[notes]\nx = 1\ny\u00a0= 1\nx = 2\n", "line 3, column 2",
       bare},
      {"after a byte-order mark",
       "\xEF\xBB\xBF"
       "a = 1 é\n",
       "line 1, column 7",
       "Error while parsing key-value pair: expected a comment or whitespace, saw 'é'"},
      // Keys that only an escape makes equal come before a later error, which does not hide them.
      {"an escaped key before a syntax error", "\"é\" = 1\n\"\\u00e9\" = 2\nx = \n",
       "line 2, column 12",
       "Error while parsing key-value pair: cannot redefine existing integer '\"\\u00e9\"'"},
      {"an escaped key before a bare non-ASCII key", "\"é\" = 1\n\"\\u00e9\" = 2\nñ = 3\n",
       "line 2, column 12",
       "Error while parsing key-value pair: cannot redefine existing integer '\"\\u00e9\"'"},
      {"an escaped key in an inline table before a syntax error",
       "x = { \"é\" = 1, \"\\u00e9\" = 2 }\ny = \n", "line 1, column 27",
       "Error while parsing key-value pair: cannot redefine existing integer '\"\\u00e9\"'"},
      {"an escaped header before a syntax error", "[\"é\"]\n[\"\\u00e9\"]\nx = \n",
       "line 2, column 1",
       "Error while parsing table header: cannot redefine existing table '\"\\u00e9\"'"},
      {"an escaped array of tables before a syntax error",
       "[[\"é\"]]\n[\"\\u00e9\".x]\n[\"é\".x]\nx =\n", "line 3, column 1",
       "Error while parsing table header: cannot redefine existing table '\"é\".x'"},
  };
  // Each case pins both the position and the message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_report(c.text, c.position, c.message);
  }
}

TEST(loader_test, redefined_keys_are_named_as_written) {
  // toml++ records a quoted key with two of its characters twice; the report names the key as
  // the text writes it.
  const std::pair<std::string, std::string> cases[] = {
      {"[n.\"ab\"]\n[n.\"ab\"]\n", "table header: cannot redefine existing table 'n.\"ab\"'"},
      {"\"abc\" = 1\n\"abc\" = 2\n", "key-value pair: cannot redefine existing integer '\"abc\"'"},
      {"x = { 'a' = 1, 'a' = 2 }\n", "key-value pair: cannot redefine existing integer ''a''"},
      {"\"\" = 1\n\"\" = 2\n", "key-value pair: cannot redefine existing integer '\"\"'"},
      {"a.'b c'.d = 1\na.'b c'.d = 2\n",
       "key-value pair: cannot redefine existing integer 'a.'b c'.d'"},
      {"a.\"b\\\"c\" = 1\na.\"b\\\"c\" = 2\n",
       "key-value pair: cannot redefine existing integer 'a.\"b\\\"c\"'"},
      {"x = { a = 1 }\n[x.\"yz\".w]\n",
       "table header: cannot insert 'x.\"yz\".w' into existing inline table"},
      {"\"ä\".b = 1\n[\"ä\".\"b\"]\n",
       "table header: cannot redefine existing integer '\"ä\".\"b\"' as table"},
      {"[[a]]\n[a.\"ω\"]\n[a.\"ω\"]\n", "table header: cannot redefine existing table 'a.\"ω\"'"},
      {"a = 1\n[[a]]\n", "table header: cannot redefine existing integer 'a' as array-of-tables"},
  };
  // The message quotes the key as the text writes it: quotes, escapes and blanks inside quotes
  // included, each character once.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto lines = report_lines(text);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ("Error while parsing " + message, lines[4]);
  }
}

TEST(loader_test, long_redefined_keys_are_quoted_as_the_parser_quotes_the_text) {
  // toml++ cuts its messages after 511 bytes. The report quotes a redefined key as toml++ does
  // for the text itself: whole, with its closing quote, when the text's key fits, else cut as
  // toml++ cuts it, at a whole character; never more characters, never doubled ones.
  const std::string pair = "Error while parsing key-value pair: cannot redefine existing integer '";
  const std::string header = "Error while parsing table header: cannot redefine existing table '";
  const std::string e200 = "\"x" + repeat("é", 200) + "\"";
  const std::string e300 = "\"x" + repeat("é", 300) + "\"";
  const std::string a435 = "\"" + repeat("a", 435) + "\"";
  const std::string a436 = "\"" + repeat("a", 436) + "\"";
  // e200 is 403 bytes and is quoted whole. For e300 the cut keeps two more two-byte é in a header
  // than in a pair, 220 against 218. The header's lead "table header: cannot redefine existing
  // table '" is 46 bytes, four fewer than the pair's 50-byte "key-value pair: cannot redefine
  // existing integer '".
  const std::pair<std::string, std::string> cases[] = {
      // Each stand-in would take four bytes and overflow the message.
      {e200 + " = 1\n" + e200 + " = 2\n", pair + e200 + "'"},
      {"[" + e200 + "]\n[" + e200 + "]\n", header + e200 + "'"},
      // toml++ cuts the message for the text itself, between two characters.
      {e300 + " = 1\n" + e300 + " = 2\n", pair + "\"x" + repeat("é", 218)},
      {"[" + e300 + "]\n[" + e300 + "]\n", header + "\"x" + repeat("é", 220)},
      // 511 bytes with the closing quote; one character more and the quote is cut off.
      {a435 + " = 1\n" + a435 + " = 2\n", pair + a435 + "'"},
      {a436 + " = 1\n" + a436 + " = 2\n", pair + a436},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    const auto lines = report_lines(text);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(message, lines[4]);
  }

  // The cut in every place of a quoted last segment of a long dotted key: before, between and
  // after its doubled characters, inside a two-byte character, after its closing quote; in a
  // pair with and without a blank before its `=`, and in a table header.
  const char* const segments[] = {"\"éa\"", "'éü'", "\"é\"", "\"\\u00e9ü\"", "'ab'", "\"\"", "''"};
  struct Form {
    const char* open;
    const char* close;
    const std::string& message;
  };
  const Form forms[] = {{"", " = 1\n", pair}, {"", "=1\n", pair}, {"[", "]\n", header}};
  // Lengths 424 to 451 move the cut across the dot and the last segment, for each segment and each
  // of the three forms.
  for (size_t length = 424; length < 452; ++length) {
    for (const char* segment : segments) {
      for (const Form& form : forms) {
        const std::string key = repeat("a", length) + "." + segment;
        const std::string line = form.open + key + form.close;
        // The trace starts at the last two a's, where the cases differ.
        SCOPED_TRACE(line.substr(length - 2));
        const auto lines = report_lines(line + line);
        ASSERT_GE(lines.size(), 5u);
        ASSERT_EQ(0u, lines[4].find(form.message));
        const std::string shown = lines[4].substr(form.message.size());
        // Accepted: the whole key with its closing quote, or a prefix of the key no longer than
        // it. Anything longer or different would mean characters were added or doubled.
        EXPECT_TRUE(shown == key + "'" || (shown.size() <= key.size() && key.starts_with(shown)))
            << shown.substr(length - 2);
        // No U+FFFD may appear; the shown text must be the key's own characters.
        EXPECT_EQ(std::string::npos, shown.find("\uFFFD"));
      }
    }
  }
}

TEST(loader_test, empty_quoted_last_key_segments_are_quoted_as_written) {
  // After an empty quoted segment toml++ records the character that follows it twice, and of a
  // last segment it drops only the repeat of the `]` or `=` that ends the key.
  const std::pair<std::string, std::string> cases[] = {
      {"[\"\"]\n[\"\"]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [\"\"]\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing table '\"\"'\n"},
      {"[\"ab\".\"\"]\n[\"ab\".\"\"]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [\"ab\".\"\"]\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing table '\"ab\".\"\"'\n"},
      {"[[\"\"]]\n[\"\"]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [\"\"]\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing array '\"\"' as table\n"},
      {"[\"\"]\n[[\"\"]]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [[\"\"]]\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing table '\"\"' as "
       "array-of-tables\n"},
      {"[[\"ab\".\"\"]]\n[[\"ab\".\"\"]]\n[\"ab\".\"\"]\n",
       "TOML parse error at line 3, column 1\n"
       "  |\n"
       "3 | [\"ab\".\"\"]\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing array '\"ab\".\"\"' as table\n"},
      {"[\"ab\".\"\"]\n[[\"ab\".\"\"]]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [[\"ab\".\"\"]]\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing table '\"ab\".\"\"' as "
       "array-of-tables\n"},
      {"['']\n['']\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | ['']\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing table ''''\n"},
      // Empty segments in the middle, and blanks inside the brackets.
      {"[\"a\".\"\".\"\"]\n[\"a\".\"\".\"\"]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [\"a\".\"\".\"\"]\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing table '\"a\".\"\".\"\"'\n"},
      {"[ \"\" ]\n[ \"\" ]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [ \"\" ]\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing table '\"\"'\n"},
      // Keys with escapes: quoted as the refused header writes them.
      {"[\"\\\"\".\"\"]\n[\"\\\"\".\"\"]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [\"\\\"\".\"\"]\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing table '\"\\\"\".\"\"'\n"},
      {"[\"A\".\"\"]\n[\"\\u0041\".\"\"]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [\"\\u0041\".\"\"]\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing table '\"\\u0041\".\"\"'\n"},
      // A non-ASCII key, parsed through stand-ins first.
      {"[\"é\".\"\"]\n[\"é\".\"\"]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [\"é\".\"\"]\n"
       "  | ^\n"
       "Error while parsing table header: cannot redefine existing table '\"é\".\"\"'\n"},
      // Pairs whose key ends at its `=`.
      {"\"\"=1\n\"\"=2\n",
       "TOML parse error at line 2, column 4\n"
       "  |\n"
       "2 | \"\"=2\n"
       "  |    ^\n"
       "Error while parsing key-value pair: cannot redefine existing integer '\"\"'\n"},
      {"a.\"\"=1\na.\"\"=2\n",
       "TOML parse error at line 2, column 6\n"
       "  |\n"
       "2 | a.\"\"=2\n"
       "  |      ^\n"
       "Error while parsing key-value pair: cannot redefine existing integer 'a.\"\"'\n"},
      {"x = {''=1, ''=2}\n",
       "TOML parse error at line 1, column 15\n"
       "  |\n"
       "1 | x = {''=1, ''=2}\n"
       "  |               ^\n"
       "Error while parsing key-value pair: cannot redefine existing integer ''''\n"},
  };
  // Whole reports are compared, so the position, the caret column and the message must all match.
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(expected, report(text));
  }
}

// 530,000 is more than half of the 1,048,576 code points from U+10000 to U+10FFFF.
TEST(loader_test, too_many_distinct_characters_are_refused) {
  // 530,000 distinct characters above U+FFFF: together with the stand-ins they would need,
  // more than U+10000..U+10FFFF holds.
  std::string text = "a = '";
  // Each code point is written by hand in the four-byte UTF-8 form. The last is 0x10000 + 529,999
  // = 0x9164F, still below U+10FFFF, so the text is well-formed and only the count is refused.
  for (char32_t c = 0x10000; c < 0x10000 + 530'000; ++c) {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  text += "'\n";
  const auto lines = report_lines(text);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(
      "Error while parsing: the text holds more distinct non-ASCII characters than the loader "
      "can check",
      lines[4]);
}

// Constructs nested `depth` levels deep, each on a line of its own.
std::vector<std::pair<std::string, std::string>> deep_lines(size_t depth) {
  // Each construct is nested `depth` levels plus its innermost key or value, on a line of its own.
  return {
      {"table header", "[" + repeat("a.", depth) + "a]\n"},
      {"array-of-tables header", "[[" + repeat("a.", depth) + "a]]\n"},
      {"dotted key", repeat("a.", depth) + "a = 1\n"},
      {"inline table", "y = " + repeat("{b=", depth) + "1" + repeat("}", depth) + "\n"},
  };
}

TEST(loader_test, an_error_before_a_too_deep_construct_is_reported) {
  // The parser is never given the construct nested too deep, yet an error before it is reported
  // as it is without that construct: with the same position, line and message.
  struct Item {
    const char* name;
    std::string text;
    std::string position;  // the end of the report's first line
    std::string message;   // its message line
  };
  const Item items[] = {
      {"syntax error", "x = ]\n", "line 1, column 5",
       "Error while parsing key-value pair: expected value, saw ']'"},
      {"redefined table", "[a]\n[a]\n", "line 2, column 1",
       "Error while parsing table header: cannot redefine existing table 'a'"},
      {"redefined non-ASCII table", "[\"é\"]\n[\"é\"]\n", "line 2, column 1",
       "Error while parsing table header: cannot redefine existing table '\"é\"'"},
  };
  // The same texts after a byte-order mark, which moves no position, and after a line that sends
  // them through stand-ins.
  struct Front {
    const char* name;
    std::string text;
    bool same_position;
  };
  const Front fronts[] = {{"plain", "", true},
                          {"after a byte-order mark", "\xEF\xBB\xBF", true},
                          {"after a non-ASCII comment", "# größe\n", false}};
  // 600 is just over the 512 of kNesting; 300000 is far over it.
  for (const size_t depth : {600u, 300000u}) {
    for (const auto& [form, deep] : deep_lines(depth)) {
      for (const Item& item : items) {
        for (const Front& front : fronts) {
          SCOPED_TRACE(std::string(item.name) + ", " + front.name + ", then a " + form + " " +
                       std::to_string(depth) + " deep");
          // `without` is the front and the erring text with no deep construct; the deep line is
          // appended after the error.
          const std::string without = front.text + item.text;
          // Exact positions are checked only where the front adds no line. The comment front moves
          // the error one line down, so there only equality with the report of `without` is
          // checked.
          if (front.same_position) expect_report(without + deep, item.position, item.message);
          EXPECT_EQ(report(without), report(without + deep));
        }
      }
    }
  }
}

TEST(loader_test, the_cut_before_a_too_deep_construct_adds_no_error) {
  // The parser reads the text up to the construct nested too deep. That this part ends there
  // (inside an array or inline table, after a multi-line string) is no error of the text: the
  // construct is refused where it gets too deep. An error before it in the same statement still
  // comes first, and so does the parser's own refusal of values nested deeper than it takes.
  expect_reports_with_and_without_mark({
      {"inside an array", "[" + repeat("a.", 510) + "a]\nx = [[1]]\n", "line 2, column 6",
       kNesting},
      {"inside an inline table after a multi-line string",
       "y = { s = \"\"\"\nü\n\"\"\", " + repeat("k.", 600) + "k = 1 }\n", "line 3, column 6",
       kNesting},
      {"after a value on the same line", "x = 1 " + repeat("a.", 600) + "a = 1\n",
       "line 1, column 7", kNesting},
      {"a redefinition inside the same inline table",
       "y = { a = 1, a = 2,\n" + repeat("k.", 600) + "k = 1 }\n", "line 1, column 18",
       "Error while parsing key-value pair: cannot redefine existing integer 'a'"},
      {"a syntax error inside the same array", "y = [1, 2 3,\n" + repeat("[", 600) + "\n",
       "line 1, column 11", "Error while parsing array: expected comma or closing ']', saw '3'"},
      {"arrays deeper than the parser takes", "a = " + repeat("[", 100000), "line 1, column 261",
       "Error while parsing value: exceeded maximum nested value depth of 256 "
       "(TOML_MAX_NESTED_VALUES)"},
  });
}

TEST(loader_test, nesting_guard_leaves_ordinary_documents_alone) {
  // Dots and brackets inside strings, comments, floats and dates are no nesting; a long but
  // flat document loads.
  std::string flat = doc({{"temperatures", "[" + std::string("0.5, ") + "1.5]"}});
  // 2000 dots then "[[{{" give the 2004-character file checked below.
  flat += "[structure]\nfile = \"" + std::string(2000, '.') + "[[{{\"\n";
  // A multi-line literal whose brackets run across a line break, followed by a comment full of
  // brackets.
  flat += "format = '''" + std::string(2000, '.') + "\n[[[[ ''' # .....[[[[\n";
  flat += "tolerance = 1.5e-3  # größe, ½ ‘quoted’\n\"ключ\" = 'значение'\n";
  // A quoted non-ASCII key and a multi-line string ending in an escaped quote and doubled quotes
  // before its closing delimiter.
  flat += "'é' = \"\"\"\n…\\\"\"\"\"\"\n";
  // 2000 comment lines of dots and brackets, none of which may count toward nesting.
  for (int i = 0; i < 2000; ++i) flat += "# a.b.c.d.e.f [[x.y]]\n";
  // A five-level header, a quoted key holding a dot and a fractional-second date-time: the real
  // depth stays far below the limit.
  flat +=
      "[a.b.c.d.e]\n\"quoted.key\".x.y = [[1.5, 2.5], [3.5]]\nwhen = 1979-05-27T07:32:00.999Z\n";
  const Config c = load_config("\xEF\xBB\xBF" + flat);  // a byte-order mark is allowed
  ASSERT_TRUE(c.structure.has_value());
  EXPECT_EQ(2004u, c.structure->file->size());
  // 1.5e-3 and the literal 0.0015 round to the same double, so exact comparison holds.
  EXPECT_EQ(0.0015, c.structure->tolerance);

  // 256 nested arrays, the parser's own limit, are still within the guard's.
  const std::string deep =
      doc_plus("deep = " + std::string(255, '[') + std::string(255, ']') + "\n");
  // Reaching the parser's own value-depth limit here would throw.
  EXPECT_NO_THROW(load_config(deep));
}

}  // namespace
}  // namespace tarnuq

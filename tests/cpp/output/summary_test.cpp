/*
 * Checks parameter_summary by building a small configuration, changing single settings and
 * comparing either the whole text or one section or line against expected strings. The expected
 * blocks kGrid, kSimulation, kSwitches and kOutput are shared, so a format change in one section
 * only needs editing there. Each block starts with a newline, and the tests join blocks with
 * another "\n", so sections end up separated by a blank line. section() cuts one table out of the
 * full text, so row tests don't depend on the surrounding sections.
 */
#include "output/summary.hpp"

#include <gtest/gtest.h>

namespace tarnuq {
namespace {

// A small configuration without structure, couplings, anisotropy or snapshots.
Config base_config() {
  // Leaves algorithm, boltzmann_constant, pt_interval, progress_log_interval and every other
  // output switch at their defaults, which the expected blocks below spell out (Metropolis, PT
  // disabled, interval 0, false).
  Config c;
  c.grid.dimensions = {4, 4, 1};
  c.grid.sublattices = 2;
  c.grid.spin_magnitudes = {1.0, 2.5};
  c.grid.periodic_boundary = {true, true, false};
  c.simulation.initial_state = InitialState::X;
  c.simulation.model = Model::Heisenberg;
  c.simulation.equilibration_steps = 1000;
  c.simulation.measurement_steps = 5000;
  c.simulation.temperatures = {10.0, 15.0, 20.0};
  c.simulation.num_threads = 4;
  c.output.savefile = "out.txt";
  c.output.energy = true;
  c.output.magnetization = true;
  c.output.stats_interval = 2;
  c.output.progress_bar = false;
  return c;
}

// Spin magnitudes print with one decimal, and the periodic flags print as true/false words.
const std::string kGrid =
    "\nGrid:\n"
    "  Dimensions: [4, 4, 1]\n"
    "  Periodic Boundary: [true, true, false]\n"
    "  Sublattices: 2\n"
    "  Spin Magnitudes: [1.0, 2.5]\n";

// The default kB prints with all its digits and no exponent; each temperature gets four decimals
// followed by three spaces, so the row ends in trailing spaces before its newline.
const std::string kSimulation =
    "\nSimulation Parameters:\n"
    "  Initial State: X\n"
    "  Model: Heisenberg\n"
    "  Equilibration Steps: 1000\n"
    "  Simulation Steps: 5000\n"
    "  Boltzmann Constant (kB): 0.00008617333262145 (eV/K)\n"
    "  Algorithm: Metropolis\n"
    "  Threads: 4\n"
    "  PT (Parallel Tempering): disabled\n"
    "  Temperatures (K):\n"
    "  10.0000   15.0000   20.0000   \n";

// Shared by both full-text tests; the heat capacity and both susceptibility lines read false
// because base_config never switches them on.
const std::string kSwitches =
    "  Energy [E = <H> / N ]: true\n"
    "  Heat Capacity [ C = (⟨E²⟩ - ⟨E⟩²) / (N kB T²) ]: false\n"
    "  Magnetization [ M = ⟨Σ s_i⟩ / N ] : true\n"
    "  Susceptibility [ χ = (⟨M²⟩ - ⟨M⟩²) / (N kB T) ]: false\n"
    "  Magnetization_abs [M = ⟨|Σ s_i|⟩ / N]: false\n"
    "  susceptibility_abs [  χ(|M|) = (⟨|M|²⟩ - ⟨|M|⟩²) / (N kB T) ]: false\n";

// No "Groups:" listing follows the four group lines here because every group switch is off.
const std::string kOutput =
    "\nOutput:\n"
    "  Output File: out.txt\n"
    "  stats_interval: 2\n"
    "  Progress Bar: false\n"
    "  Progress Log Interval: 0\n" +
    kSwitches +
    "  Group Magnetization: false\n"
    "  Group Susceptibility: false\n"
    "  Group |Magnetization|: false\n"
    "  Group |Susceptibility|: false\n";

// With no couplings, anisotropy or snapshots, the Exchange, Anisotropy and Snapshots sections are
// left out entirely, and the text ends with one more newline after Output.
TEST(summary_test, plain_configuration_has_three_sections) {
  EXPECT_EQ(kGrid + "\n" + kSimulation + "\n" + kOutput + "\n", parameter_summary(base_config()));
}

// The extra sections follow Output in the order groups, exchange, anisotropy, snapshots; the group
// listing is closed by its own blank line before the Exchange title.
TEST(summary_test, full_configuration) {
  Config c = base_config();
  c.output.group = {{0}, {1}};
  c.output.group_magnetization = true;
  // Each coupling is {from, to, offset, strength}; the two bonds are mirror images and print as
  // separate rows.
  c.couplings = {{0, 1, {1, 0, -1}, 0.01}, {1, 0, {-1, 0, 1}, 0.01}};
  c.ion_anisotropy = {{{0.0, 0.0, 1.0}, -0.0005}};
  // The four Snapshots fields map in order to equilibration interval, sampling interval,
  // compression level and directory, as the expected lines show.
  c.snapshots = Snapshots{10, 20, 6, "snaps"};
  const std::string expected = kGrid + "\n" + kSimulation + "\n" +
                               "\nOutput:\n"
                               "  Output File: out.txt\n"
                               "  stats_interval: 2\n"
                               "  Progress Bar: false\n"
                               "  Progress Log Interval: 0\n" +
                               kSwitches +
                               "  Group Magnetization: true\n"
                               "  Group Susceptibility: false\n"
                               "  Group |Magnetization|: false\n"
                               "  Group |Susceptibility|: false\n"
                               "  Groups:\n"
                               "    Group 0: [0]\n"
                               "    Group 1: [1]\n"
                               "\n"
                               "\nExchange Parameters:\n"
                               "  from | to  |   x   y   z  | strength (eV)\n"
                               "  0    | 1   |   1   0  -1  | 0.010000000000\n"
                               "  1    | 0   |  -1   0   1  | 0.010000000000\n"
                               "\nAnisotropy Parameters:\n"
                               "   ion   |      saxis     | strength (eV)\n"
                               "  ion0   |    0    0    1 | -0.000500000000\n"
                               "\nSnapshots: Enable\n"
                               "  Equilibration Interval: 10 steps\n"
                               "  Sampling Interval: 20 steps\n"
                               "  Compression Level: 6\n"
                               "  Snapshot Directory: snaps\n"
                               "\n";
  EXPECT_EQ(expected, parameter_summary(c));
}

// The group list is shown exactly when at least one group observable is on.
TEST(summary_test, groups_follow_the_group_switches) {
  const std::string listing = "  Groups:\n    Group 0: [0, 1]\n    Group 1: [2]\n";
  const struct {
    const char* name;
    // A pointer to a bool member lets one loop switch on a different group flag per case.
    bool Output::*on;  // nullptr: every group switch off
  } cases[] = {
      {"none", nullptr},
      {"group_magnetization", &Output::group_magnetization},
      {"group_susceptibility", &Output::group_susceptibility},
      {"group_magnetization_abs", &Output::group_magnetization_abs},
      {"group_susceptibility_abs", &Output::group_susceptibility_abs},
  };
  for (const auto& c : cases) {
    Config config = base_config();
    config.output.group = {{0, 1}, {2}};
    // Turning on a non-group absolute switch shows that the listing depends only on the four group
    // switches.
    config.output.magnetization_abs = true;  // not a group switch
    if (c.on != nullptr) config.output.*c.on = true;
    const std::string text = parameter_summary(config);
    const bool listed = text.find(listing) != std::string::npos;
    EXPECT_EQ(c.on != nullptr, listed) << c.name;
    // Counting every occurrence checks that the title is printed once, not once per enabled
    // switch.
    int titles = 0;
    for (std::size_t at = text.find("Groups:"); at != std::string::npos;
         at = text.find("Groups:", at + 1)) {
      ++titles;
    }
    EXPECT_EQ(c.on != nullptr ? 1 : 0, titles) << c.name;
  }
}

// Each case changes one field of a fresh base_config and only requires its line to appear
// somewhere; on failure the whole summary is printed. The expected lines show kB trimmed of
// trailing zeros and never in exponent form (1.0 as "1", 1e-8 as "0.00000001"). They also show
// temperatures rounded to four decimals (1.23456 as "1.2346"), and an empty temperature list
// leaving just the two-space indent on its row.
TEST(summary_test, simulation_settings) {
  const struct {
    const char* name;
    void (*change)(Simulation&);
    const char* line;
  } cases[] = {
      {"pt", [](Simulation& s) { s.pt_interval = 10; },
       "  PT (Parallel Tempering): enabled, swap every 10 sweeps\n"},
      {"kb_integral", [](Simulation& s) { s.boltzmann_constant = 1.0; },
       "  Boltzmann Constant (kB): 1 (eV/K)\n"},
      {"kb_small", [](Simulation& s) { s.boltzmann_constant = 1e-8; },
       "  Boltzmann Constant (kB): 0.00000001 (eV/K)\n"},
      {"enums",
       [](Simulation& s) {
         // The enums case also sets Wolff, but its expected line covers only initial state and
         // model, which must sit on adjacent lines in that order.
         s.model = Model::Xy;
         s.initial_state = InitialState::Random;
         s.algorithm = Algorithm::Wolff;
       },
       "  Initial State: Random\n  Model: Xy\n"},
      {"wolff", [](Simulation& s) { s.algorithm = Algorithm::Wolff; }, "  Algorithm: Wolff\n"},
      {"temperatures",
       [](Simulation& s) {
         s.temperatures = {0.0, 1.23456, 300.0};
       },
       "  Temperatures (K):\n  0.0000   1.2346   300.0000   \n"},
      {"no_temperatures", [](Simulation& s) { s.temperatures.clear(); },
       "  Temperatures (K):\n  \n"},
      {"huge_thread_count", [](Simulation& s) { s.num_threads = 100000; }, "  Threads: 100000\n"},
  };
  for (const auto& c : cases) {
    Config config = base_config();
    c.change(config.simulation);
    EXPECT_NE(std::string::npos, parameter_summary(config).find(c.line))
        << c.name << "\n"
        << parameter_summary(config);
  }
}

// The text between the table title and the next section.
std::string section(const std::string& text, const std::string& title) {
  const std::size_t start = text.find(title);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find("\n\n", start + title.size());
  return text.substr(start + title.size(),
                     end == std::string::npos ? std::string::npos : end + 1 - start - title.size());
}

// Rows are appended one case at a time, so the expected table keeps the couplings' insertion
// order. The last case shows that values wider than a column push the rest of the row right
// instead of being cut, and that 1e-13 rounds to zero at twelve decimals.
TEST(summary_test, exchange_rows) {
  const struct {
    Coupling coupling;
    const char* row;
  } cases[] = {
      {{0, 0, {0, 0, 0}, 1.0}, "  0    | 0   |   0   0   0  | 1.000000000000\n"},
      {{3, 12, {-1, 10, 2}, -0.0042}, "  3    | 12  |  -1  10   2  | -0.004200000000\n"},
      {{12345, 1234, {-100, 1000, -5}, 1e-13},
       "  12345 | 1234 | -100 1000  -5  | 0.000000000000\n"},
  };
  Config config = base_config();
  std::string rows = "  from | to  |   x   y   z  | strength (eV)\n";
  for (const auto& c : cases) {
    config.couplings.push_back(c.coupling);
    rows += c.row;
  }
  EXPECT_EQ(rows, section(parameter_summary(config), "\nExchange Parameters:\n"));
}

// Axis components print in their shortest form (0.6, not 0.60), right-aligned in narrow columns,
// and a long value such as 0.5773502691896258 breaks the alignment. The ion label is padded to a
// fixed width.
TEST(summary_test, anisotropy_rows) {
  Config config = base_config();
  config.ion_anisotropy = {{{0.0, 0.0, 1.0}, 0.001},
                           {{0.6, 0.0, -0.8}, -2.0},
                           {{0.5773502691896258, 0.5773502691896258, 0.5773502691896258}, 0.0}};
  // Adds ion3 through ion10, so the table reaches a two-digit label.
  for (int i = 3; i < 11; ++i) config.ion_anisotropy.push_back({{1.0, 0.0, 0.0}, 0.5});
  std::string expected =
      "   ion   |      saxis     | strength (eV)\n"
      "  ion0   |    0    0    1 | 0.001000000000\n"
      "  ion1   |  0.6    0 -0.8 | -2.000000000000\n"
      "  ion2   | 0.5773502691896258 0.5773502691896258 0.5773502691896258 | 0.000000000000\n";
  // Only single-digit labels use this pattern; ion10 is written separately because its extra digit
  // takes one padding space.
  for (int i = 3; i < 10; ++i) {
    expected += "  ion" + std::to_string(i) + "   |    1    0    0 | 0.500000000000\n";
  }
  expected += "  ion10  |    1    0    0 | 0.500000000000\n";
  EXPECT_EQ(expected, section(parameter_summary(config), "\nAnisotropy Parameters:\n"));
}

}  // namespace
}  // namespace tarnuq

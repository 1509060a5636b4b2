/*
 * Builds the run's multi-line parameter summary by having each section helper append to one shared
 * string. parameter_summary calls the helpers in a fixed order: grid, optional structure,
 * simulation, output, the exchange and anisotropy tables, and optional snapshots. Each section
 * opens with "\n" and parameter_summary adds a '\n' after most of them, so sections end up
 * separated by blank lines. The left and right helpers pad table columns with spaces but never cut
 * a longer text. The structure section loads the structure again and reports a load failure as a
 * line of text, never as an exception.
 */
#include "output/summary.hpp"

#include <fmt/format.h>

#include <exception>
#include <string_view>

#include "config/structure.hpp"
#include "run_error.hpp"
#include "text.hpp"

namespace tarnuq {
namespace {

// Pads with spaces to `width`; a longer text is kept whole.
std::string left(std::string_view s, std::size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// Right-aligns by padding on the left, e.g. right("7", 3) gives "  7"; a text already at or past
// `width` is returned unchanged.
std::string right(std::string_view s, std::size_t width) {
  std::string out;
  if (s.size() < width) out.assign(width - s.size(), ' ');
  out += s;
  return out;
}

const char* boolean(bool b) { return b ? "true" : "false"; }

// Joins text(item) for each item with ", " inside brackets, e.g. {2, 3} gives "[2, 3]"; an empty
// range gives "[]".
template <class Range, class Text>
std::string list(const Range& items, Text&& text) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += text(item);
  }
  out += ']';
  return out;
}

std::string integer_list(const auto& items) {
  // The lambda takes uint64_t, so each item is converted to that type before it is printed.
  return list(items, [](uint64_t v) { return std::to_string(v); });
}

void grid_summary(std::string& out, const Grid& grid) {
  out += "\nGrid:\n";
  out += fmt::format("  Dimensions: {}\n  Periodic Boundary: {}\n", integer_list(grid.dimensions),
                     list(grid.periodic_boundary, [](bool b) { return std::string(boolean(b)); }));
  out += fmt::format("  Sublattices: {}\n", grid.sublattices);
  out += fmt::format("  Spin Magnitudes: {}\n", text::debug_list(grid.spin_magnitudes));
}

// The structure is read again from its source; a failure shows up in the text only.
void structure_summary(std::string& out, const StructureConf& conf) {
  out += "\n Structure:\n";
  if (conf.file) {
    out += "  Mode: from file\n";
    out += fmt::format("    File: {}\n", *conf.file);
    if (conf.format) out += fmt::format("    Format: {}\n", *conf.format);
  } else {
    out += "  Mode: direct input\n";
  }
  Structure structure;
  // Any std::exception from loading ends this section after the mode lines; error_text shows a
  // RunError's whole message rather than what().
  try {
    structure = load_structure(conf);
  } catch (const std::exception& e) {
    out += fmt::format("  [Failed to parse: {}]\n", error_text(e));
    return;
  }
  out += "  Cell:\n";
  // Each cell row and site position is printed as three components with eight decimals.
  for (const Vec3& row : structure.lattice) {
    out += fmt::format("    {}  {}  {}\n", text::fixed(row[0], 8), text::fixed(row[1], 8),
                       text::fixed(row[2], 8));
  }
  out += "  Positions:\n";
  for (const Vec3& p : structure.sites) {
    out += fmt::format("    {} {} {}\n", text::fixed(p[0], 8), text::fixed(p[1], 8),
                       text::fixed(p[2], 8));
  }
}

void simulation_summary(std::string& out, const Simulation& sim) {
  out += "\nSimulation Parameters:\n";
  out += fmt::format("  Initial State: {}\n", display_name(sim.initial_state));
  out += fmt::format("  Model: {}\n", display_name(sim.model));
  out += fmt::format("  Equilibration Steps: {}\n", sim.equilibration_steps);
  out += fmt::format("  Simulation Steps: {}\n", sim.measurement_steps);
  out += fmt::format("  Boltzmann Constant (kB): {} (eV/K)\n", text::plain(sim.boltzmann_constant));
  out += fmt::format("  Algorithm: {}\n", display_name(sim.algorithm));
  out += fmt::format("  Threads: {}\n", sim.num_threads);
  // A pt_interval of zero means parallel tempering is off; any other value is the swap period in
  // sweeps.
  if (sim.pt_interval != 0) {
    out +=
        fmt::format("  PT (Parallel Tempering): enabled, swap every {} sweeps\n", sim.pt_interval);
  } else {
    out += "  PT (Parallel Tempering): disabled\n";
  }
  out += "  Temperatures (K):\n  ";
  // All temperatures go on one line with four decimals, each followed by three spaces; an empty
  // list leaves a line holding only the two-space indent.
  for (const double t : sim.temperatures) {
    out += text::fixed(t, 4);
    out += "   ";
  }
  out += '\n';
}

void output_summary(std::string& out, const Output& o) {
  out += "\nOutput:\n";
  out += fmt::format("  Output File: {}\n", o.savefile);
  out += fmt::format("  stats_interval: {}\n", o.stats_interval);
  out += fmt::format("  Progress Bar: {}\n", boolean(o.progress_bar));
  out += fmt::format("  Progress Log Interval: {}\n", o.progress_log_interval);
  // The observable switches are printed in this order, one "label true/false" line each.
  const std::pair<std::string_view, bool> switches[] = {
      {"  Energy [E = <H> / N ]: ", o.energy},
      {"  Heat Capacity [ C = (⟨E²⟩ - ⟨E⟩²) / (N kB T²) ]: ", o.heat_capacity},
      {"  Magnetization [ M = ⟨Σ s_i⟩ / N ] : ", o.magnetization},
      {"  Susceptibility [ χ = (⟨M²⟩ - ⟨M⟩²) / (N kB T) ]: ", o.susceptibility},
      {"  Magnetization_abs [M = ⟨|Σ s_i|⟩ / N]: ", o.magnetization_abs},
      {"  susceptibility_abs [  χ(|M|) = (⟨|M|²⟩ - ⟨|M|⟩²) / (N kB T) ]: ", o.susceptibility_abs},
      {"  Group Magnetization: ", o.group_magnetization},
      {"  Group Susceptibility: ", o.group_susceptibility},
      {"  Group |Magnetization|: ", o.group_magnetization_abs},
      {"  Group |Susceptibility|: ", o.group_susceptibility_abs},
  };
  for (const auto& [label, on] : switches) {
    out += label;
    out += boolean(on);
    out += '\n';
  }
  // The group lists are printed only when at least one group observable is on; groups are numbered
  // from 0.
  if (o.group_magnetization || o.group_susceptibility || o.group_magnetization_abs ||
      o.group_susceptibility_abs) {
    out += "  Groups:\n";
    for (std::size_t g = 0; g < o.group.size(); ++g) {
      out += fmt::format("    Group {}: {}\n", g, integer_list(o.group[g]));
    }
  }
}

void snapshot_summary(std::string& out, const Snapshots& s) {
  out += "\nSnapshots: Enable\n";
  out += fmt::format("  Equilibration Interval: {} steps\n", s.equilibration_interval);
  out += fmt::format("  Sampling Interval: {} steps\n", s.measurement_interval);
  out += fmt::format("  Compression Level: {}\n", s.compression_level);
  out += fmt::format("  Snapshot Directory: {}\n", s.save_directory);
}

// Strengths carry twelve decimals; the width of 8 never pads such a text.
std::string strength_text(double x) { return right(text::fixed(x, 12), 8); }

std::string exchange_summary_row(const Coupling& c) {
  // The widths match the header written in parameter_summary: from 4, to 3, offsets right-aligned
  // in 3.
  return fmt::format("  {} | {} | {} {} {}  | {}", left(std::to_string(c.from_sublattice), 4),
                     left(std::to_string(c.to_sublattice), 3),
                     right(std::to_string(c.offset[0]), 3), right(std::to_string(c.offset[1]), 3),
                     right(std::to_string(c.offset[2]), 3), strength_text(c.strength));
}

std::string anisotropy_summary_row(const IonAnisotropy& a) {
  // Unlike the exchange row, this ends with its own newline; the caller puts the "  ion{i}| "
  // prefix in front of it.
  return fmt::format("{} {} {} | {}\n", right(text::plain(a.axis[0]), 4),
                     right(text::plain(a.axis[1]), 4), right(text::plain(a.axis[2]), 4),
                     strength_text(a.strength));
}

}  // namespace

std::string parameter_summary(const Config& config) {
  std::string out;
  grid_summary(out, config.grid);
  out += '\n';
  if (config.structure) {
    structure_summary(out, *config.structure);
    out += '\n';
  }
  simulation_summary(out, config.simulation);
  out += '\n';
  output_summary(out, config.output);
  out += '\n';
  // A table whose list is empty is left out entirely, header included.
  if (!config.couplings.empty()) {
    out += "\nExchange Parameters:\n";
    out += fmt::format("  {} | {} | {} {} {}  | {}\n", left("from", 4), left("to", 3),
                       right("x", 3), right("y", 3), right("z", 3), right("strength (eV)", 12));
    for (const Coupling& c : config.couplings) {
      out += exchange_summary_row(c);
      out += '\n';
    }
  }
  if (!config.ion_anisotropy.empty()) {
    out += "\nAnisotropy Parameters:\n";
    out += fmt::format("  {} | {}     | {}\n", left(" ion ", 6), right("saxis", 10),
                       right("strength (eV)", 12));
    for (std::size_t i = 0; i < config.ion_anisotropy.size(); ++i) {
      // The ion index is left-padded to 4, e.g. i = 0 gives "  ion0   | " before the row.
      out += fmt::format("  ion{}| {}", left(std::to_string(i), 4),
                         anisotropy_summary_row(config.ion_anisotropy[i]));
    }
  }
  if (config.snapshots) {
    snapshot_summary(out, *config.snapshots);
    out += '\n';
  }
  return out;
}

}  // namespace tarnuq

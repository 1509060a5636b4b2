/*
 * Checks a loaded Config section by section, throwing RunError at the first failure, and turns
 * each temperature_range into concrete values appended to the simulation's temperatures.
 * validate_config runs the grid, simulation, exchange, structure, output, snapshot and path checks
 * in that order, passing the sublattice count n to every check that indexes sublattices.
 * validate_simulation changes the config: once ranges pass, temperatures holds their expansion.
 * validate_structure calls load_structure to compare the site count, so it can fail for reasons
 * beyond the configured values.
 */
#include "config/validate.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "config/structure.hpp"
#include "config/toml_report.hpp"
#include "config/unicode_ws.hpp"
#include "run_error.hpp"
#include "text.hpp"

namespace tarnuq {
namespace {

using text::plain;

// All ranges together; each temperature later becomes a replica with its own lattice.
constexpr size_t kMaxTemperatures = 1'000'000;

// Rejects zero of either sign, negatives, NaN and infinities; positive subnormals pass.
bool greater_than_zero(double x) { return std::isfinite(x) && x > 0.0; }

// -0.0 is not negative.
bool finite_non_negative(double x) { return std::isfinite(x) && !(x < 0.0); }

// Blank means empty after trimming Unicode white space, so a value made only of spaces or U+3000
// counts as empty.
bool blank(const std::string& s) { return unicode::trim(s).empty(); }

// Case-insensitive for ASCII letters only: "Poscar" and "VASP" pass, while any surrounding spaces
// make the value fail.
bool is_structure_format(const std::string& format) {
  std::string lower = format;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "vasp" || lower == "poscar" || lower == "contcar";
}

// Dimensions come before sublattices and the magnitude count before the magnitudes, so the message
// names the first problem in that order.
void validate_grid(const Grid& grid) {
  for (size_t i = 0; i < 3; ++i) {
    if (grid.dimensions[i] == 0) {
      throw RunError(fmt::format("dimensions[{}] must be greater than zero", i));
    }
  }
  if (grid.sublattices == 0) throw RunError("sublattices must be greater than zero");
  if (grid.spin_magnitudes.size() != grid.sublattices) {
    throw RunError(fmt::format("spin_magnitude length ({}) does not match sublattices ({})",
                               grid.spin_magnitudes.size(), grid.sublattices));
  }
  for (size_t i = 0; i < grid.spin_magnitudes.size(); ++i) {
    const double m = grid.spin_magnitudes[i];
    if (!greater_than_zero(m)) {
      throw RunError(fmt::format("spin_magnitudes[{}] ({}) must be finite and greater than zero", i,
                                 plain(m)));
    }
  }
}

const char* const kParallelTemperingNeedsTwo =
    "parallel tempering requires at least two temperatures when pt_interval is greater than zero";

void validate_simulation(Simulation& sim) {
  // Written as a subtraction so the check itself cannot wrap: equilibration 2^64-10 with
  // measurement 11 exceeds max minus equilibration, which is 9, and is refused.
  if (sim.measurement_steps > std::numeric_limits<uint64_t>::max() - sim.equilibration_steps) {
    throw RunError("equilibration_steps plus measurement_steps is too large");
  }
  if (sim.measurement_steps == 0) throw RunError("measurement_steps must be greater than zero");
  if (sim.num_threads == 0) throw RunError("num_threads must be greater than zero");
  if (!greater_than_zero(sim.boltzmann_constant)) {
    throw RunError(fmt::format("boltzmann_constant ({}) must be finite and greater than zero",
                               plain(sim.boltzmann_constant)));
  }

  // An explicit list takes this branch; combining it with ranges is an error, and the branch
  // returns before any range check runs.
  if (!sim.temperatures.empty()) {
    if (!sim.temperature_range.empty()) {
      throw RunError(
          "Only one of 'temperatures' or 'temperature_range' can be specified, not both");
    }
    for (size_t i = 0; i < sim.temperatures.size(); ++i) {
      const double t = sim.temperatures[i];
      // Zero passes here, unlike the strictly positive spin magnitudes and Boltzmann constant.
      if (!finite_non_negative(t)) {
        throw RunError(
            fmt::format("temperatures[{}] ({}) must be finite and non-negative", i, plain(t)));
      }
    }
    // The list is non-empty in this branch, so only a single temperature conflicts with tempering.
    if (sim.temperatures.size() == 1 && sim.pt_interval != 0) {
      throw RunError(kParallelTemperingNeedsTwo);
    }
    return;
  }

  if (sim.temperature_range.empty()) {
    throw RunError("Either 'temperatures' or 'temperature_range' must be specified");
  }
  // Each range is checked and expanded before the next one is checked, so when a later range
  // fails, earlier expansions are already in temperatures.
  for (const TemperatureRange& r : sim.temperature_range) {
    if (!std::isfinite(r.start)) {
      throw RunError(fmt::format("temperature_range start ({}) must be finite", plain(r.start)));
    }
    if (!std::isfinite(r.end)) {
      throw RunError(fmt::format("temperature_range end ({}) must be finite", plain(r.end)));
    }
    if (!std::isfinite(r.step)) {
      throw RunError(fmt::format("temperature_range step ({}) must be finite", plain(r.step)));
    }
    if (r.start < 0.0) {
      throw RunError(
          fmt::format("temperature_range start ({}) must be non-negative", plain(r.start)));
    }
    // A zero or negative step would never reach end; a positive step too small to move t is caught
    // in expand_temperature_range.
    if (r.step <= 0.0) {
      throw RunError(fmt::format("temperature_range step ({}) must be positive", plain(r.step)));
    }
    // start equal to end is accepted and expands to that one temperature.
    if (r.start > r.end) {
      throw RunError(
          fmt::format("temperature_range start ({}) must be less than or equal to end ({})",
                      plain(r.start), plain(r.end)));
    }
    expand_temperature_range(r, sim.temperatures);
  }
  // Ranges add up: two ranges of one temperature each give two temperatures and satisfy tempering.
  if (sim.pt_interval != 0 && sim.temperatures.size() <= 1) {
    throw RunError(kParallelTemperingNeedsTwo);
  }
}

void validate_exchange(const Exchange& e, uint64_t n) {
  if (!std::isfinite(e.strength)) {
    throw RunError(fmt::format("exchange strength ({}) must be finite", plain(e.strength)));
  }
  // Each present selector counts as 1, so none, two or all three fail this one check.
  const int kinds = int{e.offsets.has_value()} + int{e.neighbor_order.has_value()} +
                    int{e.distance_range.has_value()};
  if (kinds != 1) {
    throw RunError(
        "exactly one of `offsets`, `neighbor_order`, or `distance_range` must be specified");
  }
  if (e.offsets) {
    if (e.offsets->empty()) throw RunError("offsets must contain at least one offset");
    if (!e.from_sublattice || !e.to_sublattice) {
      throw RunError(
          "when using `offsets`, both `from_sublattice` and `to_sublattice` must be specified");
    }
  }
  // to_sublattice alone is refused; from_sublattice alone, both, or neither are accepted.
  if (e.neighbor_order) {
    if (*e.neighbor_order == 0) throw RunError("neighbor_order must be greater than zero");
    if (e.to_sublattice && !e.from_sublattice) {
      throw RunError(
          "`from_sublattice` must be specified when using `neighbor_order` with `to_sublattice`");
    }
  }
  if (e.distance_range) {
    const double min = (*e.distance_range)[0];
    const double max = (*e.distance_range)[1];
    if (!std::isfinite(min)) {
      throw RunError(fmt::format("distance_range minimum ({}) must be finite", plain(min)));
    }
    if (!std::isfinite(max)) {
      throw RunError(fmt::format("distance_range maximum ({}) must be finite", plain(max)));
    }
    if (min < 0.0) {
      throw RunError(fmt::format("distance_range minimum ({}) must be non-negative", plain(min)));
    }
    // min equal to max is accepted.
    if (min > max) {
      throw RunError(
          fmt::format("distance_range maximum ({}) must be greater than or equal to minimum ({})",
                      plain(max), plain(min)));
    }
    if (e.to_sublattice && !e.from_sublattice) {
      throw RunError(
          "`from_sublattice` must be specified when using `distance_range` with `to_sublattice`");
    }
  }
  // Indices are zero-based and run after the kind-specific checks: with n = 4, indices 0 to 3
  // pass.
  if (e.from_sublattice && *e.from_sublattice >= n) {
    throw RunError(fmt::format(
        "from_sublattice index ({}) is out of range, must be less than sublattices count ({})",
        *e.from_sublattice, n));
  }
  if (e.to_sublattice && *e.to_sublattice >= n) {
    throw RunError(fmt::format(
        "to_sublattice index ({}) is out of range, must be less than sublattices count ({})",
        *e.to_sublattice, n));
  }
}

// Determinant of the 3x3 cell by cofactor expansion along the first row; its absolute value is the
// volume spanned by the three row vectors.
double triple_product(const Cell& a) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

void validate_structure(const StructureConf& s, uint64_t n) {
  // Only a present but blank path fails; leaving file out is allowed.
  if (s.file && blank(*s.file)) throw RunError("structure file path must not be empty");
  if (s.format) {
    if (blank(*s.format)) throw RunError("format must not be empty");
    if (!is_structure_format(*s.format)) {
      throw RunError(fmt::format(
          "unsupported structure format `{}`; only POSCAR/CONTCAR/VASP are supported", *s.format));
    }
    // Content is checked before the need for a file, so an unsupported format without a file
    // reports the format error.
    if (!s.file) throw RunError("`format` is only valid when loading from a `file`");
  }
  if (s.tolerance && !finite_non_negative(*s.tolerance)) {
    throw RunError(
        fmt::format("tolerance ({}) must be finite and non-negative", plain(*s.tolerance)));
  }
  if (s.cell) {
    const Cell& cell = *s.cell;
    for (size_t row = 0; row < 3; ++row) {
      for (size_t col = 0; col < 3; ++col) {
        if (!std::isfinite(cell[row][col])) {
          throw RunError(
              fmt::format("cell[{}][{}] ({}) must be finite", row, col, plain(cell[row][col])));
        }
      }
    }
    // A NaN determinant (overflowing products) compares false and passes.
    if (std::fabs(triple_product(cell)) <= std::numeric_limits<double>::epsilon()) {
      // The threshold is the absolute machine epsilon, about 2.2e-16, regardless of the cell's
      // scale, so a valid but very small cell is refused too.
      throw RunError("cell vectors must define a non-zero volume");
    }
  }
  if (s.positions) {
    if (s.positions->empty()) throw RunError("positions must contain at least one position");
    for (size_t i = 0; i < s.positions->size(); ++i) {
      for (size_t j = 0; j < 3; ++j) {
        const double x = (*s.positions)[i][j];
        if (!std::isfinite(x)) {
          throw RunError(fmt::format("positions[{}][{}] ({}) must be finite", i, j, plain(x)));
        }
      }
    }
  }

  if (s.magnetic_indices) {
    // The count is 0 when positions are absent; the flag tells the two cases apart.
    validate_magnetic_indices(*s.magnetic_indices, s.positions.has_value(),
                              s.positions ? s.positions->size() : 0);
    // With magnetic_indices only the selected count must equal n, and the function returns without
    // loading the structure.
    if (s.magnetic_indices->size() != n) {
      throw RunError(
          fmt::format("number of magnetic_indices ({}) does not match the number of sublattices "
                      "({})",
                      s.magnetic_indices->size(), n));
    }
    return;
  }
  // Inline positions with a cell and no file are counted directly, giving a positions-specific
  // message before any load.
  if (s.positions && s.cell && !s.file && s.positions->size() != n) {
    throw RunError(
        fmt::format("number of provided positions ({}) does not match the number of sublattices "
                    "({})",
                    s.positions->size(), n));
  }
  // Loaded only for its site count here; the result is discarded once compared.
  const Structure structure = load_structure(s);
  if (structure.sites.size() != n) {
    throw RunError(fmt::format(
        "number of atoms ({}) does not match sublattices ({}); use `magnetic_indices` to select a "
        "subset if there are non-magnetic atoms",
        structure.sites.size(), n));
  }
}

void validate_output(const Output& out, uint64_t n) {
  const bool any = out.energy || out.heat_capacity || out.magnetization || out.susceptibility ||
                   out.magnetization_abs || out.susceptibility_abs || out.group_magnetization ||
                   out.group_susceptibility || out.group_magnetization_abs ||
                   out.group_susceptibility_abs;
  // At least one of the ten observable flags must be set.
  if (!any) throw RunError("No output fields specified: Please enable at least one observable.");
  if (blank(out.savefile)) throw RunError("savefile must not be empty");
  if (out.stats_interval == 0) throw RunError("stats_interval must be greater than zero");
  const bool group_output = out.group_magnetization || out.group_susceptibility ||
                            out.group_magnetization_abs || out.group_susceptibility_abs;
  // Groups are required only for group observables; groups listed without them are still checked
  // below.
  if (group_output && out.group.empty()) throw RunError("group output requires at least one group");
  for (size_t i = 0; i < out.group.size(); ++i) {
    if (out.group[i].empty()) throw RunError(fmt::format("group[{}] must not be empty", i));
    for (const uint64_t s : out.group[i]) {
      if (s >= n) {
        throw RunError(fmt::format(
            "group[{}] sublattice index ({}) is out of range, must be less than sublattices "
            "count ({})",
            i, s, n));
      }
    }
  }
}

void require_no_nul(const char* key, const std::string& path) {
  // Any NUL byte anywhere in the string fails; key names the setting in the message.
  if (path.find('\0') != std::string::npos) {
    throw RunError(fmt::format("{} ({}) must not contain a NUL character", key, quoted(path)));
  }
}

}  // namespace

void validate_config(Config& config) {
  // Read before validate_grid runs, so it is the raw count; the later checks run only after the
  // grid has passed.
  const uint64_t n = config.grid.sublattices;
  validate_grid(config.grid);
  validate_simulation(config.simulation);
  for (const Exchange& e : config.exchange) validate_exchange(e, n);
  if (config.structure) validate_structure(*config.structure, n);
  validate_output(config.output, n);
  // Levels 0 to 9 pass; the level is checked only when snapshots are configured.
  if (config.snapshots && config.snapshots->compression_level > 9) {
    throw RunError(fmt::format("Snapshot compression_level must be between 0 and 9, got {}",
                               config.snapshots->compression_level));
  }
  // The operating system ends a path at its first NUL, so the run would write elsewhere.
  require_no_nul("savefile", config.output.savefile);
  // Checked only when snapshots are configured, after every other check has passed.
  if (config.snapshots) require_no_nul("save_directory", config.snapshots->save_directory);
}

void expand_temperature_range(const TemperatureRange& range, std::vector<double>& temperatures) {
  // Repeated addition, not start + k*step: the list must match accumulated sums exactly.
  // The slack is absolute (K), the same for every range.
  const double limit = range.end + 1e-8;
  // With start 0, end 1 and step 0.25 the loop appends 0, 0.25, 0.5, 0.75 and 1; the slack keeps
  // an end reached with rounding error, as start 0.1 step 0.1 reaches 0.30000000000000004 against
  // end 0.3.
  for (double t = range.start; t <= limit; t += range.step) {
    // A step that cannot move t (or a huge count) would never end or would fill memory.
    if (temperatures.size() >= kMaxTemperatures || t + range.step == t) {
      throw RunError(
          fmt::format("temperature_range expands to more than {} temperatures", kMaxTemperatures));
    }
    temperatures.push_back(t);
  }
}

}  // namespace tarnuq

#include "runner/couplings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "config/structure.hpp"
#include "lattice/neighbors.hpp"
#include "run_error.hpp"
#include "text.hpp"

namespace tarnuq {
namespace {

// A neighbour-order search doubles its radius this many times before giving up silently.
constexpr int kRadiusAttempts = 32;
constexpr double kDefaultTolerance = 1e-4;

NeighborSearchInput search_input(const Structure& structure, const Grid& grid) {
  NeighborSearchInput input;
  input.sites = structure.sites;
  input.lattice = structure.lattice;
  input.tolerance = structure.tolerance.value_or(kDefaultTolerance);
  input.periodic = grid.periodic_boundary;
  return input;
}

// The candidates of one entry: the given pair, every target of the given source, or all pairs.
std::vector<NeighborCandidate> collect(const NeighborSearchInput& input, const Exchange& e,
                                       double min, double max) {
  if (e.from_sublattice && e.to_sublattice) {
    return neighbors_between(input, *e.from_sublattice, *e.to_sublattice, min, max);
  }
  if (e.from_sublattice) return neighbors_from(input, *e.from_sublattice, min, max);
  return neighbors_all_pairs(input, min, max);
}

const Structure& require_structure(const std::optional<Structure>& structure, const char* key) {
  if (!structure) {
    throw RunError(
        fmt::format("Incomplete configuration: when using `{}`, `structure` must be set.", key));
  }
  return *structure;
}

void resolve_neighbor_order(const Exchange& e, const Structure& structure, const Grid& grid,
                            std::vector<Coupling>& out) {
  const NeighborSearchInput input = search_input(structure, grid);
  double r0 = 1e-6;
  for (const Vec3& row : structure.lattice) {
    const double length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    if (length > r0) r0 = length;  // NaN compares false and is passed over
  }
  for (int k = 0; k < kRadiusAttempts; ++k) {
    const double radius = std::ldexp(r0, k);
    const std::vector<ShellBond> shell =
        select_shell(collect(input, e, 0.0, radius), *e.neighbor_order, input.tolerance);
    if (shell.empty()) continue;
    for (const ShellBond& b : shell) out.push_back({b.from, b.to, b.offset, e.strength});
    return;
  }
}

void resolve_distance_range(const Exchange& e, const Structure& structure, const Grid& grid,
                            std::vector<Coupling>& out) {
  const NeighborSearchInput input = search_input(structure, grid);
  const auto [min, max] = *e.distance_range;
  for (const NeighborCandidate& c : collect(input, e, min, max)) {
    out.push_back({c.from, c.to, c.offset, e.strength});
  }
}

// The direction of an anisotropy axis as a unit vector. Refuses a non-finite component, then an
// axis of zero length. When the squared length is a normal number the components are divided by
// its root as they are; otherwise (its squares overflow, or underflow to zero or to a subnormal
// sum that has lost its precision) the axis is first divided by its largest magnitude, which
// keeps the direction and brings the squared length into [1, 3].
Vec3 unit_axis(const Vec3& axis) {
  if (!std::ranges::all_of(axis, [](double c) { return std::isfinite(c); })) {
    throw RunError(
        fmt::format("Anisotropy direction vector {} must be finite", text::debug_list(axis)));
  }
  if (std::ranges::all_of(axis, [](double c) { return c == 0.0; })) {
    throw RunError(
        fmt::format("Anisotropy direction vector {} has zero length", text::debug_list(axis)));
  }
  auto [x, y, z] = axis;
  double s = (x * x + y * y) + z * z;
  if (!std::isnormal(s)) {
    const double largest = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
    x /= largest;
    y /= largest;
    z /= largest;
    s = (x * x + y * y) + z * z;
  }
  const double length = std::sqrt(s);
  return {x / length, y / length, z / length};
}

}  // namespace

void resolve_couplings(Config& config) {
  std::vector<Coupling> resolved;
  for (const Exchange& e : config.exchange) {
    // Read afresh for every entry, offsets included: a structure that cannot be loaded ends
    // the run even when no entry needs it.
    std::optional<Structure> structure;
    if (config.structure) structure = load_structure(*config.structure);
    if (e.offsets) {
      for (const auto& offset : *e.offsets) {
        resolved.push_back({*e.from_sublattice, *e.to_sublattice, offset, e.strength});
      }
    } else if (e.neighbor_order) {
      resolve_neighbor_order(e, require_structure(structure, "neighbor_order"), config.grid,
                             resolved);
    } else if (e.distance_range) {
      resolve_distance_range(e, require_structure(structure, "distance_range"), config.grid,
                             resolved);
    }
  }
  // A failed entry leaves the Config's list as it was.
  config.couplings.insert(config.couplings.end(), resolved.begin(), resolved.end());
}

void normalize_anisotropy(Config& config) {
  if (!config.anisotropy) return;
  const Anisotropy& a = *config.anisotropy;
  const size_t k = std::min(a.axis.size(), a.strength.size());
  std::vector<IonAnisotropy> entries;
  entries.reserve(k);
  for (size_t i = 0; i < k; ++i) {
    entries.push_back({unit_axis(a.axis[i]), a.strength[i]});
  }
  // The lattice gives sublattice i entry i; a partial list would leave sublattices silently
  // without anisotropy.
  if (k > 0 && k < config.grid.sublattices) {
    throw RunError(fmt::format(
        "anisotropy has {} entries but sublattices is {}; give one axis and one strength per "
        "sublattice",
        k, config.grid.sublattices));
  }
  config.ion_anisotropy = std::move(entries);
}

}  // namespace tarnuq

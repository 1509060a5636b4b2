#include "lattice/neighbors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "run_error.hpp"
#include "text.hpp"

namespace tarnuq {
namespace {

// Offset boxes beyond this many cells are refused: the enumeration visits every cell and keeps
// about half of them as candidates.
constexpr double kMaxBoxCells = 100'000'000.0;

// A search that keeps more candidates than this (480 MB, twice that while sorting) is refused
// as well; no crystal needs ten million bonds from one exchange entry.
constexpr size_t kMaxCandidates = 10'000'000;

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// Float to i64 as a saturating cast: NaN gives 0, out-of-range values clamp.
int64_t saturating_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

bool all_finite(const NeighborSearchInput& input) {
  const auto finite = [](const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
  };
  return std::all_of(input.sites.begin(), input.sites.end(), finite) &&
         std::all_of(input.lattice.begin(), input.lattice.end(), finite);
}

struct Range {
  int64_t low = 0;
  int64_t high = 0;  // inclusive
};

// Key under which signed integers order like the IEEE total order of the doubles.
int64_t total_order_key(double x) {
  auto bits = std::bit_cast<int64_t>(x);
  bits ^= static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
  return bits;
}

// The offsets of each axis for one pair at radius max; an open axis (or a degenerate cell)
// uses offset 0 alone.
std::array<Range, 3> offset_box(const NeighborSearchInput& input, const Vec3& d, double max) {
  const Cell& a = input.lattice;
  std::array<Range, 3> box{};
  const Vec3 a2xa3 = cross(a[1], a[2]);
  const double det = dot(a[0], a2xa3);
  if (std::fabs(det) <= std::numeric_limits<double>::epsilon()) return box;
  const Vec3 a3xa1 = cross(a[2], a[0]);
  const Vec3 a1xa2 = cross(a[0], a[1]);
  const std::array<Vec3, 3> b{
      Vec3{a2xa3[0] / det, a2xa3[1] / det, a2xa3[2] / det},
      Vec3{a3xa1[0] / det, a3xa1[1] / det, a3xa1[2] / det},
      Vec3{a1xa2[0] / det, a1xa2[1] / det, a1xa2[2] / det},
  };
  for (size_t i = 0; i < 3; ++i) {
    if (!input.periodic[i]) continue;
    const double f = dot(d, b[i]);
    const double w = max * norm(b[i]);
    box[i].low = saturating_add(saturating_i64(std::floor(f - w)), -1);
    box[i].high = saturating_add(saturating_i64(std::ceil(f + w)), 1);
  }
  return box;
}

double cell_count(const std::array<Range, 3>& box) {
  double cells = 1.0;
  for (const Range& r : box) {
    if (r.high < r.low) return 0.0;  // only with a negative radius
    cells *= static_cast<double>(r.high) - static_cast<double>(r.low) + 1.0;
  }
  return cells;
}

Vec3 separation(const NeighborSearchInput& input, uint64_t from, uint64_t to) {
  if (!all_finite(input)) {
    throw RunError(
        "structure has non-finite lattice vectors or positions; cannot search neighbours");
  }
  const Vec3& r_from = input.sites.at(from);
  const Vec3& r_to = input.sites.at(to);
  return {r_from[0] - r_to[0], r_from[1] - r_to[1], r_from[2] - r_to[2]};
}

}  // namespace

double neighbor_search_cells(const NeighborSearchInput& input, uint64_t from, uint64_t to,
                             double max) {
  return cell_count(offset_box(input, separation(input, from, to), max));
}

void check_neighbor_search_size(double cells, double max) {
  if (!(cells <= kMaxBoxCells)) {
    throw RunError(
        fmt::format("neighbour search radius {} is too large for this cell", text::plain(max)));
  }
}

namespace {

// Enumerates the offset box of one pair and appends the candidates in the window to `out`.
void append_pair(const NeighborSearchInput& input, uint64_t from, uint64_t to, double min,
                 double max, std::vector<NeighborCandidate>& out) {
  const Vec3 d = separation(input, from, to);
  const Cell& a = input.lattice;
  const std::array<Range, 3> box = offset_box(input, d, max);
  const double cells = cell_count(box);
  check_neighbor_search_size(cells, max);
  if (cells == 0.0) return;

  const double lower = min - input.tolerance;
  const double upper = max + input.tolerance;
  // Each loop runs low..high inclusive and stops at high, so high = INT64_MAX cannot overflow.
  for (int64_t k1 = box[0].low;; ++k1) {
    for (int64_t k2 = box[1].low;; ++k2) {
      for (int64_t k3 = box[2].low;; ++k3) {
        if (!(from == to && k1 == 0 && k2 == 0 && k3 == 0)) {
          const auto x1 = static_cast<double>(k1);
          const auto x2 = static_cast<double>(k2);
          const auto x3 = static_cast<double>(k3);
          Vec3 v;
          for (size_t j = 0; j < 3; ++j) {
            v[j] = d[j] - (x1 * a[0][j] + x2 * a[1][j] + x3 * a[2][j]);
          }
          const double dist = norm(v);
          // NaN fails both comparisons and is never in the window.
          if (dist >= lower && dist <= upper) {
            if (out.size() >= kMaxCandidates) {
              throw RunError(fmt::format("neighbour search radius {} is too large for this cell",
                                         text::plain(max)));
            }
            out.push_back({from, to, {k1, k2, k3}, dist});
          }
        }
        if (k3 == box[2].high) break;
      }
      if (k2 == box[1].high) break;
    }
    if (k1 == box[0].high) break;
  }
}

}  // namespace

std::vector<NeighborCandidate> neighbors_between(const NeighborSearchInput& input, uint64_t from,
                                                 uint64_t to, double min, double max) {
  std::vector<NeighborCandidate> found;
  append_pair(input, from, to, min, max, found);
  return found;
}

std::vector<NeighborCandidate> neighbors_from(const NeighborSearchInput& input, uint64_t from,
                                              double min, double max) {
  const uint64_t n = input.sites.size();
  // The bounds hold for the whole search, not per pair: many sites must not multiply them.
  double cells = 0.0;
  for (uint64_t to = 0; to < n; ++to) cells += neighbor_search_cells(input, from, to, max);
  check_neighbor_search_size(cells, max);
  std::vector<NeighborCandidate> found;
  for (uint64_t to = 0; to < n; ++to) append_pair(input, from, to, min, max, found);
  return found;
}

std::vector<NeighborCandidate> neighbors_all_pairs(const NeighborSearchInput& input, double min,
                                                   double max) {
  const uint64_t n = input.sites.size();
  double cells = 0.0;
  for (uint64_t from = 0; from < n; ++from) {
    for (uint64_t to = 0; to < n; ++to) cells += neighbor_search_cells(input, from, to, max);
  }
  check_neighbor_search_size(cells, max);
  std::vector<NeighborCandidate> found;
  for (uint64_t from = 0; from < n; ++from) {
    for (uint64_t to = 0; to < n; ++to) append_pair(input, from, to, min, max, found);
  }
  return found;
}

std::vector<ShellBond> select_shell(std::vector<NeighborCandidate> candidates, uint64_t n,
                                    double tolerance) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const NeighborCandidate& x, const NeighborCandidate& y) {
                     return total_order_key(x.distance) < total_order_key(y.distance);
                   });
  std::vector<ShellBond> shell_bonds;
  uint64_t shell = 0;
  double reference = 0.0;  // first (smallest) distance of the current shell
  for (const NeighborCandidate& c : candidates) {
    if (std::fabs(c.distance - reference) > tolerance) {
      ++shell;
      reference = c.distance;
    }
    if (shell == n) {
      shell_bonds.push_back({c.from, c.to, c.offset});
    } else if (shell > n) {
      break;
    }
  }
  return shell_bonds;
}

}  // namespace tarnuq

#include "lattice/grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "logging.hpp"
#include "physical_memory.hpp"
#include "run_error.hpp"
#include "text.hpp"

namespace tarnuq {
namespace {

constexpr uint64_t kMaxSites = std::numeric_limits<uint32_t>::max();  // 32-bit neighbour indices
constexpr uint32_t kNoSite = std::numeric_limits<uint32_t>::max();    // never a site index

// The exact decimal text of a product of 64-bit factors, which may exceed every integer type.
std::string product_text(std::initializer_list<uint64_t> factors) {
  std::vector<uint32_t> limbs{1};  // base 10^9, least significant first
  for (const uint64_t f : factors) {
    unsigned __int128 carry = 0;
    for (uint32_t& limb : limbs) {
      const unsigned __int128 v = static_cast<unsigned __int128>(limb) * f + carry;
      limb = static_cast<uint32_t>(v % 1000000000u);
      carry = v / 1000000000u;
    }
    while (carry != 0) {
      limbs.push_back(static_cast<uint32_t>(carry % 1000000000u));
      carry /= 1000000000u;
    }
  }
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
  std::string out = fmt::format("{}", limbs.back());
  for (size_t k = limbs.size() - 1; k-- > 0;) out += fmt::format("{:09}", limbs[k]);
  return out;
}

[[noreturn]] void throw_too_large(const Grid& grid) {
  const auto& d = grid.dimensions;
  throw RunError(fmt::format("lattice of {} sites is too large to allocate",
                             product_text({grid.sublattices, d[0], d[1], d[2]})));
}

SpinAxis axis_of(InitialState state) {
  switch (state) {
    case InitialState::X:
      return SpinAxis::X;
    case InitialState::Y:
      return SpinAxis::Y;
    default:
      return SpinAxis::Z;
  }
}

// Euclidean remainder of t by d (d > 0): a value in [0, d) for any sign and size of t.
uint64_t wrap(int64_t t, uint64_t d) {
  const auto ds = static_cast<int64_t>(d);  // d < 2^32
  const int64_t r = t % ds;
  return static_cast<uint64_t>(r < 0 ? r + ds : r);
}

// One coupling as the bond loop needs it. On a periodic axis `shift` is the offset reduced to
// [0, dim); on an open axis `open_offset` is the raw offset and the cell must stay inside.
struct PreparedCoupling {
  uint64_t to_first_site;  // first site of the target sublattice
  std::array<int64_t, 3> open_offset;
  std::array<uint64_t, 3> shift;
  double strength;
};

template <class S>
Lattice<S> build(const Config& config, u128 seed) {
  const Grid& grid = config.grid;
  const uint64_t subs = grid.sublattices;
  const auto [nx, ny, nz] = grid.dimensions;
  if (grid.spin_magnitudes.size() < subs) {
    throw RunError(fmt::format("`spin_magnitudes` has {} entries for {} sublattices",
                               grid.spin_magnitudes.size(), subs));
  }
  // A refused axis ends the build before any spin exists.
  const InitialState initial = config.simulation.initial_state;
  if (subs > 0 && initial != InitialState::Random) (void)S::along_axis(axis_of(initial), 1.0);

  uint64_t cells = 0, n = 0;
  if (__builtin_mul_overflow(nx, ny, &cells) || __builtin_mul_overflow(cells, nz, &cells) ||
      __builtin_mul_overflow(cells, subs, &n) || n > kMaxSites) {
    throw_too_large(grid);
  }

  // Upper bound of the bond count: every coupling on every cell of its source sublattice.
  uint64_t bond_bound = 0;
  for (const Coupling& c : config.couplings) {
    if (c.from_sublattice >= subs || c.to_sublattice >= subs) continue;  // adds nothing
    if (__builtin_add_overflow(bond_bound, cells, &bond_bound)) throw_too_large(grid);
  }
  // Everything the build keeps, estimated in floating point so that no product overflows. A
  // lattice that needs more than the machine's physical memory is refused before anything is
  // allocated, so that it ends with an error instead of paging or the out-of-memory killer.
  double group_entries = 0.0;
  for (const auto& g : config.output.group) group_entries += static_cast<double>(g.size());
  const double bytes =
      static_cast<double>(n) * (sizeof(S) + sizeof(double) + sizeof(SiteAnisotropy) +
                                sizeof(uint64_t) + sizeof(uint32_t)) +
      static_cast<double>(subs) * sizeof(std::vector<PreparedCoupling>) +
      static_cast<double>(bond_bound) * (sizeof(uint32_t) + sizeof(double)) +
      group_entries * static_cast<double>(cells) * sizeof(uint64_t);
  if (bytes > static_cast<double>(physical_memory_bytes())) throw_too_large(grid);

  // Couplings grouped by source sublattice, list order kept.
  const std::array<bool, 3> periodic = grid.periodic_boundary;
  const std::array<uint64_t, 3> dims{nx, ny, nz};
  std::vector<std::vector<PreparedCoupling>> by_source(subs);
  for (const Coupling& c : config.couplings) {
    if (c.from_sublattice >= subs || c.to_sublattice >= subs) continue;
    PreparedCoupling p{c.to_sublattice * cells, c.offset, {}, c.strength};
    for (int a = 0; a < 3; ++a) {
      if (periodic[a]) p.shift[a] = wrap(c.offset[a], dims[a]);
    }
    by_source[c.from_sublattice].push_back(p);
  }

  Lattice<S> lattice;
  lattice.n = n;
  lattice.nx = nx;
  lattice.ny = ny;
  lattice.nz = nz;
  lattice.sublattices = subs;
  lattice.terms = {!config.couplings.empty(), !config.ion_anisotropy.empty()};

  // Group site lists: each named sublattice contributes its sites in site order.
  const auto& group_conf = config.output.group;
  lattice.groups.resize(group_conf.size());
  for (size_t g = 0; g < group_conf.size(); ++g) {
    auto& list = lattice.groups[g];
    list.reserve(group_conf[g].size() * cells);
    for (const uint64_t s : group_conf[g]) {
      if (s >= subs) {
        throw RunError(fmt::format("group {} names sublattice {} of {}", g, s, subs));
      }
      const uint64_t first = s * cells;
      for (uint64_t k = 0; k < cells; ++k) list.push_back(first + k);
    }
  }

  // One initial spin per sublattice, copied to all of its cells.
  lattice.rng = McgRng(seed);
  lattice.spins.reserve(n);
  lattice.magnitudes.reserve(n);
  for (uint64_t sub = 0; sub < subs; ++sub) {
    const double m = grid.spin_magnitudes[sub];
    const S spin = initial == InitialState::Random ? S::random(lattice.rng, m)
                                                   : S::along_axis(axis_of(initial), m);
    lattice.spins.insert(lattice.spins.end(), cells, spin);
    lattice.magnitudes.insert(lattice.magnitudes.end(), cells, m);
  }

  // Anisotropy per site; entries beyond the sublattice count are never read, and a missing
  // entry leaves the default (0, (0, 0, 1)).
  lattice.anisotropy.resize(n);
  const auto& ion = config.ion_anisotropy;
  const bool log_anisotropy = logging::enabled(logging::Level::Debug);
  if (!ion.empty()) {
    for (uint64_t sub = 0; sub < subs && sub < ion.size(); ++sub) {
      const SiteAnisotropy a{ion[sub].strength, ion[sub].axis};
      std::fill_n(lattice.anisotropy.begin() + static_cast<ptrdiff_t>(sub * cells), cells, a);
      if (log_anisotropy) {
        for (uint64_t k = 0; k < cells; ++k) {
          logging::debug("tarnuq::lattice::grid", "({}, {})", text::debug(a.strength),
                         text::debug_list(a.axis));
        }
      }
    }
  }

  lattice.bond_offsets.resize(n + 1);
  lattice.bond_targets.reserve(bond_bound);
  lattice.bond_strengths.reserve(bond_bound);
  // last_seen[j] = the last site that listed j: finds a repeated target in O(1) per bond.
  std::vector<uint32_t> last_seen(n, kNoSite);

  uint64_t i = 0;
  for (uint64_t sub = 0; sub < subs; ++sub) {
    const auto& couplings = by_source[sub];
    for (uint64_t x = 0; x < nx; ++x) {
      for (uint64_t y = 0; y < ny; ++y) {
        for (uint64_t z = 0; z < nz; ++z, ++i) {
          lattice.bond_offsets[i] = lattice.bond_targets.size();
          const std::array<uint64_t, 3> cell{x, y, z};
          for (const PreparedCoupling& c : couplings) {
            std::array<uint64_t, 3> t;
            bool inside = true;
            for (int a = 0; a < 3; ++a) {
              if (periodic[a]) {
                t[a] = cell[a] + c.shift[a];
                if (t[a] >= dims[a]) t[a] -= dims[a];
              } else {
                // 0 <= cell + offset < dim, without forming the sum.
                const int64_t lo = -static_cast<int64_t>(cell[a]);
                const auto hi = static_cast<int64_t>(dims[a] - cell[a]);
                inside = inside && c.open_offset[a] >= lo && c.open_offset[a] < hi;
                t[a] = cell[a] + static_cast<uint64_t>(c.open_offset[a]);
              }
            }
            if (!inside) continue;
            const uint64_t j = c.to_first_site + (t[0] * ny + t[1]) * nz + t[2];
            if (last_seen[j] == i) {
              throw RunError(
                  "Duplicate neighbor indices found in your exchange coupling configuration. "
                  "Please ensure all neighbor indices are unique.");
            }
            last_seen[j] = static_cast<uint32_t>(i);
            lattice.bond_targets.push_back(static_cast<uint32_t>(j));
            lattice.bond_strengths.push_back(c.strength);
          }
        }
      }
    }
  }
  lattice.bond_offsets[n] = lattice.bond_targets.size();
  if (lattice.bond_targets.size() != lattice.bond_strengths.size()) {
    throw RunError(fmt::format(
        "unexpected exchange data length: exchange_ptr={}, exchange_neighbors={}, exchanges={}",
        lattice.bond_targets.size(), lattice.bond_targets.size(), lattice.bond_strengths.size()));
  }
  return lattice;
}

}  // namespace

// A lattice within reach that finds the memory taken fails with std::bad_alloc, which the run
// reports as "out of memory".
template <class S>
Lattice<S> build_lattice(const Config& config, u128 seed) {
  try {
    return build<S>(config, seed);
  } catch (const std::length_error&) {
    throw_too_large(config.grid);  // a size no vector can hold
  }
}

template <class S>
SnapshotArray spins_to_array(const Lattice<S>& lattice) {
  SnapshotArray array;
  array.shape = {lattice.sublattices, lattice.nx, lattice.ny, lattice.nz, 3};
  array.data.resize(lattice.n * 3);
  // Site order is the row-major order of the first four axes.
  double* out = array.data.data();
  for (const S& s : lattice.spins) {
    const Vec3 v = to_vec3(s);
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
    out += 3;
  }
  return array;
}

template Lattice<IsingSpin> build_lattice<IsingSpin>(const Config&, u128);
template Lattice<XYSpin> build_lattice<XYSpin>(const Config&, u128);
template Lattice<HeisenbergSpin> build_lattice<HeisenbergSpin>(const Config&, u128);
template SnapshotArray spins_to_array<IsingSpin>(const Lattice<IsingSpin>&);
template SnapshotArray spins_to_array<XYSpin>(const Lattice<XYSpin>&);
template SnapshotArray spins_to_array<HeisenbergSpin>(const Lattice<HeisenbergSpin>&);

}  // namespace tarnuq

/*
 * Tests for building lattices from a configuration: the layout of site indices, neighbour lists
 * along open or periodic axes, refusal of repeated targets and unsupported initial axes, seeding,
 * group and anisotropy lists, size limits, and how allocation failures surface. Most cases build
 * through build_lattice with seed 1 and compare the RunError message that build_error returns,
 * where an empty string stands for a build that went through. Neighbour lists are copied into
 * vectors so gtest can compare and print them. The allocation test uses FailingAllocation to fail
 * each allocation of one build in turn.
 */
#include "lattice/grid.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <string>
#include <vector>

#include "../failing_allocation.hpp"
#include "../kernel_fixture.hpp"
#include "run_error.hpp"

namespace tarnuq {
namespace {

using testing::bond;
using testing::grid_config;

// The message the build gives when one site reaches the same target site twice.
const char* const kDuplicate =
    "Duplicate neighbor indices found in your exchange coupling configuration. Please ensure "
    "all neighbor indices are unique.";

// Returns the RunError message of a build, or an empty string when it succeeds; any other
// exception, std::bad_alloc included, passes through to the test.
template <class S = IsingSpin>
std::string build_error(const Config& config) {
  try {
    (void)build_lattice<S>(config, 1);
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

// Copies the site's neighbour list into a vector so EXPECT_EQ can compare and print it.
std::vector<uint32_t> neighbors_of(const Lattice<IsingSpin>& lattice, uint64_t i) {
  const auto list = lattice.site(i).exchange_neighbors;
  return {list.begin(), list.end()};
}

// The expectations fix the strides: 1 for the fourth index, 4 for the third, 3*4 = 12 for the
// second and 2*3*4 = 24 for the first, so (1, 1, 2, 3) gives 24 + 12 + 8 + 3 = 47.
TEST(grid_test, site_index_order) {
  EXPECT_EQ(0u, site_index(0, 0, 0, 0, 2, 3, 4));
  EXPECT_EQ(1u, site_index(0, 0, 0, 1, 2, 3, 4));
  EXPECT_EQ(4u, site_index(0, 0, 1, 0, 2, 3, 4));
  EXPECT_EQ(12u, site_index(0, 1, 0, 0, 2, 3, 4));
  EXPECT_EQ(24u + 23u, site_index(1, 1, 2, 3, 2, 3, 4));
}

// One case: the length of a grid along x, whether x wraps, the x offset of its single coupling,
// and the expected neighbour list of each x.
struct WrapCase {
  const char* name;
  uint64_t dim;
  bool periodic;
  int64_t offset;
  std::vector<std::vector<uint32_t>> neighbors;  // per x, the target x of the one coupling
};

// One sublattice along x; the coupling's offset decides each site's neighbour list.
TEST(grid_test, target_cells_wrap_or_stop_at_open_ends) {
  // The extreme offsets check that reducing an offset cannot overflow; on an open axis they reach
  // no cell at all.
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // On a periodic axis the target is (x + offset) mod n: for "-3 on periodic 2", x = 0 gives -3
  // mod 2 = 1 and x = 1 gives 0. On an open axis a target outside 0..n-1 is dropped: with -2 on
  // length 3, only x = 2 reaches 0.
  const WrapCase cases[] = {
      {"-3 on periodic 2", 2, true, -3, {{1}, {0}}},
      {"+5 on periodic 2", 2, true, 5, {{1}, {0}}},
      {"-(n+1) is one step back", 3, true, -4, {{2}, {0}, {1}}},
      {"multiple of n is the same cell", 3, true, 6, {{0}, {1}, {2}}},
      {"+1 on open 3", 3, false, 1, {{1}, {2}, {}}},
      {"-2 on open 3", 3, false, -2, {{}, {}, {0}}},
      {"huge on open", 3, false, kMax, {{}, {}, {}}},
      {"most negative on open", 3, false, kMin, {{}, {}, {}}},
      {"most negative on periodic 3", 3, true, kMin, {{1}, {2}, {0}}},  // -2^63 = 1 (mod 3)
      {"+1 on periodic 1: itself", 1, true, 1, {{0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // y and z have length 1 and a zero offset, so only the x axis decides the targets.
    const Config config = grid_config({c.dim, 1, 1}, 1, {c.periodic, true, true},
                                      {bond(0, 0, {c.offset, 0, 0}, 1.0)});
    const auto lattice = build_lattice<IsingSpin>(config, 1);
    ASSERT_EQ(c.dim, lattice.n);
    for (uint64_t x = 0; x < c.dim; ++x) EXPECT_EQ(c.neighbors[x], neighbors_of(lattice, x)) << x;
  }
}

TEST(grid_test, bonds_are_directed_and_in_coupling_order) {
  // Two sublattices on a 2x2x1 grid; couplings only from sublattice 0, in a chosen order.
  const Config config = grid_config({2, 2, 1}, 2, {true, true, false},
                                    {bond(0, 1, {0, 0, 0}, 0.5), bond(0, 0, {0, 1, 0}, -1.0),
                                     bond(0, 1, {1, 0, 0}, 2.0), bond(0, 5, {0, 0, 0}, 9.0)});
  const auto lattice = build_lattice<IsingSpin>(config, 1);
  ASSERT_EQ(8u, lattice.n);
  // Site (0, x=1, y=0): sublattice 1 same cell (4 + 2), itself shifted in y (1), sublattice 1
  // at x = 0 (4 + 0). The coupling to the missing sublattice 5 adds nothing.
  const auto site = lattice.site(2);
  // The list follows the order of the couplings, not the order of the indices: 6 comes before 3
  // and 4.
  EXPECT_EQ((std::vector<uint32_t>{6, 3, 4}), neighbors_of(lattice, 2));
  EXPECT_EQ((std::vector<double>{0.5, -1.0, 2.0}),
            std::vector<double>(site.exchanges.begin(), site.exchanges.end()));
  // One pointer entry per neighbour: the coupling to the missing sublattice is left out here as
  // well.
  ASSERT_EQ(3u, site.exchange_ptr.size());
  // Each entry points into the lattice's own spin storage and carries its coupling's strength.
  EXPECT_EQ(&lattice.spins[3], &site.exchange_ptr[1].spin);
  EXPECT_EQ(-1.0, site.exchange_ptr[1].strength);
  // Sites 4 to 7 form sublattice 1, which has no couplings of its own; the bonds from sublattice 0
  // add no entries in the other direction.
  for (uint64_t i = 4; i < 8; ++i) EXPECT_TRUE(neighbors_of(lattice, i).empty()) << i;
  // The flags follow the configuration: there are bonds, but no ion_anisotropy list.
  EXPECT_TRUE(lattice.terms.exchange);
  EXPECT_FALSE(lattice.terms.anisotropy);
}

// A repeat is checked by target site, not by offset: on two cells +1 and -1 both reach the other
// cell, and on three cells -2 = +1 (mod 3); on one cell the offsets +1 and 0 both reach the site
// itself.
TEST(grid_test, repeated_target_is_refused) {
  struct {
    const char* name;
    std::array<uint64_t, 3> dims;
    std::vector<Coupling> couplings;
    bool duplicate;
  } cases[] = {
      {"+1 and -1 on two cells",
       {2, 1, 1},
       {bond(0, 0, {1, 0, 0}, 1), bond(0, 0, {-1, 0, 0}, 1)},
       true},
      {"same offset twice, other J",
       {3, 1, 1},
       {bond(0, 0, {1, 0, 0}, 1), bond(0, 0, {1, 0, 0}, 2)},
       true},
      {"+1 and -2 on three cells",
       {3, 1, 1},
       {bond(0, 0, {1, 0, 0}, 1), bond(0, 0, {-2, 0, 0}, 1)},
       true},
      {"self once on one cell", {1, 1, 1}, {bond(0, 0, {1, 0, 0}, 1)}, false},
      {"self twice on one cell",
       {1, 1, 1},
       {bond(0, 0, {1, 0, 0}, 1), bond(0, 0, {0, 0, 0}, 1)},
       true},
      {"+1 and -1 on three cells",
       {3, 1, 1},
       {bond(0, 0, {1, 0, 0}, 1), bond(0, 0, {-1, 0, 0}, 1)},
       false},
      // The same target reached from different sites is no repeat.
      {"other sites, same target", {2, 1, 1}, {bond(0, 0, {1, 0, 0}, 1)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Config config = grid_config(c.dims, 1, {true, true, true}, c.couplings);
    // A case that is no repeat must build without any error.
    EXPECT_EQ(c.duplicate ? kDuplicate : "", build_error(config));
  }
}

// These expectations show which initial axes each spin type accepts: IsingSpin refuses x and y,
// XYSpin refuses z, and HeisenbergSpin accepts z.
TEST(grid_test, refused_initial_axes) {
  Config config = grid_config({2, 1, 1}, 1, {true, true, true}, {}, InitialState::X);
  EXPECT_EQ("IsingSpin does not support creating spins along the x-axis", build_error(config));
  EXPECT_EQ("", build_error<XYSpin>(config));
  config.simulation.initial_state = InitialState::Y;
  EXPECT_EQ("IsingSpin does not support creating spins along the y-axis", build_error(config));
  config.simulation.initial_state = InitialState::Z;
  EXPECT_EQ("XYSpin does not support creating spins along the z-axis", build_error<XYSpin>(config));
  EXPECT_EQ("", build_error<HeisenbergSpin>(config));
  // The refusal comes before a duplicate could be found.
  config.couplings = {bond(0, 0, {1, 0, 0}, 1), bond(0, 0, {-1, 0, 0}, 1)};
  // On two cells these couplings form a repeat, yet the axis message still comes first.
  EXPECT_EQ("XYSpin does not support creating spins along the z-axis", build_error<XYSpin>(config));
}

// 2x2x2 cells make sites 0 to 7 sublattice 0 and sites 8 to 15 sublattice 1; each sublattice takes
// one spin, drawn in sublattice order with its own magnitude.
TEST(grid_test, one_random_spin_per_sublattice_from_the_seed) {
  Config config = grid_config({2, 2, 2}, 2, {true, true, true}, {}, InitialState::Random);
  config.grid.spin_magnitudes = {1.0, 2.5};
  const u128 seed = (static_cast<u128>(77) << 64) | 1234;
  const auto lattice = build_lattice<HeisenbergSpin>(config, seed);
  McgRng replay(seed);
  const HeisenbergSpin first = HeisenbergSpin::random(replay, 1.0);
  const HeisenbergSpin second = HeisenbergSpin::random(replay, 2.5);
  for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(first, lattice.spins[i]) << i;
  for (uint64_t i = 8; i < 16; ++i) EXPECT_EQ(second, lattice.spins[i]) << i;
  // Equal generator states show that the build draws exactly these two spins from the seed and
  // nothing more.
  EXPECT_EQ(replay.state(), lattice.rng.state());
  EXPECT_EQ(2.5, lattice.site(9).magnitude);
}

// Sites 0 and 1 belong to sublattice 0 and sites 2 and 3 to sublattice 1.
TEST(grid_test, group_lists_and_anisotropy) {
  Config config = grid_config({2, 1, 1}, 2, {true, true, true}, {}, InitialState::Z);
  config.output.group = {{1, 0}, {1, 1}, {}};
  config.ion_anisotropy = {{{1.0, 0.0, 0.0}, 0.25}, {{0.0, 1.0, 0.0}, -0.5}, {{0, 0, 1}, 7.0}};
  const auto lattice = build_lattice<HeisenbergSpin>(config, 1);
  ASSERT_EQ(3u, lattice.groups.size());
  // A group lists the sites of its sublattices in the order given, so {1, 0} becomes 2, 3, 0, 1,
  // and a sublattice named twice contributes its sites twice.
  EXPECT_EQ((std::vector<uint64_t>{2, 3, 0, 1}), lattice.groups[0]);
  EXPECT_EQ((std::vector<uint64_t>{2, 3, 2, 3}), lattice.groups[1]);
  EXPECT_TRUE(lattice.groups[2].empty());
  // The extra third entry is never read.
  EXPECT_EQ(0.25, lattice.site(1).anisotropy.strength);
  EXPECT_EQ((Vec3{1.0, 0.0, 0.0}), lattice.site(1).anisotropy.axis);
  EXPECT_EQ(-0.5, lattice.site(2).anisotropy.strength);
  EXPECT_EQ((Vec3{0.0, 1.0, 0.0}), lattice.site(3).anisotropy.axis);
  EXPECT_TRUE(lattice.terms.anisotropy);
  EXPECT_FALSE(lattice.terms.exchange);
  // A short list (normally completed by the run entry) leaves the defaults.
  config.ion_anisotropy.resize(1);
  const auto partial = build_lattice<HeisenbergSpin>(config, 1);
  // Without an entry, a sublattice keeps strength 0 along the z axis.
  EXPECT_EQ(0.0, partial.site(3).anisotropy.strength);
  EXPECT_EQ((Vec3{0.0, 0.0, 1.0}), partial.site(3).anisotropy.axis);
}

// The site count is the product of the three sizes and the sublattice count, printed in full even
// past 64 bits: 2^40 * 2^40 * 3 * 5 = 15 * 2^80 = 18133887294219437620592640.
TEST(grid_test, oversized_grids_end_with_an_error) {
  struct {
    const char* name;
    std::array<uint64_t, 3> dims;
    uint64_t sublattices;
    size_t couplings;
    const char* message;
  } cases[] = {
      {"2^32 sites",
       {1ULL << 16, 1ULL << 16, 1},
       1,
       0,
       "lattice of 4294967296 sites is too large to allocate"},
      {"product beyond 64 bits",
       {1ULL << 40, 1ULL << 40, 3},
       5,
       0,
       "lattice of 18133887294219437620592640 sites is too large to allocate"},
      {"largest factors",
       {~0ULL, ~0ULL, ~0ULL},
       8,
       0,
       "lattice of 50216813883093446102519538579558808206140574835118868267000 sites is too "
       "large to allocate"},
      // 2^32 - 1 sites fit the indices but not the memory of this machine.
      {"memory", {65535, 65537, 1}, 1, 64, "lattice of 4294967295 sites is too large to allocate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Coupling> couplings;
    // Offsets 0 to k-1 along x reach distinct cells on every grid here, so no repeat is reported;
    // they only make each site's bond lists longer.
    for (size_t k = 0; k < c.couplings; ++k) {
      couplings.push_back(bond(0, 0, {static_cast<int64_t>(k), 0, 0}, 1.0));
    }
    Config config = grid_config(c.dims, 1, {true, true, true}, couplings);
    // The count is set after grid_config, which filled in a single sublattice, so the magnitudes
    // are assigned again.
    config.grid.sublattices = c.sublattices;
    config.grid.spin_magnitudes.assign(c.sublattices > 8 ? 8 : c.sublattices, 1.0);
    EXPECT_EQ(c.message, build_error<HeisenbergSpin>(config));
  }
}

// A lattice within the machine's reach whose memory runs out fails with std::bad_alloc, which
// the run reports as "out of memory", whichever allocation of the build fails: the k-th for
// k = 1, 2, ... until the build goes through. Never the message for a size out of reach.
TEST(grid_test, allocation_failure_is_out_of_memory_not_too_large) {
  Config config = grid_config({4, 3, 2}, 2, {true, true, true},
                              {bond(0, 0, {1, 0, 0}, 1.0), bond(0, 1, {0, 1, 0}, 0.5)});
  config.output.group = {{1, 0}};
  config.ion_anisotropy = {{{0, 0, 1}, 0.1}, {{1, 0, 0}, 0.2}};
  uint64_t failures = 0;
  bool built = false;
  // Each pass fails one later allocation than the previous pass; the loop stops at the first build
  // that goes through.
  for (uint64_t k = 1; k <= 100 && !built; ++k) {
    try {
      // The destructor disarms at the end of the scope, also when the exception propagates, so the
      // catch handlers and gtest allocate normally.
      const testing::FailingAllocation failing(k);
      (void)build_lattice<HeisenbergSpin>(config, 1);
      // A failure that fired while the build still completed would mean the bad_alloc was caught
      // inside the build.
      EXPECT_FALSE(failing.failed()) << "allocation " << k << " failed unnoticed";
      built = true;
    } catch (const std::bad_alloc&) {
      ++failures;
    } catch (const RunError& e) {
      ADD_FAILURE() << "allocation " << k << ": " << e.what();
    }
  }
  // Within 100 passes, k must exceed the number of allocations one build makes.
  EXPECT_TRUE(built);
  EXPECT_GE(failures, 9u);  // at least one per list of the lattice and of the build
}

TEST(grid_test, short_magnitude_list_is_refused_not_read_past) {
  Config config = grid_config({2, 1, 1}, 3, {true, true, true}, {});
  config.grid.spin_magnitudes = {1.0, 1.0};
  // The length is checked against the sublattice count before any magnitude is read.
  EXPECT_EQ("`spin_magnitudes` has 2 entries for 3 sublattices", build_error(config));
}

TEST(grid_test, spins_to_array_writes_every_component) {
  Config config = grid_config({1, 2, 1}, 2, {true, true, true}, {}, InitialState::Z);
  config.grid.spin_magnitudes = {1.5, 2.0};
  auto lattice = build_lattice<IsingSpin>(config, 1);
  lattice.spins[1].s = -1.5;
  const SnapshotArray array = spins_to_array(lattice);
  // The shape holds the sublattice count, the three grid sizes, then three components per site.
  EXPECT_EQ((std::array<uint64_t, 5>{2, 1, 2, 1, 3}), array.shape);
  // An Ising spin fills only the third component: site 0 is 1.5, site 1 holds the -1.5 set above,
  // and sites 2 and 3 have sublattice 1's 2.0.
  EXPECT_EQ((std::vector<double>{0, 0, 1.5, 0, 0, -1.5, 0, 0, 2.0, 0, 0, 2.0}), array.data);

  Config xy = grid_config({2, 1, 1}, 1, {true, true, true}, {}, InitialState::Y);
  auto xy_lattice = build_lattice<XYSpin>(xy, 1);
  xy_lattice.spins[0] = {0.6, -0.8};
  // An XY spin is written as (x, y, 0); site 1 keeps its initial y-axis spin of magnitude 1.
  EXPECT_EQ((std::vector<double>{0.6, -0.8, 0, 0, 1, 0}), spins_to_array(xy_lattice).data);
}

// Sites store pointers into the spin buffer, so moving a lattice must keep that buffer and not
// copy it.
TEST(grid_test, lattice_moves_keep_views_valid) {
  auto built = build_lattice<IsingSpin>(testing::ring_config(4, 1.0, InitialState::Z), 1);
  const IsingSpin* storage = built.spins.data();
  std::vector<Lattice<IsingSpin>> lattices;
  lattices.push_back(std::move(built));
  const auto site = lattices[0].site(1);
  EXPECT_EQ(storage, lattices[0].spins.data());
  // On the ring, site 1 reaches 2 through +1 and 0 through -1, in coupling order, and both
  // pointers refer to the moved lattice's storage.
  EXPECT_EQ(&lattices[0].spins[2], &site.exchange_ptr[0].spin);
  EXPECT_EQ(&lattices[0].spins[0], &site.exchange_ptr[1].spin);
}

}  // namespace
}  // namespace tarnuq

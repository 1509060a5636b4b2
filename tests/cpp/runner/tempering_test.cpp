#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../test_files.hpp"
#include "calculators/energy.hpp"
#include "config/loader.hpp"
#include "config/validate.hpp"
#include "output/snapshots.hpp"
#include "run_error.hpp"
#include "runner/couplings.hpp"
#include "runner/driver.hpp"
#include "runner/modes.hpp"
#include "spin/spin.hpp"

namespace tarnuq {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Schedule {
  uint64_t total, interval;
  std::vector<TemperingBlock> blocks;
};

TEST(tempering_test, blocks_and_exchange_phases) {
  const Schedule cases[] = {
      // 25 sweeps every 10: phases after 10 (pairs from 1) and 20 (pairs from 0), none after 25.
      {25, 10, {{10, true, 1}, {20, true, 0}, {25, false, 0}}},
      {20, 10, {{10, true, 1}, {20, false, 0}}},
      {5, 10, {{5, false, 0}}},  // one block, no exchange at all
      {3, 1, {{1, true, 1}, {2, true, 0}, {3, false, 1}}},
      {UINT64_MAX, UINT64_MAX - 1, {{UINT64_MAX - 1, true, 1}, {UINT64_MAX, false, 1}}},
  };
  for (const auto& c : cases) {
    uint64_t done = 0;
    std::vector<TemperingBlock> got;
    while (done < c.total) {
      got.push_back(next_tempering_block(done, c.total, c.interval));
      done = got.back().end;
    }
    ASSERT_EQ(c.blocks.size(), got.size()) << c.total << "/" << c.interval;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.blocks[i].end, got[i].end);
      EXPECT_EQ(c.blocks[i].exchange, got[i].exchange);
      if (got[i].exchange) {
        EXPECT_EQ(c.blocks[i].first_pair, got[i].first_pair);
      }
    }
  }
}

TEST(tempering_test, exchange_acceptance) {
  struct Case {
    double dE, beta_a, beta_b, u;
    bool accept;
  };
  const Case cases[] = {
      {-1.0, 2.0, 1.0, 0.999, false},  // exp(-1) = 0.37 < u
      {-1.0, 2.0, 1.0, 0.3, true},     // exp(-1) = 0.37 >= u
      {1.0, 2.0, 1.0, 0.999, true},    // favourable: always
      {0.0, 2.0, 1.0, 0.999, true},    // equal energies: always
      {-5.0, 1.5, 1.5, 0.999, true},   // duplicated temperature: always
      {0.5, 1.0, 2.0, 0.0, true},      // u = 0 accepts every finite product
      {1.0, kInf, 1.0, 0.5, true},     // T = 0 at i: swap when its replica is higher
      {-1.0, kInf, 1.0, 0.0, false},
      {0.0, kInf, 1.0, 0.0, false},
      {-1.0, 1.0, kInf, 0.5, true},  // T = 0 at i+1: swap when E_a < E_b
      {1.0, 1.0, kInf, 0.0, false},
      {1.0, kInf, kInf, 0.0, false},  // two zero temperatures never exchange
      {-1.0, kInf, kInf, 0.0, false},
      {std::nan(""), 2.0, 1.0, 0.0, false},  // NaN product rejects
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.accept, accept_exchange(c.dE, c.beta_a, c.beta_b, c.u))
        << c.dE << " " << c.beta_a << " " << c.beta_b << " " << c.u;
}

TEST(tempering_test, progress_settings) {
  struct Case {
    uint64_t equil, measure, log_setting;
    bool bar;
    uint64_t expected_interval;
  };
  // Standard error is not a terminal under ctest, so bars are never visible here.
  const Case cases[] = {
      {0, 1000, 0, false, 50}, {10, 20, 0, false, 1}, {0, 19, 0, true, 1}, {0, 1000, 7, true, 7}};
  for (const auto& c : cases) {
    Simulation simulation;
    simulation.equilibration_steps = c.equil;
    simulation.measurement_steps = c.measure;
    Output output;
    output.progress_bar = c.bar;
    output.progress_log_interval = c.log_setting;
    const ProgressSettings s = make_progress_settings(simulation, output);
    EXPECT_EQ(c.equil + c.measure, s.total_sweeps);
    EXPECT_EQ(c.expected_interval, s.log_interval);
    EXPECT_FALSE(s.bars_visible);
  }
  ProgressSettings s{100, 30, false};
  EXPECT_TRUE(progress_line_due(s, 30));
  EXPECT_TRUE(progress_line_due(s, 100));
  EXPECT_FALSE(progress_line_due(s, 31));
  s.log_interval = 0;
  EXPECT_FALSE(progress_line_due(s, 100));
}

// One Ising site without bonds under Wolff: the cluster is the site alone and flips at every
// sweep, and the energy is 0 at every temperature, so every tested pair exchanges.
Config lone_spin_config(const std::string& temperatures, uint64_t pt_interval, uint64_t measurement,
                        const std::string& snapshot_directory) {
  Config config =
      load_config(fmt::format(R"(exchange = []
[grid]
dimensions = [1, 1, 1]
sublattices = 1
spin_magnitudes = [1.0]
periodic_boundary = [true, true, true]
[simulation]
model = "ising"
algorithm = "wolff"
initial_state = "z"
equilibration_steps = 0
measurement_steps = {}
temperatures = {}
num_threads = 1
boltzmann_constant = 1.0
pt_interval = {}
[output]
savefile = "unused.txt"
magnetization = true
[snapshots]
measurement_interval = 1
compression_level = 0
save_directory = "{}"
)",
                              measurement, temperatures, pt_interval, snapshot_directory));
  validate_config(config);
  resolve_couplings(config);
  normalize_anisotropy(config);
  return config;
}

// The archive paths a run of `config` writes (none without snapshots).
std::vector<std::string> archive_paths(const Config& config) {
  if (!config.snapshots) return {};
  return snapshot_paths(config.snapshots->save_directory, config.simulation.temperatures);
}

// The z components of the measurement snapshots of a stored archive of one-site lattices.
std::vector<double> snapshot_z(const std::string& path) {
  const std::string file = testing::read_file(path);
  const std::string magic = "\x93NUMPY";
  const size_t equil = file.find(magic);
  const size_t steps = file.find(magic, equil + 1);
  if (steps == std::string::npos) return {};
  const size_t header = static_cast<unsigned char>(file[steps + 8]) |
                        static_cast<size_t>(static_cast<unsigned char>(file[steps + 9])) << 8;
  std::vector<double> z;
  for (size_t at = steps + 10 + header + 2 * sizeof(double); at + sizeof(double) <= file.size();
       at += 3 * sizeof(double)) {
    double value;
    std::memcpy(&value, file.data() + at, sizeof value);
    z.push_back(value);
    if (z.size() == 4) break;
  }
  return z;
}

// One replica per temperature of `config`, each built from `config` with its own anisotropy
// strength K[r] when given, run through four blocks of one sweep with a hidden bar.
struct ReplicaSet {
  ReplicaSet(const Config& config, const ObservableSelection& selection,
             const std::vector<double>& K = {}) {
    for (size_t r = 0; r < config.simulation.temperatures.size(); ++r) {
      Config own = config;
      if (!K.empty()) own.ion_anisotropy = {IonAnisotropy{{0.0, 0.0, 1.0}, K[r]}};
      lattices.push_back(build_lattice<IsingSpin>(own, 12345));
      const double T = config.simulation.temperatures[r];
      replicas.push_back(
          Replica{Algorithm::Wolff, McgRng(12345 + r), 1.0 / T, lattices.back().terms, {}});
      accumulators.push_back(make_accumulator<IsingSpin>(selection, {}, 1.0, 1.0, T));
    }
  }

  std::vector<TemperatureResult> run(const Config& config, uint64_t workers) {
    const ProgressSettings settings{4, 0, false};
    bar.set_hidden();
    WorkerPool pool(workers);
    return run_parallel_tempering<IsingSpin>(lattices, replicas, accumulators, config, settings,
                                             archive_paths(config), bar, pool);
  }

  std::vector<Lattice<IsingSpin>> lattices;
  std::vector<Replica> replicas;
  std::vector<StatsAccumulator<IsingSpin>> accumulators;
  progress::ProgressBar bar{4};
};

TEST(tempering_test, exchanges_move_betas_and_accumulators_but_not_lattices) {
  testing::TempDir dir;
  const Config config = lone_spin_config("[1.0, 2.0, 4.0]", 1, 4, dir.file("snaps"));
  ReplicaSet set(config, {.magnetization = true});
  set.lattices[2].spins[0] = IsingSpin{-1.0};  // replica 2 runs in opposite phase
  const std::vector<TemperatureResult> results = set.run(config, 2);
  const std::vector<Replica>& replicas = set.replicas;

  // Phases after blocks 1, 2, 3 test (1,2), (0,1), (1,2); none after the last block. Replica at
  // positions 0, 1, 2: [0,1,2] -> [0,2,1] -> [2,0,1] -> [2,1,0].
  EXPECT_EQ(1.0 / 4.0, replicas[0].beta);
  EXPECT_EQ(1.0 / 2.0, replicas[1].beta);
  EXPECT_EQ(1.0 / 1.0, replicas[2].beta);
  // Samples, taken before each phase: T=1 gets - + + -, T=2 - - - +, T=4 + + - +.
  ASSERT_EQ(3u, results.size());
  const double T[] = {1.0, 2.0, 4.0};
  const double m[] = {0.0, 0.5, 0.5};
  for (size_t t = 0; t < 3; ++t) {
    EXPECT_EQ(T[t], results[t].T);
    EXPECT_EQ(m[t], results[t].magnetization.value_or(-1)) << "T=" << T[t];
  }
  // Snapshots show the replica that runs the temperature after the phase of the same block end.
  EXPECT_EQ((std::vector<double>{-1, -1, 1, -1}), snapshot_z(dir.file("snaps/T_1.0000.npz")));
  EXPECT_EQ((std::vector<double>{1, 1, -1, 1}), snapshot_z(dir.file("snaps/T_2.0000.npz")));
  EXPECT_EQ((std::vector<double>{-1, 1, -1, 1}), snapshot_z(dir.file("snaps/T_4.0000.npz")));
  EXPECT_TRUE(set.bar.is_finished());
  EXPECT_EQ("done", set.bar.message());
}

// Lone Ising spins whose anisotropy gives replica r the constant energy E[r] = -K[r]: every
// exchange is decided by the sign of E_a - E_b alone (the betas differ by at least 0.25, the
// energies by at least 250, so exp((beta_a - beta_b)(E_a - E_b)) is 1 or below 1e-27), and each
// phase must use the energies of the replicas that hold the tested positions at that time (an
// energy left at 0 or taken from the wrong replica changes a decision).
TEST(tempering_test, exchanges_follow_the_energies_of_the_tested_replicas) {
  testing::TempDir dir;
  Config config = lone_spin_config("[1.0, 2.0, 4.0]", 1, 4, dir.file("snaps"));
  config.snapshots.reset();
  const std::vector<double> energies = {750.0, 1000.0, 500.0};
  ReplicaSet set(config, {.energy = true}, {-750.0, -1000.0, -500.0});
  for (size_t r = 0; r < 3; ++r) ASSERT_EQ(energies[r], total_energy(set.lattices[r]));
  const std::vector<TemperatureResult> results = set.run(config, 3);
  const std::vector<Replica>& replicas = set.replicas;

  // Phase after block 1, pair (1,2): 1000 > 500, exchange -> [0,2,1]. After block 2, pair (0,1):
  // 750 > 500, exchange -> [2,0,1]. After block 3, pair (1,2): 750 < 1000, no exchange.
  EXPECT_EQ(1.0 / 2.0, replicas[0].beta);
  EXPECT_EQ(1.0 / 4.0, replicas[1].beta);
  EXPECT_EQ(1.0 / 1.0, replicas[2].beta);
  // Samples after sweeps 0..3, taken before each phase: T=1 holds replicas 0, 0, 2, 2;
  // T=2 holds 1, 2, 0, 0; T=4 holds 2, 1, 1, 1.
  ASSERT_EQ(3u, results.size());
  const double expected[] = {(750.0 + 750.0 + 500.0 + 500.0) / 4.0,
                             (1000.0 + 500.0 + 750.0 + 750.0) / 4.0,
                             (500.0 + 1000.0 + 1000.0 + 1000.0) / 4.0};
  for (size_t t = 0; t < 3; ++t) EXPECT_EQ(expected[t], results[t].energy.value_or(-1)) << t;
}

void add_hidden_bars(BarPool& bars, uint64_t temperatures, uint64_t workers, uint64_t sweeps) {
  bars.temperatures_bar = std::make_shared<progress::ProgressBar>(temperatures);
  bars.temperatures_bar->set_hidden();
  for (uint64_t i = 0; i < workers; ++i) {
    bars.worker_bars.push_back(std::make_shared<progress::ProgressBar>(sweeps));
    bars.worker_bars.back()->set_hidden();
  }
}

TEST(tempering_test, independent_temperatures_take_worker_bars_in_turn) {
  testing::TempDir dir;
  const Config config = lone_spin_config("[1.0, 2.0, 300.0]", 0, 5, dir.file("snaps"));
  const ProgressSettings settings{5, 0, false};
  BarPool bars;
  add_hidden_bars(bars, 3, 2, 5);
  for (uint64_t t = 0; t < 3; ++t) {
    const double T = config.simulation.temperatures[t];
    const TemperatureResult r = run_temperature<IsingSpin>(
        t, 3, config, settings, bars, archive_paths(config), build_lattice<IsingSpin>(config, 7),
        Replica{Algorithm::Wolff, McgRng(7), 1.0 / T, {}, {}},
        make_accumulator<IsingSpin>({.magnetization = true}, {}, 1.0, 1.0, T));
    EXPECT_EQ(T, r.T);
    EXPECT_EQ(t + 1, bars.temperatures_bar->position());
  }
  EXPECT_EQ(3u, bars.next_bar.load());
  // Bar 0 served the first and the third temperature, bar 1 the second.
  EXPECT_EQ("T=300.0000 \u2713", bars.worker_bars[0]->message());
  EXPECT_EQ("T=2.0000 \u2713", bars.worker_bars[1]->message());
  for (const auto& bar : bars.worker_bars) {
    EXPECT_TRUE(bar->is_finished());
    EXPECT_EQ(5u, bar->position());
  }
  EXPECT_FALSE(bars.temperatures_bar->is_finished());
}

TEST(tempering_test, failed_snapshot_directory_leaves_the_bar_unfinished) {
  testing::TempDir dir;
  testing::write_file(dir.file("file"), "x");
  const Config config = lone_spin_config("[1.5]", 0, 5, dir.file("file"));
  const ProgressSettings settings{5, 0, false};
  BarPool bars;
  add_hidden_bars(bars, 1, 1, 5);
  try {
    run_temperature<IsingSpin>(0, 1, config, settings, bars, archive_paths(config),
                               build_lattice<IsingSpin>(config, 7),
                               Replica{Algorithm::Wolff, McgRng(7), 1.0, {}, {}},
                               make_accumulator<IsingSpin>({.energy = true}, {}, 1.0, 1.0, 1.5));
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ("Failed to create snapshot directory: " + dir.file("file"), std::string(e.what()));
    EXPECT_EQ("File exists (os error 17)", testing::cause_of(e));
  }
  const progress::ProgressBar& bar = *bars.worker_bars[0];
  EXPECT_EQ(5u, bar.position());
  EXPECT_EQ("T=1.5000", bar.message());
  EXPECT_FALSE(bar.is_finished());
  EXPECT_EQ(1u, bars.temperatures_bar->position());
}

}  // namespace
}  // namespace tarnuq

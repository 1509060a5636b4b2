#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "runner/driver.hpp"
#include "runner/modes.hpp"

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
      {-1.0, 2.0, 1.0, 0.999, false},        // exp(-1) = 0.37 < u
      {-1.0, 2.0, 1.0, 0.3, true},           // exp(-1) = 0.37 >= u
      {1.0, 2.0, 1.0, 0.999, true},          // favourable: always
      {0.0, 2.0, 1.0, 0.999, true},          // equal energies: always
      {-5.0, 1.5, 1.5, 0.999, true},         // duplicated temperature: always
      {0.5, 1.0, 2.0, 0.0, true},            // u = 0 accepts every finite product
      {1.0, kInf, 1.0, 0.5, true},           // T = 0 at i: swap when its replica is higher
      {-1.0, kInf, 1.0, 0.0, false},
      {0.0, kInf, 1.0, 0.0, false},
      {-1.0, 1.0, kInf, 0.5, true},          // T = 0 at i+1: swap when E_a < E_b
      {1.0, 1.0, kInf, 0.0, false},
      {1.0, kInf, kInf, 0.0, false},         // two zero temperatures never exchange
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
  const Case cases[] = {{0, 1000, 0, false, 50}, {10, 20, 0, false, 1}, {0, 19, 0, true, 1},
                        {0, 1000, 7, true, 7}};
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

}  // namespace
}  // namespace tarnuq

// Whole runs through run_simulation on several workers: the pool, the driver of both modes,
// the bars (on a pseudo-terminal or hidden), the logger and the archives all at work at once.

#include "runner/run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../child_process.hpp"
#include "../pty_stderr.hpp"
#include "../test_files.hpp"
#include "logging.hpp"
#include "output/snapshots.hpp"
#include "text.hpp"

namespace tarnuq {
namespace {

// Each temperature runs 200 sweeps in all; with a log interval of 50 that gives 4 progress lines
// per temperature in independent mode, at sweeps 50, 100, 150 and 200.
constexpr uint64_t kEquilibration = 40;
constexpr uint64_t kMeasurement = 160;
constexpr uint64_t kTotal = kEquilibration + kMeasurement;
constexpr uint64_t kLogInterval = 50;

// One whole run: the temperature list, the worker count, the tempering block length, whether
// standard error is a terminal, and whether snapshots are written.
struct RunCase {
  const char* name;
  std::vector<double> temperatures;
  uint64_t threads;
  uint64_t pt_interval;  // 0: independent temperatures
  bool terminal;         // standard error on a terminal: the bars are drawn
  bool snapshots;
};

// Lets googletest print a case by its name instead of its raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// Builds the TOML config for a 32x32 Ising run, with the results file and any snapshot directory
// inside the test's temporary directory. Temperatures are written to one decimal and joined by ",
// ", for example "1.0, 1.5, 2.0".
std::string config_text(const RunCase& c, const testing::TempDir& dir) {
  std::string temperatures;
  for (const double T : c.temperatures)
    temperatures += (temperatures.empty() ? "" : ", ") + text::fixed(T, 1);
  std::string text = fmt::format(R"([grid]
dimensions = [32, 32, 1]
sublattices = 1
spin_magnitudes = [1.0]
periodic_boundary = [true, true, true]
[simulation]
model = "ising"
algorithm = "metropolis"
initial_state = "random"
equilibration_steps = {}
measurement_steps = {}
temperatures = [{}]
num_threads = {}
pt_interval = {}
boltzmann_constant = 1.0
[output]
savefile = "{}"
energy = true
magnetization_abs = true
progress_bar = true
progress_log_interval = {}
[[exchange]]
from_sublattice = 0
to_sublattice = 0
offsets = [[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0]]
strength = 1.0
)",
                                 kEquilibration, kMeasurement, temperatures, c.threads,
                                 c.pt_interval, dir.file("result.txt"), kLogInterval);
  // Snapshots are taken in the measurement phase only, every 40 sweeps, so each temperature writes
  // one archive.
  if (c.snapshots) {
    text += fmt::format("[snapshots]\nmeasurement_interval = 40\nsave_directory = \"{}\"\n",
                        dir.file("snaps"));
  }
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts lines, not occurrences: a line holding the text twice counts once.
size_t count_containing(const std::vector<std::string>& lines, const std::string& what) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.find(what) != std::string::npos ? 1 : 0;
  return n;
}

class RunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTest, whole_run_on_several_workers) {
  const RunCase& c = GetParam();
  testing::TempDir dir;
  const std::string text = config_text(c, dir);
  // The run happens in a child process, so its environment, logger and pseudo-terminal cannot leak
  // into other tests. A thrown error is turned into a "failed: " line on standard output, and the
  // child still exits 0. What the pseudo-terminal drew is copied to standard error, where the
  // parent reads it as child.err.
  const auto child = testing::run_in_child([&] {
    setenv("NO_COLOR", "1", 1);
    logging::init_logging();
    std::optional<testing::PtyStderr> terminal;
    if (c.terminal) {
      setenv("TERM", "xterm", 1);
      terminal.emplace(100);
    }
    try {
      run_simulation(text);
    } catch (const std::exception& e) {
      logging_detail::write_stdout(std::string("failed: ") + e.what() + "\n");
    }
    if (terminal) {
      const std::string drawn = terminal->finish();
      (void)!write(2, drawn.data(), drawn.size());
    }
  });
  ASSERT_TRUE(child.exited_with(0)) << child.status << "\n" << child.err;
  const std::vector<std::string> log = lines_of(child.out);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(0u, count_containing(log, "failed: ")) << child.out;
  // The completion message must be the last log line, so no progress or snapshot line may come
  // after it.
  EXPECT_NE(std::string::npos, log.back().find("Simulation completed. Results saved to file: " +
                                               dir.file("result.txt")));

  // Progress lines: every temperature's own in independent mode, one series at block ends in
  // parallel tempering.
  const size_t n = c.temperatures.size();
  // Independent mode logs every temperature at each multiple of 50 and exactly once at its final
  // sweep of the measurement phase.
  if (c.pt_interval == 0) {
    EXPECT_EQ(n * (kTotal / kLogInterval), count_containing(log, "Progress: temperature="));
    for (size_t t = 0; t < n; ++t) {
      EXPECT_EQ(1u, count_containing(log, fmt::format("Progress: temperature={}/{}, T={}, "
                                                      "phase=measurement, sweep={}/{}, 100.0%",
                                                      t + 1, n, text::fixed(c.temperatures[t], 4),
                                                      kTotal, kTotal)));
    }
  } else {
    // Walks the block ends and counts those that fall on a multiple of the log interval or on the
    // last sweep. With pt_interval 3 the ends are 3, 6, ..., 198, 200: only 150 and 200 qualify,
    // so 2 lines. With 7 the ends are 7, ..., 196, 200: only 200, so 1.
    size_t expected = 0;
    for (uint64_t end = c.pt_interval;; end += c.pt_interval) {
      end = std::min(end, kTotal);
      expected += end == kTotal || end % kLogInterval == 0 ? 1 : 0;
      if (end == kTotal) break;
    }
    EXPECT_EQ(expected, count_containing(log, "Progress: parallel_tempering sweep="));
  }

  // The results table: a header and the temperatures in list order.
  const std::vector<std::string> table = lines_of(testing::read_file(dir.file("result.txt")));
  // The table has one header line and one row per temperature. A duplicate temperature still gets
  // its own row, in list order.
  ASSERT_EQ(n + 1, table.size());
  for (size_t t = 0; t < n; ++t) {
    EXPECT_EQ(c.temperatures[t], std::stod(table[t + 1].substr(0, table[t + 1].find('\t'))));
  }

  if (c.snapshots) {
    // Paths stay distinct even when two temperatures print alike, as 1.0 does twice in the first
    // case. Each file must begin with the zip local-file signature.
    const std::vector<std::string> paths = snapshot_paths(dir.file("snaps"), c.temperatures);
    EXPECT_EQ(n, std::set<std::string>(paths.begin(), paths.end()).size());
    EXPECT_EQ(n, count_containing(log, "Saved snapshots to file "));
    for (const std::string& path : paths) {
      EXPECT_EQ(1u, count_containing(log, "Saved snapshots to file " + path + " successfully"));
      EXPECT_EQ("PK\x03\x04", testing::read_file(path).substr(0, 4)) << path;
    }
  }

  // Hidden bars must write nothing to standard error. Drawn bars must end complete: "n/n
  // temperatures" plus a finished worker's check mark, or "200/200 sweeps" in tempering.
  if (!c.terminal) {
    EXPECT_EQ("", child.err);
  } else if (c.pt_interval == 0) {
    EXPECT_NE(std::string::npos, child.err.find(fmt::format("{0}/{0} temperatures", n)));
    EXPECT_NE(std::string::npos, child.err.find(" \u2713")) << "a finished worker bar";
  } else {
    EXPECT_NE(std::string::npos, child.err.find(fmt::format("{0}/{0} sweeps", kTotal)));
  }
}

// Each case's name becomes the test's suffix, so a failure names its case.
INSTANTIATE_TEST_SUITE_P(
    run_test, RunTest,
    ::testing::Values(
        // Two temperatures print alike: each writes an archive of its own.
        RunCase{"independent_hidden_bars", {1.0, 1.0, 2.0, 3.0}, 3, 0, false, true},
        // More temperatures than workers: worker bars are shared and reused.
        RunCase{"independent_shared_bars", {1.0, 1.5, 2.0, 2.5, 3.0, 3.5}, 2, 0, true, false},
        // More workers than temperatures: idle workers and untouched bars.
        RunCase{"independent_idle_workers", {1.0, 3.0}, 5, 0, true, false},
        RunCase{"tempering_hidden_bar", {1.0, 1.5, 2.0, 2.5, 3.0}, 3, 7, false, true},
        RunCase{"tempering_bar", {1.0, 2.0, 3.0, 4.0}, 4, 3, true, false}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnuq

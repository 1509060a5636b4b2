/*
 * Checks the results table: results_header builds a tab-separated header from an
 * ObservableSelection, and results_row formats one TemperatureResult with only the values it
 * holds. write_results writes the header and the rows to a file. Columns are padded to 12
 * characters, or 24 for susceptibility columns, and a longer entry is never cut. File tests cover
 * replacing an existing file, output longer than several buffers, and the RunError text raised
 * when opening, flushing or closing fails.
 */
#include "output/results.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "../test_files.hpp"
#include "failing_close.hpp"
#include "run_error.hpp"

namespace tarnuq {
namespace {

using testing::read_file;
using testing::TempDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct HeaderCase {
  const char* name;
  ObservableSelection selection;
  std::string expected;
};

// Turns on all six ungrouped observables, with no group columns.
ObservableSelection scalars() {
  ObservableSelection s;
  s.energy = s.heat_capacity = s.magnetization = s.susceptibility = true;
  s.magnetization_abs = s.susceptibility_abs = true;
  return s;
}

class ResultsHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ResultsHeaderTest, MatchesColumns) {
  EXPECT_EQ(GetParam().expected, results_header(GetParam().selection));
}

// Susceptibility names are padded to 24: $\chi$($\mu_B^2/eV$) is 20 characters plus four spaces.
// |M|($\mu_B$) is exactly 12 characters, so it gets no padding. With group_count 0, a group switch
// adds no columns.
INSTANTIATE_TEST_SUITE_P(
    results_test, ResultsHeaderTest,
    ::testing::Values(
        HeaderCase{"temperature_only", {}, "#T(K)       "},
        HeaderCase{"energy", {.energy = true}, "#T(K)       \tEnergy(eV)  "},
        HeaderCase{"all_scalars", scalars(),
                   "#T(K)       \tEnergy(eV)  \t$C$(eV/K)   \tM($\\mu_B$)  "
                   "\t$\\chi$($\\mu_B^2/eV$)    \t|M|($\\mu_B$)\t$|\\chi|$($\\mu_B^2/eV$)  "},
        // Magnetization group names are longer than 12 and stay unpadded; each kind lists
        // every group before the next kind starts.
        HeaderCase{"two_groups",
                   {.group_count = 2, .group_magnetization = true, .group_susceptibility = true},
                   "#T(K)       \tM$_0$($\\mu_B$)\tM$_1$($\\mu_B$)"
                   "\t$\\chi_0(\\mu_B^2/eV$)    \t$\\chi_1(\\mu_B^2/eV$)    "},
        HeaderCase{"absolute_groups",
                   {.group_count = 1,
                    .energy = true,
                    .group_magnetization_abs = true,
                    .group_susceptibility_abs = true},
                   "#T(K)       \tEnergy(eV)  \t|M|_0($\\mu_B$)\t$|\\chi|_0(\\mu_B^2/eV$)  "},
        HeaderCase{"group_switch_without_groups",
                   {.group_count = 0, .group_magnetization = true},
                   "#T(K)       "}),
    [](const auto& info) { return std::string(info.param.name); });

// Magnitudes from 0.0001 up to 999999 print in fixed form with six decimals. Smaller non-zero or
// larger ones, such as 1e-5 or 1234567, print with five decimals and an unpadded exponent.
// 999999.000000 is 13 characters and is kept whole, not cut to 12.
TEST(results_test, number_forms) {
  const struct {
    double x;
    const char* expected;  // padded to 12
  } cases[] = {
      {300.0, "300.000000  "},  {0.0, "0.000000    "},       {1e-5, "1.00000e-5  "},
      {2e6, "2.00000e6   "},    {1234567.0, "1.23457e6   "}, {0.0000123, "1.23000e-5  "},
      {0.0001, "0.000100    "}, {999999.0, "999999.000000"}, {-2.5, "-2.500000   "},
      {-3e-7, "-3.00000e-7 "},  {kNaN, "NaN         "},      {kInf, "inf         "},
      {-kInf, "-inf        "},
  };
  for (const auto& c : cases) {
    TemperatureResult r;
    r.T = c.x;
    EXPECT_EQ(c.expected, results_row(r)) << c.x;
  }
}

// Unset values add no column, even in the middle, so no magnetization column appears here. Present
// values keep header order, the scalars before the groups. Susceptibility values take 24 columns,
// so 0.250000 is followed by 16 spaces.
TEST(results_test, row_holds_present_values_in_column_order) {
  TemperatureResult r;
  r.T = 2.0;
  EXPECT_EQ("2.000000    ", results_row(r));

  r.energy = -1.5;
  r.heat_capacity = kNaN;
  r.susceptibility = 0.25;
  r.susceptibility_abs = 1e7;
  r.group_magnetization = std::vector<double>{0.5, -0.5};
  r.group_susceptibility_abs = std::vector<double>{3.0};
  EXPECT_EQ(
      "2.000000    \t-1.500000   \tNaN         \t0.250000                \t1.00000e7               "
      "\t0.500000    \t-0.500000   \t3.000000                ",
      results_row(r));
}

TEST(results_test, writes_header_and_rows) {
  TempDir dir;
  const std::string path = dir.file("result.txt");
  std::vector<TemperatureResult> results(2);
  results[0].T = 1.0;
  results[0].energy = -2.0;
  results[1].T = 2.0;
  results[1].energy = 1e-6;
  // The header and each row end with a newline.
  write_results(path, {.energy = true}, results);
  EXPECT_EQ(
      "#T(K)       \tEnergy(eV)  \n"
      "1.000000    \t-2.000000   \n"
      "2.000000    \t1.00000e-6  \n",
      read_file(path));
}

// More than one buffer's worth: nothing lost or repeated at the buffer boundaries.
TEST(results_test, long_table_is_complete) {
  TempDir dir;
  const std::string path = dir.file("long.txt");
  const ObservableSelection selection = scalars();
  std::vector<TemperatureResult> results(700);
  std::string expected = results_header(selection) + "\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    results[i].T = static_cast<double>(i);
    results[i].energy = -static_cast<double>(i) / 7.0;
    results[i].heat_capacity = results[i].magnetization = results[i].susceptibility = 1.0;
    results[i].magnetization_abs = results[i].susceptibility_abs = 2.0;
    expected += results_row(results[i]) + "\n";
  }
  // Confirms the table exceeds three times 8192 bytes, so the comparison crosses several buffer
  // boundaries.
  ASSERT_GT(expected.size(), 3 * 8192u);
  write_results(path, selection, results);
  EXPECT_EQ(expected, read_file(path));
}

TEST(results_test, existing_file_is_replaced) {
  TempDir dir;
  const std::string path = dir.file("result.txt");
  // 20000 bytes of old content, far more than the new table, so leftover bytes would show if the
  // file were not truncated.
  testing::write_file(path, std::string(20000, 'x'));
  write_results(path, {}, {});
  EXPECT_EQ("#T(K)       \n", read_file(path));
}

TEST(results_test, missing_directory_fails_without_creating_a_file) {
  TempDir dir;
  const std::string path = dir.file("no/such/result.txt");
  try {
    write_results(path, {}, {});
    FAIL() << "expected RunError";
  } catch (const RunError& e) {
    // Errors carry the system message followed by the errno value in parentheses.
    EXPECT_STREQ("No such file or directory (os error 2)", e.what());
  }
  // The missing parent directories are not created either.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

TEST(results_test, failed_flush_reports_the_os_error) {
  // Writes to /dev/full fail with ENOSPC; the test is skipped where that device is not writable.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  try {
    write_results("/dev/full", {.energy = true}, std::vector<TemperatureResult>(3));
    FAIL() << "expected RunError";
  } catch (const RunError& e) {
    EXPECT_STREQ("No space left on device (os error 28)", e.what());
  }
}

TEST(results_test, failed_close_is_a_failed_write) {
  TempDir dir;
  const std::string path = dir.file("result.txt");
  const std::vector<TemperatureResult> results(2);
  {
    // Close calls made while failing is alive fail with EIO, as the expected message shows.
    testing::FailingClose failing(EIO);
    try {
      write_results(path, {.energy = true}, results);
      FAIL() << "expected RunError";
    } catch (const RunError& e) {
      EXPECT_STREQ("Input/output error (os error 5)", e.what());
    }
    ASSERT_EQ(1u, failing.closed().size()) << "closed once, through the checked close";
  }
  // Read after failing is gone; the failure came only at close, so the content is still complete.
  const std::string written = read_file(path);
  EXPECT_EQ(3, std::count(written.begin(), written.end(), '\n')) << "header and two rows";
}

}  // namespace
}  // namespace tarnuq

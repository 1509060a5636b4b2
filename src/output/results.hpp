#pragma once
// The tab-separated results table.

#include <string>
#include <vector>

#include "monte_carlo/stats.hpp"

namespace tarnuq {

std::string results_header(const ObservableSelection& selection);
std::string results_row(const TemperatureResult& result);

// Creates or truncates `savefile`, writes header and rows through an 8 KiB buffer and closes it.
// Throws RunError with the OS error text, also when the close reports an error.
void write_results(const std::string& savefile, const ObservableSelection& selection,
                   const std::vector<TemperatureResult>& results);

}  // namespace tarnuq

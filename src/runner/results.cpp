// placeholder until the results table lands
#include "runner/results.hpp"
#include "run_error.hpp"
namespace tarnuq {
std::string results_header(const ObservableSelection&) { return "#T(K)"; }
std::string results_row(const TemperatureResult&) { return ""; }
void write_results(const std::string&, const ObservableSelection&,
                   const std::vector<TemperatureResult>&) {
  // Every call throws RunError, which run_simulation lets reach its own caller once the pool has
  // stopped.
  throw RunError("results table not built yet");
}
}  // namespace tarnuq

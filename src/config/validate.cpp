// placeholder until validation lands
#include "config/validate.hpp"
namespace tarnuq {
void validate_config(Config& config) {
  if (config.simulation.temperatures.empty())
    for (const auto& r : config.simulation.temperature_range)
      expand_temperature_range(r, config.simulation.temperatures);
}
void expand_temperature_range(const TemperatureRange& r, std::vector<double>& t) {
  for (double x = r.start; x <= r.end + 1e-8; x += r.step) t.push_back(x);
}
}  // namespace tarnuq

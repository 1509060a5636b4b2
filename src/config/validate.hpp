#pragma once
// Semantic checks of a loaded Config, in their fixed order, with the expansion of
// `temperature_range` into `temperatures`.

#include "config/config.hpp"

namespace tarnuq {

// Throws RunError with the message of the first failing check.
void validate_config(Config& config);

// Appends the temperatures of one range (start, start+step, ... while <= end + 1e-8), by
// repeated addition. Throws RunError when the list would exceed 1000000 temperatures in all,
// or when step cannot advance the running value.
void expand_temperature_range(const TemperatureRange& range, std::vector<double>& temperatures);

}  // namespace tarnuq

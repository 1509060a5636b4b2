#pragma once
// The parameter summary logged at the start of a run.

#include <string>

#include "config/config.hpp"

namespace tarnuq {

// The whole multi-line summary of a validated, completed configuration.
std::string parameter_summary(const Config& config);

}  // namespace tarnuq

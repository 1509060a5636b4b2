#pragma once
// The run entry: from the configuration text to the results table.

#include <string_view>

namespace tarnuq {

// Runs one simulation. Throws RunError (its what() is the message the user sees).
void run_simulation(std::string_view content);

}  // namespace tarnuq

#pragma once
// The enumerated settings of the `simulation` table and one `temperature_range` element.

#include <cstdint>
#include <string_view>

namespace tarnuq {

enum class Model : uint8_t { Ising, Xy, Heisenberg };
enum class Algorithm : uint8_t { Metropolis, Wolff };
enum class InitialState : uint8_t { Random, X, Y, Z };

// Display names, as the parameter summary prints them: "Ising", "Xy", "Heisenberg", ...
std::string_view display_name(Model m);
std::string_view display_name(Algorithm a);
std::string_view display_name(InitialState s);

struct TemperatureRange {
  double start = 0.0;  // K
  double end = 0.0;    // K, inclusive with a small slack
  double step = 0.0;   // K
};

}  // namespace tarnuq

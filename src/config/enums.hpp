#pragma once
// The enumerated settings of the `simulation` table and one `temperature_range` element.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnuq {

enum class Model : uint8_t { Ising, Xy, Heisenberg };
enum class Algorithm : uint8_t { Metropolis, Wolff };
enum class InitialState : uint8_t { Random, X, Y, Z };

// Display names, as the parameter summary prints them: "Ising", "Xy", "Heisenberg", ...
std::string_view display_name(Model m);
std::string_view display_name(Algorithm a);
std::string_view display_name(InitialState s);

// The variant whose TOML name ("ising", "xy", "heisenberg"; "metropolis", "wolff"; "random",
// "x", "y", "z") equals `name` byte for byte: case-sensitive, no trimming.
std::optional<Model> model_variant(std::string_view name);
std::optional<Algorithm> algorithm_variant(std::string_view name);
std::optional<InitialState> initial_state_variant(std::string_view name);

// The no-match message of each enum, quoting `name` unchanged:
// "unknown variant `{name}`, expected one of `ising`, `xy`, `heisenberg`" and likewise.
std::string unknown_model(std::string_view name);
std::string unknown_algorithm(std::string_view name);
std::string unknown_initial_state(std::string_view name);

struct TemperatureRange {
  double start = 0.0;  // K
  double end = 0.0;    // K, inclusive with a small slack
  double step = 0.0;   // K
};

}  // namespace tarnuq

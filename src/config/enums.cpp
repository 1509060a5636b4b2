/*
 * Maps TOML names to enum values by position in a name array, builds the no-match message for each
 * enum, and gives display names. find_variant casts the index of the matching name to the enum, so
 * each array must list its names in the enum's declaration order starting at value 0.
 */
#include "config/enums.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

namespace tarnuq {
namespace {

// TOML names in variant order: index i names the variant with stored value i.
constexpr std::array<std::string_view, 3> kModelNames{"ising", "xy", "heisenberg"};
constexpr std::array<std::string_view, 2> kAlgorithmNames{"metropolis", "wolff"};
constexpr std::array<std::string_view, 4> kInitialStateNames{"random", "x", "y", "z"};

template <class E, size_t N>
std::optional<E> find_variant(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    // The comparison is exact and the scan is linear, e.g. "wolff" sits at index 1 and becomes
    // Algorithm::Wolff, while "Wolff" matches no name.
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// "`a` or `b`" for two names, else "one of `a`, `b`, `c`".
std::string unknown_variant(std::span<const std::string_view> names, std::string_view name) {
  std::string expected;
  // The two-name form gives "expected `metropolis` or `wolff`"; longer lists give "expected one of
  // `random`, `x`, `y`, `z`".
  if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      // The separator is empty before the first name and ", " before each later one.
      expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

}  // namespace

std::optional<Model> model_variant(std::string_view name) {
  return find_variant<Model>(kModelNames, name);
}

std::optional<Algorithm> algorithm_variant(std::string_view name) {
  return find_variant<Algorithm>(kAlgorithmNames, name);
}

std::optional<InitialState> initial_state_variant(std::string_view name) {
  return find_variant<InitialState>(kInitialStateNames, name);
}

std::string unknown_model(std::string_view name) { return unknown_variant(kModelNames, name); }

std::string unknown_algorithm(std::string_view name) {
  return unknown_variant(kAlgorithmNames, name);
}

std::string unknown_initial_state(std::string_view name) {
  return unknown_variant(kInitialStateNames, name);
}

std::string_view display_name(Model m) {
  switch (m) {
    case Model::Ising:
      return "Ising";
    case Model::Xy:
      return "Xy";
    case Model::Heisenberg:
      return "Heisenberg";
  }
  // Reached only by a value outside the three enumerators, e.g. a cast from 7.
  return "?";
}

std::string_view display_name(Algorithm a) {
  // Any value other than Metropolis, including an out-of-range one, shows as "Wolff".
  return a == Algorithm::Metropolis ? "Metropolis" : "Wolff";
}

std::string_view display_name(InitialState s) {
  switch (s) {
    case InitialState::Random:
      return "Random";
    case InitialState::X:
      return "X";
    case InitialState::Y:
      return "Y";
    case InitialState::Z:
      return "Z";
  }
  return "?";
}

}  // namespace tarnuq

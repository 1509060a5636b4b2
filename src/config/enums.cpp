#include "config/enums.hpp"

namespace tarnuq {

std::string_view display_name(Model m) {
  switch (m) {
    case Model::Ising: return "Ising";
    case Model::Xy: return "Xy";
    case Model::Heisenberg: return "Heisenberg";
  }
  return "?";
}

std::string_view display_name(Algorithm a) {
  return a == Algorithm::Metropolis ? "Metropolis" : "Wolff";
}

std::string_view display_name(InitialState s) {
  switch (s) {
    case InitialState::Random: return "Random";
    case InitialState::X: return "X";
    case InitialState::Y: return "Y";
    case InitialState::Z: return "Z";
  }
  return "?";
}

}  // namespace tarnuq

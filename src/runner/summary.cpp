// placeholder until the parameter summary lands
#include "runner/summary.hpp"
namespace tarnuq {
std::string parameter_summary(const Config&) { return "\nGrid:\n"; }
}  // namespace tarnuq

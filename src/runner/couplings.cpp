// placeholder until coupling resolution lands
#include "runner/couplings.hpp"
#include <cmath>
namespace tarnuq {
void resolve_couplings(Config& config) {
  for (const auto& e : config.exchange)
    if (e.offsets)
      for (const auto& o : *e.offsets)
        config.couplings.push_back({*e.from_sublattice, *e.to_sublattice, o, e.strength});
}
void normalize_anisotropy(Config& config) {
  if (!config.anisotropy) return;
  const auto& a = *config.anisotropy;
  for (size_t i = 0; i < std::min(a.axis.size(), a.strength.size()); ++i) {
    const auto& v = a.axis[i];
    const double s = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    config.ion_anisotropy.push_back({{v[0] / s, v[1] / s, v[2] / s}, a.strength[i]});
  }
}
}  // namespace tarnuq

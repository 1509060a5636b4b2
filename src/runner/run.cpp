#include "runner/run.hpp"

#include "config/loader.hpp"
#include "config/validate.hpp"
#include "runner/couplings.hpp"

namespace tarnuq {

void run_simulation(std::string_view content) {
  Config config = load_config(content);
  validate_config(config);
  resolve_couplings(config);
  normalize_anisotropy(config);
}

}  // namespace tarnuq

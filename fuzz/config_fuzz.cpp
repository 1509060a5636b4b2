// Arbitrary bytes as a configuration text through loading, validation, coupling resolution
// and anisotropy normalisation: each step must succeed or throw RunError, never crash, hang,
// exhaust memory or throw anything else.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/loader.hpp"
#include "config/validate.hpp"
#include "run_error.hpp"
#include "runner/couplings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    tarnuq::Config config = tarnuq::load_config(text);
    tarnuq::validate_config(config);
    tarnuq::resolve_couplings(config);
    tarnuq::normalize_anisotropy(config);
  } catch (const tarnuq::RunError&) {
  }
  return 0;
}

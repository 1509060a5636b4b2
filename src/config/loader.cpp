// placeholder until the loader lands
#include "config/loader.hpp"
#include "run_error.hpp"
namespace tarnuq {
Config load_config(std::string_view) { throw RunError("configuration loader not built yet"); }
}  // namespace tarnuq

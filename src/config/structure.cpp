// placeholder until the structure reader lands
#include "config/structure.hpp"

#include "run_error.hpp"
namespace tarnuq {
Structure load_structure(const StructureConf&) { throw RunError("structure reader not built yet"); }
void validate_magnetic_indices(const std::vector<uint64_t>&, bool, uint64_t) {}
}  // namespace tarnuq

#pragma once
// Crystal structures: POSCAR/CONTCAR/VASP files or an inline cell with positions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace tarnuq {

struct Atom {
  std::string species;  // element symbol, or "X"
  Vec3 position{};      // Cartesian
};

struct Structure {
  std::optional<double> tolerance;
  std::vector<Vec3> sites;  // one per sublattice, in magnetic_indices order
  std::vector<uint64_t> magnetic_indices;
  std::vector<Atom> atoms;
  Cell lattice{};  // rows a1, a2, a3, scale applied
};

// Reads the structure afresh from its source. Throws RunError.
Structure load_structure(const StructureConf& conf);

// Rejects a repeated index, and with check_range an index >= atom_count. Throws RunError.
void validate_magnetic_indices(const std::vector<uint64_t>& indices, bool check_range,
                               uint64_t atom_count);

}  // namespace tarnuq

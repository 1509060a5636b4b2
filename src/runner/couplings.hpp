#pragma once
// Turns `exchange` entries into directed Coupling records and `anisotropy` into unit axes.

#include "config/config.hpp"

namespace tarnuq {

// Appends to config.couplings. Throws RunError.
void resolve_couplings(Config& config);

// Fills config.ion_anisotropy. Throws RunError.
void normalize_anisotropy(Config& config);

}  // namespace tarnuq

// Particles in 24 direction states weighed into four side counters, then
// override rules on the ranked neighbour states.
#pragma once

#include "grove/rule.h"

namespace grove::spruce {

// The rule formed step by step from the tables, for any states.
CellState ExactNextState(const Neighbourhood& b) noexcept;

// The same rule for blocks whose eight neighbours all lie in 0..255 (the
// centre may hold anything), with the figures read from packed tables.
CellState ByteNextState(const Neighbourhood& b) noexcept;

}  // namespace grove::spruce

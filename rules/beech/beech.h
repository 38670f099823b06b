// The two ways through the marker-state case rule, open to its tests.
#pragma once

#include "grove/rule.h"

namespace grove::beech {

// The case list read as it stands, for any block.
CellState ExactNextState(const Neighbourhood& b) noexcept;

// The same result for blocks whose nine states all lie in 0..255, built
// from cheaper figures and skipping marker cases that cannot apply.
CellState ByteNextState(const Neighbourhood& b) noexcept;

}  // namespace grove::beech

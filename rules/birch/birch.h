// The two ways through the stepped-gradient rule, open to its tests.
#pragma once

#include "grove/rule.h"

namespace grove::birch {

// The rule read as it stands, for any block.
CellState ExactNextState(const Neighbourhood& b) noexcept;

// The same result for blocks whose nine states all lie in 0..255, with the
// remainder tests read from a table.
CellState ByteNextState(const Neighbourhood& b) noexcept;

}  // namespace grove::birch

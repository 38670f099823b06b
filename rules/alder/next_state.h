// The rule's next state, reachable by the tests in both of its forms.
#pragma once

#include "grove/rule.h"

namespace grove::alder {

// Census, variant lookup and choice, step by step, for any 32-bit states:
// the reference that the fast path for valid states must match.
CellState ExactNextState(const Neighbourhood& b) noexcept;

// The fast path for blocks whose nine states all lie in 0..255.
CellState ByteNextState(const Neighbourhood& b) noexcept;

}  // namespace grove::alder

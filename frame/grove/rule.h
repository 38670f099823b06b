// What every rule is written against: the state type, the 3x3 block, and
// the function each rule directory supplies.
#pragma once

#include <cstdint>

namespace grove {

using CellState = std::int32_t;

// The block around a cell in row-major order; c is the cell itself.
// Going around the cell the neighbours touch in the pairs nw-n, n-ne, ne-e,
// e-se, se-s, s-sw, sw-w, w-nw.
struct Neighbourhood {
    CellState nw = 0, n = 0, ne = 0;
    CellState w = 0, c = 0, e = 0;
    CellState sw = 0, s = 0, se = 0;
};

// Supplied by each rule directory: the next state of b.c. No rule reads the
// column or the row, so they stop at the frame.
CellState NextState(std::int32_t generation, const Neighbourhood& b) noexcept;

}  // namespace grove

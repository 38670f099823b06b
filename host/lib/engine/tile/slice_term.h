#pragma once

#include <cstdint>

#include "engine/slice_rule.h"

namespace grove {

// What committing rows changed: the columns and rows (bit r) that differ,
// the top and bottom rows' differences, the population's change.
struct SliceChange {
    std::uint32_t columns = 0, rows = 0, top = 0, bottom = 0;
    std::int32_t population = 0;
};

}  // namespace grove

namespace grove::tile {

// The terms are built once for every engine, in engine/slice_rule.h.
using grove::SliceTerm;

}  // namespace grove::tile

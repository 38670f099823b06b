// The bottom of the hash engine's recursion for cells of 0 and 1 under a
// rule bit slicing can run: a 16x16 square as bits, a whole row per
// operation, instead of a table lookup per 2x2 block.
#pragma once

#include <array>
#include <cstdint>

#include "engine/hash_node_store.h"
#include "engine/slice_rule.h"

namespace grove::hash {

// 16x16 cells, four rows to a word: row 4w+i in bits 16i to 16i+15, the
// cell in column x at bit 16i+x.
using Rows16 = std::array<std::uint64_t, 4>;

// Sixteen two-state leaves (4 by 4, row-major; each id is its bits) as rows.
Rows16 GatherLeaves(const std::array<NodeId, 16>& leaves);

// One generation of the square, the cells outside taken as 0: after t
// generations the cells within t of the edge are wrong, so the centre 8x8
// stays exact for four.
Rows16 SliceGeneration(const SliceRule& rule, const Rows16& rows);

// The centre 8x8 as four leaves: nw, ne, sw, se.
std::array<NodeId, 4> CentreLeaves(const Rows16& rows);

}  // namespace grove::hash

// A plain, slow reading of the plane bit and the per-plane B3/S23 step that
// cedar, juniper and pine share, for holding their fast code against. Exact
// 64-bit arithmetic; division and remainder truncate toward zero.
#pragma once

#include <array>
#include <cstdint>

#include "grove/rule.h"

namespace grove::test {

// Bit `plane` of `value`, the plane taken around 0..7; a negative value reads
// its magnitude and gives -1 for a set bit.
inline std::int64_t ReferencePlaneBit(std::int64_t plane, std::int64_t value) {
    const std::int64_t k = (plane + 8) % 8;
    if (k < 0) return 0;
    const std::int64_t quotient = value / (std::int64_t{1} << k);
    return quotient % 2;
}

// Survival on 2 or 3 where the centre's plane bit is set, birth on 3 where it
// is clear; any other count, negative ones included, clears the bit.
inline CellState ReferencePlaneStep(const std::array<std::int64_t, 8>& planeCount, CellState c) {
    constexpr bool kSurvival[9] = {false, false, true, true, false, false, false, false, false};
    constexpr bool kBirth[9] = {false, false, false, true, false, false, false, false, false};
    CellState next = 0;
    for (int k = 0; k < 8; ++k) {
        const std::int64_t count = planeCount[static_cast<std::size_t>(k)];
        const bool inTable = count >= 0 && count <= 8;
        const bool live = ReferencePlaneBit(k, c) != 0;
        const bool bit = inTable && (live ? kSurvival[count] : kBirth[count]);
        if (bit) next += CellState{1} << k;
    }
    return next;
}

// The eight neighbours in the order nw, n, ne, w, e, sw, s, se.
inline std::array<CellState, 8> ReferenceNeighbours(const Neighbourhood& b) {
    return {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
}

}  // namespace grove::test

// The rules on the ranked neighbour states that may replace what the
// particles left: wires, the two populations of 8 and 1, and the markers.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "grove/block.h"
#include "grove/int_math.h"
#include "particles.h"

namespace grove::spruce {

// The figures the override rules read. r are the eight neighbours ranked
// from the largest, q the three largest of n, w, s, e and 0, g the four
// largest of nw, ne, sw, se and 0.
struct RankedFigures {
    CellState r1 = 0, r8 = 0;
    CellState q1 = 0, q2 = 0, q3 = 0;
    CellState g1 = 0, g2 = 0, g3 = 0, g4 = 0;
    bool wireOf8 = false;  // r1 != 8, r3 == 8, r7 == 8, r8 == 0
    bool wireOf1 = false;  // the same with 1
    int eights = 0;        // neighbours equal to 8
    int ones = 0;          // neighbours equal to 1
};

// Four values and 0, largest first.
constexpr std::array<CellState, 5> DescendingWithZero(CellState a, CellState b, CellState c, CellState d) noexcept {
    const Four four = SortedFourDescending({a, b, c, d});
    std::array<CellState, 5> v{};
    std::size_t i = 0;
    for (; i < 4 && four[i] > 0; ++i) v[i] = four[i];
    for (; i < 4; ++i) v[i + 1] = four[i];  // v[i] stays 0 where the positives end
    return v;
}

// The figures formed the plain way, for any neighbour states.
constexpr RankedFigures RankPlainly(const Neighbourhood& b) noexcept {
    const Neighbours r = SortedDescending(b);
    const auto q = DescendingWithZero(b.n, b.w, b.s, b.e);
    const auto g = DescendingWithZero(b.nw, b.ne, b.sw, b.se);
    const auto isWireOf = [&r](CellState v) { return r[0] != v && r[2] == v && r[6] == v && r[7] == 0; };
    const Neighbours all = NeighboursOf(b);
    return {
        .r1 = r[0],
        .r8 = r[7],
        .q1 = q[0],
        .q2 = q[1],
        .q3 = q[2],
        .g1 = g[0],
        .g2 = g[1],
        .g3 = g[2],
        .g4 = g[3],
        .wireOf8 = isWireOf(8),
        .wireOf1 = isWireOf(1),
        .eights = static_cast<int>(std::count(all.begin(), all.end(), 8)),
        .ones = static_cast<int>(std::count(all.begin(), all.end(), 1)),
    };
}

// A signal on a wire travels on as it is; a particle turns 15 degrees
// clockwise.
constexpr CellState AlongTheWire(CellState r1) noexcept {
    return r1 < kFirstDirection ? r1 : DirectionState(WrapAdd(r1, 1));
}

// B3/S23 among neighbours of one kind: two keep the cell as it is, three
// also bring an empty cell to life as that kind, four or more empty it.
constexpr CellState Population(int count, CellState kind, CellState c, CellState result) noexcept {
    if (count == 2) return c;
    if (count == 3) return c == 0 ? kind : c;
    if (count >= 4) return 0;
    return result;
}

// The population of 8s when the largest neighbour is 8, else that of 1s
// when it is 1.
constexpr CellState ApplyPopulations(CellState r1, int eights, int ones, CellState c, CellState result) noexcept {
    if (r1 == 8) return Population(eights, 8, c, result);
    if (r1 == 1) return Population(ones, 1, c, result);
    return result;
}

// The overrides, in order; each that applies replaces the result.
constexpr CellState ApplyOverrides(const RankedFigures& f, CellState c, CellState result) noexcept {
    if (f.q1 == 10 && f.q3 == 0) result = f.q2;
    if (f.g1 == 9 && f.g3 == 0) result = f.g2;
    if (f.q2 == 10 && f.q3 == 0) result = f.q1;
    if (f.g2 == 9 && f.g3 == 0) result = f.g1;
    if (f.wireOf8) result = AlongTheWire(f.r1);
    if (f.wireOf1) result = AlongTheWire(f.r1);
    if (f.q3 == 10 || f.g3 == 9) result = 0;
    result = ApplyPopulations(f.r1, f.eights, f.ones, c, result);
    // Markers, in a full block only. The test for 9 excludes r1 = 13 but
    // not r1 = 1; the test for 11 the other way round.
    if (f.r8 != 0) {
        if (f.r8 != 8 && f.r8 != 9 && f.r1 != 8 && f.r1 != 9 && f.r1 != 13) result = 9;
        if ((f.r8 == 10 || f.r1 == 10) && f.r8 != 8 && f.r1 != 1 && f.r1 != 8) result = 11;
        if (f.r8 == 9 || f.r1 == 9) result = 10;
    }
    if (f.g4 != 0 && f.g4 != 1 && f.g4 != 8 && f.g1 != 1 && f.g1 != 8) result = 8;
    return result;
}

}  // namespace grove::spruce

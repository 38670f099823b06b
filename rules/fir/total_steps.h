// Figures and steps that the neighbour-total rules (fir, willow) share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "fir/divisor_screen.h"
#include "grove/int_math.h"
#include "grove/rule.h"

namespace grove {

// Sum of the eight neighbour states, wrapping for invalid states.
constexpr CellState NeighbourTotal(const Neighbourhood& b) noexcept {
    return WrapAdd(WrapAdd(WrapAdd(b.nw, b.n), WrapAdd(b.ne, b.w)), WrapAdd(WrapAdd(b.e, b.sw), WrapAdd(b.s, b.se)));
}

// The ranks of the five values 0, a, b, c, d. The extra 0 only matters for
// negative states: they count as 0 in the maxima and drop out of the sum.
struct RanksWithZero {
    CellState largest;
    CellState second;
    CellState third;
    CellState topFourSum;  // the four largest of the five, added
};

constexpr RanksWithZero RanksOfFourAndZero(CellState a, CellState b, CellState c, CellState d) noexcept {
    // Five comparators sort the four, largest first; the 0 is then merged in.
    const CellState ab = std::max(a, b), ba = std::min(a, b);
    const CellState cd = std::max(c, d), dc = std::min(c, d);
    const CellState s0 = std::max(ab, cd), s3 = std::min(ba, dc);
    const CellState mid1 = std::min(ab, cd), mid2 = std::max(ba, dc);
    const CellState s1 = std::max(mid1, mid2), s2 = std::min(mid1, mid2);
    const CellState sumOfFour = WrapAdd(WrapAdd(s0, s1), WrapAdd(s2, s3));
    return {std::max(s0, 0), std::max(s1, std::min(s0, 0)), std::max(s2, std::min(s1, 0)),
            WrapSub(sumOfFour, std::min(s3, 0))};
}

constexpr RanksWithZero OrthogonalRanks(const Neighbourhood& b) noexcept {
    return RanksOfFourAndZero(b.n, b.w, b.e, b.s);
}

constexpr RanksWithZero DiagonalRanks(const Neighbourhood& b) noexcept {
    return RanksOfFourAndZero(b.nw, b.ne, b.sw, b.se);
}

// The smallest neighbour state above 1, or 0 when no neighbour exceeds 1
// (0 is never a raised state, so it can stand for "absent").
constexpr CellState SmallestRaisedNeighbour(const Neighbourhood& b) noexcept {
    // As unsigned keys the states at or below 1 sort after every raised state.
    constexpr std::uint32_t kNone = UINT32_MAX;
    const auto key = [](CellState v) { return v > 1 ? static_cast<std::uint32_t>(v) : kNone; };
    const std::uint32_t smallest = std::min({key(b.nw), key(b.n), key(b.ne), key(b.w), key(b.e), key(b.sw),
                                             key(b.s), key(b.se)});
    return smallest == kNone ? 0 : static_cast<CellState>(smallest);
}

// The occupied cell driven by the total: 8 lowers it by one, 10 sets it to
// 2, and a total of 14 or more that fails the screen raises it by one.
// The composite totals 4, 6, 9 and 12 leave `start` as it is.
constexpr CellState OccupiedByTotal(CellState start, CellState c, CellState total, bool totalPasses) noexcept {
    CellState occupied = start;
    if (total == 8) {
        occupied = WrapSub(c, 1);
    } else if (total == 10) {
        occupied = 2;
    }
    if (!totalPasses && total >= 14) occupied = WrapAdd(c, 1);
    return occupied;
}

// Odd-prime copy: on a passing total of 11 or more, with a passing
// orthogonal sum and a failing diagonal sum, the empty cell takes the
// smallest raised neighbour less one; with no raised neighbour it keeps
// `empty`. The sums are screened only when the total passes.
constexpr CellState EmptyByOddPrimeCopy(CellState empty, CellState total, bool totalPasses, CellState orthogonalSum,
                                        CellState diagonalSum, CellState smallestRaised) noexcept {
    if (totalPasses && total >= 11 && smallestRaised != 0 && PassesDivisorScreen(orthogonalSum) &&
        !PassesDivisorScreen(diagonalSum)) {
        return smallestRaised - 1;
    }
    return empty;
}

// The range step: a candidate outside the states 0..255 becomes 0.
constexpr CellState ZeroOutsideStates(CellState v) noexcept { return IsByte(v) ? v : 0; }

}  // namespace grove

// A state is the eight-generation history of a two-valued cell (bit 0 now,
// bit k k generations ago). Each generation shifts it up and appends a bit
// from the cell's current bit and windows on the neighbour sum, in which a
// neighbour's older bits weigh more.
#include <algorithm>

#include "grove/int_math.h"
#include "grove/rule.h"

namespace grove {
namespace {

// The four largest of 0 and four states, added: the sum of all five less
// the smallest (for states 0..255, the plain sum of the four).
constexpr CellState SumOfLargestFour(CellState a, CellState b, CellState c, CellState d) noexcept {
    const CellState sum = WrapAdd(WrapAdd(a, b), WrapAdd(c, d));
    return WrapSub(sum, std::min({0, a, b, c, d}));
}

constexpr CellState NeighbourSum(const Neighbourhood& b) noexcept {
    return WrapAdd(SumOfLargestFour(b.n, b.w, b.e, b.s), SumOfLargestFour(b.nw, b.ne, b.sw, b.se));
}

// Twice c, less 256 above 255: for c in 0..255, c moved up one bit with bit 7
// dropped.
constexpr CellState ShiftedHistory(CellState c) noexcept {
    const CellState twice = WrapAdd(c, c);
    return twice > 255 ? twice - 256 : twice;
}

constexpr bool SurvivalBit(CellState sum) noexcept { return sum >= 8 && sum <= 127; }

// Sums 12..14, 135..138 and 259..262.
constexpr bool BirthBit(CellState sum) noexcept { return sum >= 12 && sum <= 300 && RemTrunc(sum - 11, 124) < 4; }

constexpr CellState InRangeOrZero(CellState v) noexcept { return IsByte(v) ? v : 0; }

}  // namespace

// The shifted history is even, so adding a bit cannot overflow.
CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    const CellState sum = NeighbourSum(b);
    const CellState shifted = ShiftedHistory(b.c);
    const CellState even = InRangeOrZero(shifted + BirthBit(sum));
    const CellState odd = InRangeOrZero(shifted + SurvivalBit(sum));
    return (b.c & 1) != 0 ? odd : even;
}

}  // namespace grove

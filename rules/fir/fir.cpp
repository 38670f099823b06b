// The neighbour total drives an occupied cell up, down or out and lets an
// empty cell copy a neighbour on odd-prime totals; mask states hold, and
// multiples of them, contrasts and sparse neighbourhoods override.
#include "fir/divisor_screen.h"
#include "fir/total_steps.h"
#include "grove/block.h"
#include "grove/int_math.h"
#include "grove/rule.h"

namespace grove {
namespace {

// One less than a power of two, 16 to 256, in the order the multiples are tested.
constexpr CellState kMaskStates[] = {15, 31, 63, 127, 255};

constexpr bool IsMaskState(CellState v) noexcept {
    for (const CellState mask : kMaskStates) {
        if (v == mask) return true;
    }
    return false;
}

struct Figures {
    CellState total;
    CellState largest;         // of the eight neighbours
    CellState thirdSmallest;   // of the eight, ascending
    CellState fourthSmallest;  // of the eight, ascending
    RanksWithZero orthogonal;
    RanksWithZero diagonal;
    CellState smallestRaised;  // 0 when no neighbour exceeds 1
};

constexpr Figures FiguresOf(const Neighbourhood& b) noexcept {
    const Neighbours ascending = SortedAscending(b);
    return {NeighbourTotal(b), ascending[7], ascending[2], ascending[3], OrthogonalRanks(b), DiagonalRanks(b),
            SmallestRaisedNeighbour(b)};
}

// Birth on one occupied orthogonal neighbour beside diagonals adding up to 2.
constexpr bool LoneOrthogonalBesideDiagonalsOfTwo(const Figures& f) noexcept {
    return f.diagonal.topFourSum == 2 && f.orthogonal.largest != 0 && f.orthogonal.second == 0;
}

// Birth on one orthogonal neighbour of state 1 or 2 beside one or two
// diagonals of state 1 or 2 that add up to at least 2.
constexpr bool LoneLowOrthogonalBesideLowDiagonals(const Figures& f) noexcept {
    return f.orthogonal.topFourSum > 0 && f.diagonal.topFourSum > 1 && f.orthogonal.largest < 3 &&
           f.orthogonal.second == 0 && f.diagonal.largest < 3 && f.diagonal.second < 3 && f.diagonal.third == 0;
}

// Differences of states are taken in 64 bits: for invalid states the
// 32-bit difference could wrap and hide a contrast.
constexpr bool ApartByContrastLimit(CellState high, CellState low) noexcept {
    constexpr std::int64_t kContrastLimit = 192;
    return std::int64_t{high} - low >= kContrastLimit;
}

constexpr bool HasContrast(CellState c, const Figures& f) noexcept {
    const auto& d = f.diagonal;
    const auto& o = f.orthogonal;
    if (d.largest != 0 && o.largest != 0 &&
        (ApartByContrastLimit(d.largest, o.largest) || ApartByContrastLimit(o.largest, d.largest))) {
        return true;
    }
    if (d.largest != 0 && d.second != 0 && ApartByContrastLimit(d.largest, d.second)) return true;
    if (o.largest != 0 && o.second != 0 && ApartByContrastLimit(o.largest, o.second)) return true;
    return c != 0 && f.largest != 0 && ApartByContrastLimit(c, f.largest);
}

}  // namespace

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    const Figures f = FiguresOf(b);
    const CellState t = f.total;
    const bool totalPasses = PassesDivisorScreen(t);

    CellState occupied = OccupiedByTotal(IsMaskState(b.c) ? b.c : 0, b.c, t, totalPasses);

    CellState empty = 0;
    if (LoneOrthogonalBesideDiagonalsOfTwo(f) || LoneLowOrthogonalBesideLowDiagonals(f) || t == 5) empty = 1;
    empty = EmptyByOddPrimeCopy(empty, t, totalPasses, f.orthogonal.topFourSum, f.diagonal.topFourSum,
                                f.smallestRaised);

    // Multiples of mask states: each one empties both, except that a cell
    // in that very mask state keeps its candidate.
    for (const CellState mask : kMaskStates) {
        if (t > 0 && IsMultipleOf(t, mask)) {
            empty = 0;
            if (b.c != mask) occupied = 0;
        }
    }

    if (occupied > 1 && IsMaskState(f.largest)) occupied = 1;

    if (HasContrast(b.c, f)) {
        occupied = 0;
        empty = 0;
    }

    // Sparse neighbourhoods of low states; they may undo the contrast limits.
    if (f.largest < 4 && f.thirdSmallest == 1) empty = 2;
    if (b.c == 1) {
        if (f.largest <= 4 && f.fourthSmallest == 1) occupied = 1;
    } else if (b.c > 1) {
        if (f.largest <= 32 && f.thirdSmallest == 1) occupied = WrapAdd(b.c, 1);
    }

    return b.c != 0 ? ZeroOutsideStates(occupied) : ZeroOutsideStates(empty);
}

}  // namespace grove

// B3/S23 counting clocked by the states, as in larch, except that the number
// of due neighbours picks the newborn's state: the largest neighbour for
// one, the union mixture for two, the XOR of the due ones for three.
#include <algorithm>
#include <limits>

#include "grove/block.h"
#include "grove/clock.h"
#include "grove/int_math.h"
#include "larch/clocked_count.h"

namespace grove {
namespace {

using namespace clocked;

constexpr CellState LargestNeighbour(const Neighbourhood& b) noexcept {
    return std::max({b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se});
}

// The smallest non-zero neighbour state, or 1 when all eight are 0.
constexpr CellState SmallestOccupiedNeighbour(const Neighbourhood& b) noexcept {
    constexpr CellState kNone = std::numeric_limits<CellState>::max();
    CellState smallest = kNone;
    for (const CellState v : NeighboursOf(b)) smallest = std::min(smallest, v != 0 ? v : kNone);
    return OccupiedCount(b) != 0 ? smallest : 1;
}

template <class Clock>
constexpr CellState Newborn(const Clock& clock, const Neighbourhood& b, int occupied) noexcept {
    const DueCensus due = CensusOfDue(clock, b);
    CellState r = 0;
    if (BirthAt(due.count)) r = due.mixture;
    if (BirthAt(occupied)) {
        if (due.count == 2) r = UnionMixture(b);
        if (due.count == 1) r = LargestNeighbour(b);
    }
    // Lowered once when it ticks together with the smallest neighbour; it
    // lies above that neighbour, so subtracting 1 cannot overflow.
    const CellState smallest = SmallestOccupiedNeighbour(b);
    if (smallest < r && clock.IsDue(r) && clock.IsDue(smallest)) r -= 1;
    return r;
}

template <class Clock>
constexpr CellState OakNext(const Clock& clock, const Neighbourhood& b) noexcept {
    const int occupied = OccupiedCount(b);
    CellState r = 0;
    if (b.c != 0) {
        r = OccupiedNext(clock, b, occupied);
    } else if (occupied >= 3) {  // fewer: nothing is born, and 0 is never lowered
        r = Newborn(clock, b, occupied);
    }
    return IsByte(r) ? r : 0;
}

}  // namespace

CellState NextState(std::int32_t generation, const Neighbourhood& b) noexcept {
    return IsByteBlock(b) ? OakNext(ByteClock(generation), b) : OakNext(ExactClock(generation), b);
}

}  // namespace grove

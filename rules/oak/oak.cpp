// B3/S23 counting clocked by the states, as in larch, except that the number
// of due neighbours picks the newborn's state: the largest neighbour for
// one, the union mixture for two, the XOR of the due ones for three.
#include <algorithm>
#include <limits>

#include "grove/block.h"
#include "grove/clock.h"
#include "grove/clocked.h"
#include "grove/int_math.h"

namespace grove {
namespace {

using namespace clocked;

constexpr CellState LargestNeighbour(const Neighbourhood& b) noexcept {
    return std::max({b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se});
}

// The smallest non-zero neighbour state, or 1 when all eight are 0.
constexpr CellState SmallestOccupiedNeighbour(const Neighbourhood& b, int occupied) noexcept {
    constexpr CellState kNone = std::numeric_limits<CellState>::max();
    CellState smallest = kNone;
    for (const CellState v : NeighboursOf(b)) smallest = std::min(smallest, v != 0 ? v : kNone);
    return Select(occupied != 0, smallest, 1);
}

// The next state of an empty cell: by the number of due neighbours, the
// XOR of the due ones (three, whatever the occupied count), the union
// mixture (two) or the largest neighbour (one), the last two only with
// exactly three occupied. Lowered once when it ticks together with the
// smallest neighbour; it then lies above that neighbour, so subtracting 1
// cannot overflow.
template <class Clock>
constexpr CellState Newborn(const Clock& clock, const Neighbourhood& b, int occupied, const DueCensus& due) noexcept {
    CellState r = due.mixture & AllOnesIf(BirthAt(due.count));
    r = Select(BirthAt(occupied) & (due.count == 2), UnionMixture(b), r);
    r = Select(BirthAt(occupied) & (due.count == 1), LargestNeighbour(b), r);
    const CellState smallest = SmallestOccupiedNeighbour(b, occupied);
    return r - AllOf(smallest < r, clock.IsDue(r), clock.IsDue(smallest));
}

}  // namespace

CellState NextState(std::int32_t generation, const Neighbourhood& b) noexcept {
    return ClockedNextState(generation, b, [](const auto& clock, const Neighbourhood& block, int occupied,
                                              const DueCensus& due) { return Newborn(clock, block, occupied, due); });
}

}  // namespace grove

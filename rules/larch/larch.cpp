// B3/S23 counting in which each state k ticks on the generations that are
// multiples of k: births need a due neighbour, deaths a due cell or
// neighbour, and a newborn takes a bitwise mixture of its neighbours.
#include "grove/block.h"
#include "grove/clock.h"
#include "grove/int_math.h"
#include "larch/clocked_count.h"

namespace grove {
namespace {

using namespace clocked;

// The next state of an empty cell: the due mixture when exactly three
// neighbours are due, but the union mixture when exactly three are occupied
// and at least one is due.
constexpr CellState Newborn(const Neighbourhood& b, int occupied, const DueCensus& due) noexcept {
    const CellState r = due.mixture & AllOnesIf(BirthAt(due.count));
    return Select((due.count != 0) & BirthAt(occupied), UnionMixture(b), r);
}

// Branches only where whole figures can be skipped: an empty cell with
// fewer than three occupied neighbours stays empty, and an occupied cell
// needs no newborn.
template <class Clock>
constexpr CellState LarchNext(const Clock& clock, const Neighbourhood& b) noexcept {
    const int occupied = OccupiedCount(b);
    CellState r = 0;
    if (b.c != 0) {
        r = OccupiedNext(clock, b, occupied, AnyNeighbourDue(clock, b));
    } else if (occupied >= 3) {
        r = Newborn(b, occupied, CensusOfDue(clock, b));
    }
    return r & AllOnesIf(IsByte(r));
}

// Blocks with a state outside 0..255 are rare; out of line, they leave the
// common path small enough to inline into the export.
[[gnu::noinline]] CellState ExactNext(std::int32_t generation, const Neighbourhood& b) noexcept {
    return LarchNext(ExactClock(generation), b);
}

}  // namespace

CellState NextState(std::int32_t generation, const Neighbourhood& b) noexcept {
    return AllStatesAreBytes(b) ? LarchNext(ByteClock(generation), b) : ExactNext(generation, b);
}

}  // namespace grove

// B3/S23 counting in which each state k ticks on the generations that are
// multiples of k: births need a due neighbour, deaths a due cell or
// neighbour, and a newborn takes a bitwise mixture of its neighbours.
#include "grove/block.h"
#include "grove/clock.h"
#include "grove/clocked.h"
#include "grove/int_math.h"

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

template <class Clock>
constexpr CellState LarchNext(const Clock& clock, const Neighbourhood& b) noexcept {
    return ClockedCountNext(clock, b, [](const Clock&, const Neighbourhood& block, int occupied, const DueCensus& due) {
        return Newborn(block, occupied, due);
    });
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

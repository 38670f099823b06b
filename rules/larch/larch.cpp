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

}  // namespace

CellState NextState(std::int32_t generation, const Neighbourhood& b) noexcept {
    return ClockedNextState(generation, b, [](const auto& /*clock*/, const Neighbourhood& block, int occupied,
                                              const DueCensus& due) { return Newborn(block, occupied, due); });
}

}  // namespace grove

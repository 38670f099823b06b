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

template <class Clock>
constexpr CellState LarchNext(const Clock& clock, const Neighbourhood& b) noexcept {
    const int occupied = OccupiedCount(b);
    CellState r = 0;
    if (b.c != 0) {
        r = OccupiedNext(clock, b, occupied);
    } else if (occupied >= 3) {  // fewer: neither count can be three
        const DueCensus due = CensusOfDue(clock, b);
        if (BirthAt(due.count)) r = due.mixture;
        // With exactly three occupied, the union mixture overrides the due one.
        if (due.count != 0 && BirthAt(occupied)) r = UnionMixture(b);
    }
    return IsByte(r) ? r : 0;
}

}  // namespace

CellState NextState(std::int32_t generation, const Neighbourhood& b) noexcept {
    return IsByteBlock(b) ? LarchNext(ByteClock(generation), b) : LarchNext(ExactClock(generation), b);
}

}  // namespace grove

// B3/S23 counting paced by the block: a block whose occupied cells all hold
// one state k changes only in the generations that are multiples of k, a
// mixed block in every generation. A newborn takes the XOR of its
// neighbours, or the highest state where that is 0.
#include <algorithm>

#include "grove/block.h"
#include "grove/clock.h"
#include "grove/int_math.h"

namespace grove {
namespace {

// Flags indexed by the occupied count 0..8.
constexpr bool kBirth[9] = {false, false, false, true, false, false, false, false, false};
constexpr bool kSurvival[9] = {false, false, true, true, false, false, false, false, false};

// The largest of 0 and the nine states.
constexpr CellState HighestState(const Neighbourhood& b) noexcept {
    return std::max({0, b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se});
}

// The smallest of 256 and the non-zero states among the nine.
constexpr CellState LowestOccupiedState(const Neighbourhood& b) noexcept {
    constexpr CellState kCeiling = 256;
    CellState lowest = kCeiling;
    for (const CellState v : {b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se}) {
        lowest = std::min(lowest, v != 0 ? v : kCeiling);
    }
    return lowest;
}

// The one state of a uniform block, else 1. The highest state is at least
// 0 and the lowest never 0, so the pace lies in 1..256: it cannot be 0 or -1.
constexpr CellState Pace(const Neighbourhood& b) noexcept {
    const CellState lowest = LowestOccupiedState(b);
    return lowest == HighestState(b) ? lowest : 1;
}

constexpr CellState BirthState(const Neighbourhood& b) noexcept {
    const CellState mixture = b.nw ^ b.n ^ b.ne ^ b.w ^ b.e ^ b.sw ^ b.s ^ b.se;
    return mixture != 0 ? mixture : HighestState(b);
}

}  // namespace

// A cell that is not due keeps its state; a due one follows the counts.
CellState NextState(std::int32_t generation, const Neighbourhood& b) noexcept {
    const auto occupied = static_cast<unsigned>(OccupiedCount(b));
    const bool due = IsDue(Pace(b), generation);
    CellState r = 0;
    if (b.c == 0) {
        if (due && kBirth[occupied]) r = BirthState(b);
    } else {
        if (!due || kSurvival[occupied]) r = b.c;
    }
    return IsByte(r) ? r : 0;
}

}  // namespace grove

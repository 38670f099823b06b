// B3/S23 counting paced by the block: a block whose occupied cells all hold
// one state k changes only in the generations that are multiples of k, a
// mixed block in every generation. A newborn takes the XOR of its
// neighbours, or the highest state where that is 0.
#include <algorithm>

#include "grove/block.h"
#include "grove/clock.h"
#include "grove/int_math.h"
#include "grove/life.h"

namespace grove {
namespace {

// The largest of 0 and the nine states.
constexpr CellState HighestState(const Neighbourhood& b) noexcept {
    return std::max({0, b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se});
}

constexpr bool IsZeroOr(CellState v, CellState k) noexcept { return (v == 0) | (v == k); }

// The lowest occupied state (the smallest of 256 and the non-zero states)
// equals the highest state exactly when every non-zero state is one value
// k in 1..256; the pace is then k, else 1. It is never 0 or -1.
constexpr CellState Pace(const Neighbourhood& b) noexcept {
    const CellState k = b.nw | b.n | b.ne | b.w | b.c | b.e | b.sw | b.s | b.se;  // k itself, if uniform
    const bool uniform = AllOf(IsZeroOr(b.nw, k), IsZeroOr(b.n, k), IsZeroOr(b.ne, k), IsZeroOr(b.w, k),
                               IsZeroOr(b.c, k), IsZeroOr(b.e, k), IsZeroOr(b.sw, k), IsZeroOr(b.s, k),
                               IsZeroOr(b.se, k));
    const bool paced = uniform & (static_cast<std::uint32_t>(k) - 1u <= 255u);
    return 1 + (WrapSub(k, 1) & AllOnesIf(paced));
}

constexpr bool IsPaceDue(CellState pace, std::int32_t generation) noexcept {
    return IsByte(pace) ? ByteClock(generation).IsDue(pace) : IsDue(pace, generation);
}

// The neighbours' XOR, or the highest state where that is 0.
constexpr CellState BirthState(const Neighbourhood& b) noexcept {
    const CellState mixture = b.nw ^ b.n ^ b.ne ^ b.w ^ b.e ^ b.sw ^ b.s ^ b.se;
    return mixture | (HighestState(b) & AllOnesIf(mixture == 0));
}

}  // namespace

// A cell that is not due keeps its state; a due one follows the counts.
// Chosen by masks: the block's figures defeat branch prediction.
CellState NextState(std::int32_t generation, const Neighbourhood& b) noexcept {
    const auto occupied = static_cast<unsigned>(OccupiedCount(b));
    const bool due = IsPaceDue(Pace(b), generation);
    const CellState born = BirthState(b) & AllOnesIf((b.c == 0) & due & kB3S23Birth[occupied]);
    const CellState kept = b.c & AllOnesIf(!due | kB3S23Survival[occupied]);  // 0 for an empty cell
    const CellState r = born | kept;
    return r & AllOnesIf(IsByte(r));
}

}  // namespace grove

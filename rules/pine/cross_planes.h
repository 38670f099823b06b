// Birth on 3 and survival on 2 or 3 in each bit plane, with counts that
// also read the two planes beside it on the ring of eight (plane 7 lies next
// to plane 0): orthogonal neighbours count the parity of their three bits,
// diagonal ones their own bit less the parity of the two beside it, and the
// centre the parity of its two bits beside the plane.
#pragma once

#include "grove/planes.h"

namespace grove::pine {

using namespace planes;

// Per plane, the sum of the nine contributions, as written.
constexpr PlaneCounts CrossPlaneCounts(const Neighbourhood& b) noexcept {
    PlaneCounts counts{};
    for (int p = 0; p < kPlaneCount; ++p) {
        const auto lower = [p](CellState v) { return PlaneBit(p - 1, v); };
        const auto own = [p](CellState v) { return PlaneBit(p, v); };
        const auto upper = [p](CellState v) { return PlaneBit(p + 1, v); };
        std::int32_t sum = lower(b.c) ^ upper(b.c);
        for (const CellState v : {b.n, b.w, b.e, b.s}) sum += lower(v) ^ own(v) ^ upper(v);
        for (const CellState v : {b.nw, b.ne, b.sw, b.se}) sum += own(v) - (lower(v) ^ upper(v));
        counts[static_cast<unsigned>(p)] = sum;
    }
    return counts;
}

// Lane p of the result holds bit p - 1 of the state's planes (lane 0 bit 7).
constexpr std::uint32_t LowerPlanes(std::uint32_t planes) noexcept {
    return ((planes << 1) | (planes >> 7)) & kPlaneLanes;
}

// Lane p of the result holds bit p + 1 of the state's planes (lane 7 bit 0).
constexpr std::uint32_t UpperPlanes(std::uint32_t planes) noexcept {
    return ((planes >> 1) | (planes << 7)) & kPlaneLanes;
}

// The step when no state of the block is negative: every plane bit is then
// 0 or 1, and the count is the number of added bits less the number of
// subtracted ones, formed bit-sliced in all planes at once.
constexpr CellState NonNegativeCrossPlaneStep(const Neighbourhood& b) noexcept {
    const auto planes = [](CellState v) { return static_cast<std::uint32_t>(v) & kPlaneLanes; };
    const auto orthogonal = [&](CellState v) {
        const std::uint32_t own = planes(v);
        return LowerPlanes(own) ^ own ^ UpperPlanes(own);
    };
    const auto besides = [&](CellState v) {
        const std::uint32_t own = planes(v);
        return LowerPlanes(own) ^ UpperPlanes(own);
    };
    const SlicedCount added = AddOne(CountOfEight({orthogonal(b.n), orthogonal(b.w), orthogonal(b.e),
                                                   orthogonal(b.s), planes(b.nw), planes(b.ne), planes(b.sw),
                                                   planes(b.se)}),
                                     besides(b.c));
    const SlicedCount subtracted = CountOfFour(besides(b.nw), besides(b.ne), besides(b.sw), besides(b.se));
    return static_cast<CellState>(LifeLanes(SubtractMod16(added, subtracted), planes(b.c)));
}

constexpr CellState CrossPlaneStep(const Neighbourhood& b) noexcept {
    const CellState anyNegative = b.nw | b.n | b.ne | b.w | b.c | b.e | b.sw | b.s | b.se;
    if (anyNegative < 0) [[unlikely]]
        return PlaneStep(CrossPlaneCounts(b), b.c);
    return NonNegativeCrossPlaneStep(b);
}

}  // namespace grove::pine

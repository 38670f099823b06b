// The pace of a block: 1 plus the numbers of the planes 1..7 that are
// occupied in the OR of its states (plane 0 and bits above 7 add nothing).
#pragma once

#include <array>
#include <cstdint>

#include "grove/planes.h"

namespace grove::cedar {

using namespace planes;

constexpr std::int32_t PeriodOfPlanes(std::uint32_t planes) noexcept {
    std::int32_t period = 1;
    for (int k = 1; k < kPlaneCount; ++k) {
        if ((planes >> k) & 1u) period += k;
    }
    return period;
}

constexpr auto kPeriodByPlanes = [] {
    std::array<std::int32_t, 256> table{};
    for (std::uint32_t planes = 0; planes < table.size(); ++planes) table[planes] = PeriodOfPlanes(planes);
    return table;
}();

// 1..29. A negative OR reads its magnitude's planes, as PlaneBit does.
constexpr std::int32_t PacePeriod(CellState blockBits) noexcept {
    return kPeriodByPlanes[Magnitude(blockBits) & kPlaneLanes];
}

}  // namespace grove::cedar

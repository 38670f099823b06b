// Birth on 3 and survival on 2 or 3 in each bit plane, paced: the planes
// occupied anywhere in the block set a period, and the cell changes only on
// generations that are a multiple of it.
#include "grove/planes.h"
#include "period.h"

namespace grove {

using namespace cedar;

CellState NextState(std::int32_t generation, const Neighbourhood& b) noexcept {
    const CellState blockBits = b.nw | b.n | b.ne | b.w | b.c | b.e | b.sw | b.s | b.se;
    if (blockBits == 0) return b.c;
    if (!IsMultipleOf(generation, PacePeriod(blockBits))) return b.c;
    return BitPlaneStep(b);
}

}  // namespace grove

// Birth on 3 and survival on 2 or 3 in each bit plane, the counts reaching
// into the two planes beside it.
#include "cross_planes.h"

namespace grove {

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept { return pine::CrossPlaneStep(b); }

}  // namespace grove

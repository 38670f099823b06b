// Birth on 3 and survival on 2 or 3 in each bit plane, every generation.
#include "grove/planes.h"

namespace grove {

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept { return planes::BitPlaneStep(b); }

}  // namespace grove

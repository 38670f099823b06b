// The cheapest possible rule: the call floor that the benchmarks read
// every rule's cost against.
#include "grove/rule.h"

namespace grove {

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept { return b.c; }

}  // namespace grove

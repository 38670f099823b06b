// @NAME@: Life (birth on three occupied neighbours, survival on two or three)
// in which a surviving cell grows one state older each generation, up to 255.
// Edit NextState: it gets the generation and the 3x3 block and returns the
// cell's next state; it must give 0..255 for states 0..255 and stay defined
// for any 32-bit values.
#include "grove/block.h"
#include "grove/int_math.h"
#include "grove/life.h"
#include "grove/rule.h"

namespace grove {

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    const auto occupied = static_cast<unsigned>(OccupiedCount(b));
    if (b.c == 0) return kB3S23Birth[occupied] ? 1 : 0;
    if (!kB3S23Survival[occupied] || !IsByte(b.c)) return 0;
    return b.c < 255 ? b.c + 1 : 255;
}

}  // namespace grove

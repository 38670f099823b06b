// States outside a rule's set, named the same way everywhere: a rule's
// result or a start's cell beyond the states its set-up reports is refused,
// and where there are several the first in row-major order (the top-most
// row, then the left-most cell) is the one named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grid.h"

namespace grove {

// A rule returned a state the engine cannot hold.
struct RangeError {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t generation = 0;
    std::int32_t value = 0;
    int stateCount = 0;
    std::string Message() const;
};

// "0..K-1", as every message about a rule's states writes them.
std::string StateRange(int stateCount);
// Refuses a plug-in reporting a state count a byte cannot hold (1 to 256).
void CheckStateCount(int stateCount);
// Whether (ax, ay) comes before (bx, by) in row-major order.
inline bool RowMajorBefore(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
    return ay < by || (ay == by && ax < bx);
}
// Keeps in first whichever of it and found comes first in row-major order.
void KeepFirst(std::optional<RangeError>& first, const RangeError& found);

struct StrayCell {
    int x = 0;
    int y = 0;
    int state = 0;
};
// The first cell in row-major order holding a state the rule does not have.
std::optional<StrayCell> FirstStrayCell(const Grid& cells, int stateCount);

}  // namespace grove

/*
 * Words the refusals of states outside a rule's set and settles which offending cell is named when
 * there are several.
 */
#include "engine/states.h"

#include <stdexcept>

namespace grove {

std::string StateRange(int stateCount) { return "0.." + std::to_string(stateCount - 1); }

std::string RangeError::Message() const {
    return "the rule returned " + std::to_string(value) + " for cell (" + std::to_string(x) + ", " +
           std::to_string(y) + ") in generation " + std::to_string(generation) + ", outside " + StateRange(stateCount);
}

void CheckStateCount(int stateCount) {
    if (stateCount < 1 || stateCount > 256) {
        throw std::invalid_argument("the plug-in reports " + std::to_string(stateCount) +
                                    " states; grove holds 1 to 256");
    }
}

// The order in which errors are found does not matter: (5, 2) replaces (1, 3) because its row is
// higher, and for the same cell the error already held stays.
void KeepFirst(std::optional<RangeError>& first, const RangeError& found) {
    if (!first || RowMajorBefore(found.x, found.y, first->x, first->y)) first = found;
}

std::optional<StrayCell> FirstStrayCell(const Grid& cells, int stateCount) {
    for (int y = 0; y < cells.height; ++y) {
        for (int x = 0; x < cells.width; ++x) {
            if (cells.at(x, y) >= stateCount) return StrayCell{x, y, cells.at(x, y)};
        }
    }
    return std::nullopt;
}

}  // namespace grove

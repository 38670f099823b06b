// A rectangle of cells in 64-bit plane coordinates: what engines, formats
// and pictures share for extents, live boxes and regions.
#pragma once

#include <cstdint>

namespace grove {

struct CellRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool Empty() const { return width <= 0 || height <= 0; }
    bool operator==(const CellRect&) const = default;
};

}  // namespace grove

/*
 * Copies, measures and cuts out rectangles of cells; cropping a grid to its live bounds trims the
 * empty margin around its cells.
 */
#include "grid.h"

#include <algorithm>

namespace grove {

void Place(const Grid& pattern, Grid& grid, int x0, int y0) {
    for (int y = 0; y < pattern.height; ++y) {
        const int gy = y0 + y;
        if (gy < 0 || gy >= grid.height) continue;
        for (int x = 0; x < pattern.width; ++x) {
            const int gx = x0 + x;
            if (gx >= 0 && gx < grid.width) grid.at(gx, gy) = pattern.at(x, y);
        }
    }
}

Bounds LiveBounds(const Grid& grid) {
    int minX = grid.width, minY = grid.height, maxX = -1, maxY = -1;
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            if (grid.at(x, y) == 0) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    // maxX is still -1 only if every cell was zero; leaving here keeps the inverted starting
    // values out of the sizes below.
    if (maxX < 0) return {};
    // Both ends are inclusive, hence the + 1: live columns 3 to 5 give width 3.
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// bounds must lie inside grid, as at() does not check its indices.
Grid Crop(const Grid& grid, const Bounds& bounds) {
    Grid out(bounds.width, bounds.height);
    for (int y = 0; y < bounds.height; ++y) {
        for (int x = 0; x < bounds.width; ++x) out.at(x, y) = grid.at(bounds.x + x, bounds.y + y);
    }
    return out;
}

}  // namespace grove

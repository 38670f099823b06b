// A grid of 8-bit cell states, row-major.
#pragma once

#include <cstdint>
#include <vector>

namespace grove {

struct Grid {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> cells;

    Grid() = default;
    Grid(int w, int h) : width(w), height(h), cells(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0) {}

    std::uint8_t& at(int x, int y) { return cells[Index(x, y)]; }
    std::uint8_t at(int x, int y) const { return cells[Index(x, y)]; }
    bool operator==(const Grid&) const = default;

private:
    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    }
};

// Copies pattern into grid with its top-left corner at (x0, y0); cells that
// fall outside the grid are dropped.
void Place(const Grid& pattern, Grid& grid, int x0, int y0);

// The smallest rectangle holding every non-zero cell, or an empty grid.
struct Bounds {
    int x = 0, y = 0, width = 0, height = 0;
};
Bounds LiveBounds(const Grid& grid);
Grid Crop(const Grid& grid, const Bounds& bounds);

}  // namespace grove

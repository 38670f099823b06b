// Live cells as a sorted list: what the census reads off an engine, splits
// into objects and names. Small patterns only; order is row-major.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/stepper.h"
#include "grid.h"

namespace grove::census {

struct Cell {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint8_t state = 0;
    bool operator==(const Cell&) const = default;
};

inline bool RowMajor(const Cell& a, const Cell& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }

using Cells = std::vector<Cell>;

struct Box {
    std::int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
    bool Empty() const { return x1 < x0; }
    std::int64_t Width() const { return Empty() ? 0 : x1 - x0 + 1; }
    std::int64_t Height() const { return Empty() ? 0 : y1 - y0 + 1; }
    void Add(std::int64_t x, std::int64_t y);
    void Add(const Box& other);
};

Box BoxOf(const Cells& cells);
// Every non-zero cell of the engine, row-major; costs the live box's area.
Cells ReadCells(const Stepper& engine);
// The cells moved by (dx, dy).
Cells Shifted(const Cells& cells, std::int64_t dx, std::int64_t dy);
// a equals b moved by (dx, dy).
bool EqualShifted(const Cells& a, const Cells& b, std::int64_t dx, std::int64_t dy);
// The cells as a grid of their box, and where the box starts.
Grid ToGrid(const Cells& cells);
// Cells of a grid placed with its top-left at (x, y).
Cells FromGrid(const Grid& grid, std::int64_t x = 0, std::int64_t y = 0);
// Sets every cell of the engine named in cells to 0.
void Erase(Stepper& engine, const Cells& cells);

}  // namespace grove::census

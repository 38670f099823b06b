// Live cells as a sorted list: what the census reads off an engine, splits
// into objects and names. Small patterns only; order is row-major.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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

using Position = std::pair<std::int64_t, std::int64_t>;
struct PositionHash {
    std::size_t operator()(const Position& p) const {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(p.first) * 0x9e3779b97f4a7c15ULL ^
                                        static_cast<std::uint64_t>(p.second) * 0xc2b2ae3d27d4eb4fULL);
    }
};

struct UnionFind {
    std::vector<int> parent;
    explicit UnionFind(std::size_t n);
    int Find(int i);
    void Join(int a, int b) { parent[static_cast<std::size_t>(Find(a))] = Find(b); }
};

// The cells moved to the origin, as bytes, after extra: a key for what a
// shape does. Boxes under 65536 on a side only.
std::string ShapeKey(const Cells& cells, std::int64_t extra);

// Groups of positions within reach (Chebyshev distance) of each other: the
// group of each position, numbered from 0 in order of first appearance;
// count receives how many.
std::vector<int> GroupsWithinReach(const std::vector<Position>& positions, int reach,
                                   int& count);
// Gap between two boxes (Chebyshev distance, 0 when they touch or overlap).
std::int64_t Gap(const Box& a, const Box& b);

}  // namespace grove::census

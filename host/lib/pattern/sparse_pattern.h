// The pattern between files and engines: cells of any extent the 64-bit
// plane holds, whose cost follows the live cells (as runs along rows) or,
// for a pattern that came as a quadtree, the tree's nodes. Nothing here
// costs the area of a bounding box.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid.h"
#include "pattern/cell_tree.h"
#include "pattern/rect.h"

namespace grove {

// length cells of one non-zero state from (x, y) rightwards.
struct CellRun {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t length = 0;
    std::uint8_t state = 0;
    bool operator==(const CellRun&) const = default;
};

// Cells must lie within this distance of the origin, so that every sum of
// a coordinate and an extent stays inside 64 bits.
inline constexpr std::int64_t kPlaneReach = std::int64_t{1} << 62;

// A bounded grid named by a rule line's suffix: "B3/S23:T48,48" a torus,
// ":P40,30" an empty-edged grid (a side of 0 is unbounded, which grove
// does not run: such suffixes are refused where they are read).
struct BoundedGrid {
    bool torus = true;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

class SparsePattern {
public:
    SparsePattern() = default;
    // Keeps the tree as it is: its cost stays that of its nodes.
    explicit SparsePattern(CellTree tree);
    // The non-zero cells of a grid whose top-left cell is at (x, y).
    static SparsePattern FromGrid(const Grid& grid, std::int64_t x, std::int64_t y);

    // Adds a run of a non-zero state (state 0 adds nothing). Runs may come
    // in any order but must not overlap. Throws std::out_of_range beyond
    // kPlaneReach.
    void Add(std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t state);

    // Room for about this many runs, so that a pattern built run by run is
    // not copied as it grows: space asked for and never used costs nothing.
    void Reserve(std::size_t runs) { runs_.reserve(std::min(runs, kReserveAtMost)); }
    // The runs in row-major order, neighbours of one state merged.
    const std::vector<CellRun>& Runs() const;
    // The cells as a quadtree, with this pattern's rule and generation;
    // throws MemoryBudgetError when its cells would pass the memory budget.
    CellTree Tree() const;
    // Whether the pattern holds a tree (a macrocell file, the hash engine).
    bool IsTree() const { return tree_.has_value(); }
    // The distinct nodes of its tree (0 without one): few for many cells
    // when the pattern repeats itself, as the hash engine's best ones do.
    std::size_t TreeNodes() const { return tree_ ? tree_->nodes.size() : 0; }

    bool Empty() const;
    CellRect LiveBox() const;
    // Saturates at INT64_MAX.
    std::int64_t Population() const;
    // Every cell is 0 or 1.
    bool OnlyZeroAndOne() const;
    // Moves every cell by (dx, dy), and the frame with them.
    void Translate(std::int64_t dx, std::int64_t dy);
    // The cells of rect as a grid; throws std::length_error when it is
    // larger than kMaxGridCells or the memory budget.
    Grid ToGrid(const CellRect& rect) const;
    // Calls f(x, y, length, state) for each run inside rect, clipped to it.
    template <typename F>
    void ForEachRunIn(const CellRect& rect, F&& f) const;

    // What the file said beside the cells.
    std::string rule;  // the rule line, its suffix removed; empty when none
    std::optional<std::int64_t> generation;
    std::optional<BoundedGrid> bounded;  // from the rule line's suffix
    // The extent the file declares (an RLE header's x by y at its place,
    // a plaintext file's rows); empty when it declares none.
    CellRect frame;
    // Its name, author and comment lines ("#N", "#O", "#C" in RLE), kept
    // when grove writes the pattern again.
    std::vector<std::string> credits;

private:
    static constexpr std::size_t kReserveAtMost = std::size_t{1} << 20;
    void Sort() const;

    mutable std::vector<CellRun> runs_;
    mutable bool sorted_ = true;
    std::optional<CellTree> tree_;
};

// The largest grid the pattern converts into (a picture, the view).
inline constexpr std::int64_t kMaxGridCells = std::int64_t{1} << 31;

template <typename F>
void SparsePattern::ForEachRunIn(const CellRect& rect, F&& f) const {
    for (const CellRun& r : Runs()) {
        if (r.y < rect.y || r.y >= rect.y + rect.height) continue;
        const std::int64_t x0 = std::max(r.x, rect.x), x1 = std::min(r.x + r.length, rect.x + rect.width);
        if (x0 < x1) f(x0, r.y, x1 - x0, r.state);
    }
}

}  // namespace grove

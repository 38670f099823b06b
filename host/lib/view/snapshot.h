// A copy of an engine's cells at one generation: frames are cut from it
// while the engine steps on, and stepping back restores it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/stepper.h"
#include "grid.h"
#include "pattern/sparse_pattern.h"

namespace grove {

struct Snapshot {
    std::int64_t generation = 0;
    Edge edge = Edge::Torus;
    CellRect extent;  // the grid on bounded edges; empty on the plane
    // What cells covers: the grid; on the plane the live cells' bounds.
    CellRect box;
    // A bounded grid's cells.
    Grid cells;
    // The plane's cells at their own coordinates (runs, or the hash engine's
    // tree): their cost follows the cells, never the box.
    std::shared_ptr<const SparsePattern> pattern;
    std::int64_t population = 0;
    CellRect live;  // the bounds of the non-zero cells
    // False when there were more cells than the budget: frames must then be
    // read from the engine.
    bool complete = true;

    std::size_t Bytes() const;
    // How many cells hold each state (0 counted on bounded grids only):
    // computed once from the cells, or taken from the engine with a
    // snapshot that is not complete.
    const StateCounts& Counts() const;

private:
    friend std::shared_ptr<const Snapshot> TakeSnapshot(const Stepper&, std::int64_t, Grid*);
    mutable std::once_flag countsOnce_;
    mutable StateCounts counts_{};
};

// Longest side a snapshot holds, so that its cells fit a Grid.
inline constexpr std::int64_t kMaxSnapshotSide = 1 << 30;

// What a sparse pattern costs to keep, about.
std::size_t PatternBytes(const SparsePattern& pattern);

// cellBudget bounds the copy: a bounded grid's cells, or the plane's live
// cells (a tree is bounded by its nodes instead). spare, when it is the
// size of the copy, lends its memory (a big grid is copied every frame, and
// fresh memory costs more than the copy).
std::shared_ptr<const Snapshot> TakeSnapshot(const Stepper& engine, std::int64_t cellBudget, Grid* spare = nullptr);
// The cells of a snapshot that nothing else holds any more, for the next
// TakeSnapshot, and snapshot emptied; an empty grid when it is still in use.
Grid ReclaimCells(std::shared_ptr<const Snapshot>& snapshot);

// A view of the cells at the canvas's resolution: pixel (px, py) covers the
// scale-by-scale block of cells from (x + px * scale, y + py * scale); it
// shows the first non-zero state of that block in row-major order (from a
// tree: one of the block's non-zero states), so a lone live cell stays
// visible however far out the view is.
struct ViewRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    int scale = 1;
    int width = 0;   // pixels
    int height = 0;  // pixels

    CellRect Cells() const {
        return {x, y, static_cast<std::int64_t>(width) * scale, static_cast<std::int64_t>(height) * scale};
    }
};

std::vector<std::uint8_t> SampleView(const Snapshot& snapshot, const ViewRect& view);
// The same into pixels, which must hold width x height zeros.
void SampleView(const Snapshot& snapshot, const ViewRect& view, std::uint8_t* pixels);
// The same from a sparse pattern, at a cost that follows the cells in view
// (for a tree: its nodes down to a pixel's size).
void SampleView(const SparsePattern& pattern, const ViewRect& view, std::uint8_t* pixels);
// The same from the engine itself, for a snapshot that is not complete: a
// small window read cell by cell, a large one from the engine's pattern.
std::vector<std::uint8_t> SampleView(const Stepper& engine, const ViewRect& view, std::int64_t cellBudget);
void SampleView(const Stepper& engine, const ViewRect& view, std::int64_t cellBudget, std::uint8_t* pixels);

CellRect Intersect(const CellRect& a, const CellRect& b);

}  // namespace grove

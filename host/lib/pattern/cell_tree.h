// A pattern on the plane as a quadtree of shared nodes: the container for
// formats that hold patterns far larger than any grid (10^9 cells and more).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "grid.h"
#include "pattern/rect.h"

namespace grove {

// The smallest level whose square holds the whole plane (cells within 2^62
// of the origin); above it cells would lie beyond 64-bit coordinates.
inline constexpr int kMaxTreeLevel = 63;

struct CellTree {
    // A level-1 node holds four states, a higher one four nodes of the level
    // below, in the order nw, ne, sw, se. Index 0 is the empty node of every
    // level; children come before their parents.
    struct Node {
        int level = 0;
        std::array<std::uint32_t, 4> part{};
    };

    std::vector<Node> nodes{Node{}};
    std::uint32_t root = 0;
    // The root's level: it covers 2^level by 2^level cells whose top-left
    // cell is (-2^(level-1), 1-2^(level-1)), the macrocell placement, so that
    // growing the root by a level keeps every cell where it is.
    int level = 1;
    std::int64_t generation = 0;
    std::string rule;

    std::int64_t Left() const { return -(std::int64_t{1} << (level - 1)); }
    std::int64_t Top() const { return 1 - (std::int64_t{1} << (level - 1)); }
};

// Builds a CellTree with every node stored once.
class CellTreeBuilder {
public:
    CellTreeBuilder();
    explicit CellTreeBuilder(CellTree tree);  // continues an existing tree

    // The node with these parts; 0 when all are 0.
    std::uint32_t Make(int level, const std::array<std::uint32_t, 4>& part);
    const CellTree::Node& At(std::uint32_t index) const { return tree_.nodes[index]; }
    // Wraps the root in a node one level up, cells staying in place.
    void Grow();
    void SetRoot(std::uint32_t root, int level);
    CellTree& tree() { return tree_; }
    CellTree Take() { return std::move(tree_); }

private:
    struct KeyHash {
        std::size_t operator()(const CellTree::Node& n) const;
    };
    struct KeyEqual {
        bool operator()(const CellTree::Node& a, const CellTree::Node& b) const {
            return a.level == b.level && a.part == b.part;
        }
    };
    CellTree tree_;
    std::unordered_map<CellTree::Node, std::uint32_t, KeyHash, KeyEqual> index_;
};

// The grid with its top-left cell at (x, y) on the plane.
CellTree TreeFromGrid(const Grid& grid, std::int64_t x, std::int64_t y);

using TreeBox = CellRect;
// The smallest rectangle holding every non-zero cell. Throws
// std::length_error when it is too wide for 64 bits (cells in both the
// west column and the east column of a level-63 root).
TreeBox LiveBox(const CellTree& tree);
// The cells of a rectangle (at most kMaxPatternSide wide and high).
Grid TreeToGrid(const CellTree& tree, const TreeBox& box);
// Cells with each state, counted without visiting shared nodes twice. A
// tree of level 32 and up may hold more cells than 64 bits count: such a
// count stops at INT64_MAX.
std::array<std::int64_t, 256> CountTreeStates(const CellTree& tree);

// Counts of cells add up to INT64_MAX at most, as CountTreeStates' do.
std::int64_t AddCellCounts(std::int64_t a, std::int64_t b);
// The cells of states 1..255 in such counts.
std::int64_t NonZeroCells(const std::array<std::int64_t, 256>& counts);

}  // namespace grove

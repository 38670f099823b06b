/*
 * Builds quadtrees of shared nodes from grids and reads boxes, grids and state counts back out of
 * them. Make hands out indices in order of creation, so a node's parts have lower indices than the
 * node itself. LiveBox relies on this to go forward through the array, from parts to wholes, and
 * CountTreeStates to go backward, from wholes to parts; both handle a shared node once.
 * TreeFromGrid and TreeToGrid instead recurse over squares of the plane and drop those that miss
 * the grid or box.
 */
#include "pattern/cell_tree.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace grove {

namespace {

// Needs a level of 1 or more: level 1 gives 1, level 63 gives 2^62, which still fits.
std::int64_t Half(int level) { return std::int64_t{1} << (level - 1); }

// Wide enough for a square's far edge at the highest level.
__extension__ using Wide = __int128;

// Offsets of quarter q (nw, ne, sw, se) in a square of half-side h.
std::int64_t EastOf(std::size_t q, std::int64_t h) { return (q & 1) != 0 ? h : 0; }
std::int64_t SouthOf(std::size_t q, std::int64_t h) { return (q & 2) != 0 ? h : 0; }
// At level 63 the side is 2^63, one more than 64 signed bits hold; adding it to a coordinate also
// makes that sum wide.
Wide Side(int level) { return Wide{1} << level; }

// Cells of the node's square that fall inside the grid placed at (gx, gy).
struct GridSource {
    const Grid& grid;
    std::int64_t gx, gy;

    // Ranges are half-open, so a square that just touches the grid's edge misses it.
    bool Misses(std::int64_t left, std::int64_t top, int level) const {
        return left >= gx + grid.width || top >= gy + grid.height || left + Side(level) <= gx ||
               top + Side(level) <= gy;
    }
    // A 2x2 square may straddle the grid's edge; its cells outside read as state 0.
    std::uint32_t At(std::int64_t x, std::int64_t y) const {
        if (x < gx || y < gy || x >= gx + grid.width || y >= gy + grid.height) return 0;
        return grid.at(static_cast<int>(x - gx), static_cast<int>(y - gy));
    }
};

// Returns the node for the square at (left, top), or 0 when it misses the grid or holds no live
// cell. Parts are made before their parent, which gives them the lower indices the passes below
// need.
std::uint32_t BuildFromGrid(CellTreeBuilder& b, const GridSource& src, int level, std::int64_t left,
                            std::int64_t top) {
    if (src.Misses(left, top, level)) return 0;
    if (level == 1) {
        return b.Make(1, {src.At(left, top), src.At(left + 1, top), src.At(left, top + 1), src.At(left + 1, top + 1)});
    }
    const std::int64_t h = Half(level);
    return b.Make(level, {BuildFromGrid(b, src, level - 1, left, top), BuildFromGrid(b, src, level - 1, left + h, top),
                          BuildFromGrid(b, src, level - 1, left, top + h),
                          BuildFromGrid(b, src, level - 1, left + h, top + h)});
}

// Writes nothing for empty nodes, so out has to hold zeros there beforehand.
void FillGrid(const CellTree& tree, std::uint32_t index, int level, std::int64_t left, std::int64_t top,
              const TreeBox& box, Grid& out) {
    if (index == 0) return;
    if (left >= box.x + box.width || top >= box.y + box.height || left + Side(level) <= box.x ||
        top + Side(level) <= box.y) {
        return;
    }
    const CellTree::Node& n = tree.nodes[index];
    if (level == 1) {
        // Bit 0 of q is the column and bit 1 the row: q = 2 is the cell at (left, top + 1).
        for (std::size_t q = 0; q < 4; ++q) {
            const std::int64_t x = left + EastOf(q, 1), y = top + SouthOf(q, 1);
            if (x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height) {
                out.at(static_cast<int>(x - box.x), static_cast<int>(y - box.y)) = static_cast<std::uint8_t>(n.part[q]);
            }
        }
        return;
    }
    const std::int64_t h = Half(level);
    for (std::size_t q = 0; q < 4; ++q) FillGrid(tree, n.part[q], level - 1, left + EastOf(q, h), top + SouthOf(q, h), box, out);
}

}  // namespace

// The level goes in first, since the same four numbers at another level are another node.
// Multiplying after each xor makes the order of the parts count.
std::size_t CellTreeBuilder::KeyHash::operator()(const CellTree::Node& n) const {
    std::uint64_t h = static_cast<std::uint64_t>(n.level);
    for (const auto p : n.part) h = (h ^ p) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(h ^ (h >> 31));
}

CellTreeBuilder::CellTreeBuilder() = default;

// Node 0 stays out of the index, because Make answers for empty nodes before it looks anything up.
CellTreeBuilder::CellTreeBuilder(CellTree tree) : tree_(std::move(tree)) {
    for (std::uint32_t i = 1; i < tree_.nodes.size(); ++i) index_.emplace(tree_.nodes[i], i);
}

std::uint32_t CellTreeBuilder::Make(int level, const std::array<std::uint32_t, 4>& part) {
    if (part == std::array<std::uint32_t, 4>{}) return 0;
    const CellTree::Node node{level, part};
    // The index offered is the one the push below will fill; when an equal node exists, emplace
    // keeps the old entry and the offer is dropped.
    const auto [it, added] = index_.emplace(node, static_cast<std::uint32_t>(tree_.nodes.size()));
    if (added) tree_.nodes.push_back(node);
    return it->second;
}

// The old square ends up in the middle of the new one, so each old quarter becomes the innermost
// part of a new quarter. From level 1 to 2 the square goes from (-1, 0) to (-2, -1): the old nw
// cell (-1, 0) is now the se cell of the new nw quarter.
void CellTreeBuilder::Grow() {
    if (tree_.level >= kMaxTreeLevel) throw std::length_error("the pattern does not fit 64-bit coordinates");
    const int level = tree_.level;
    // A copy, since Make may append to nodes and move them in memory.
    const auto p = tree_.root == 0 ? std::array<std::uint32_t, 4>{} : tree_.nodes[tree_.root].part;
    const std::uint32_t root = Make(level + 1, {Make(level, {0, 0, 0, p[0]}), Make(level, {0, 0, p[1], 0}),
                                                Make(level, {0, p[2], 0, 0}), Make(level, {p[3], 0, 0, 0})});
    SetRoot(root, level + 1);
}

void CellTreeBuilder::SetRoot(std::uint32_t root, int level) {
    tree_.root = root;
    tree_.level = level;
}

CellTree TreeFromGrid(const Grid& grid, std::int64_t x, std::int64_t y) {
    CellTreeBuilder b;
    int level = 1;
    // Finds the lowest level whose square, columns -h to h-1 and rows 1-h to h for half-side h,
    // holds the grid. A 3x3 grid at (0, 0) needs column 2, so h = 2 is too small and level 3 with
    // h = 4 is taken.
    while (x < -Half(level) || y < 1 - Half(level) || x + grid.width > Half(level) ||
           y + grid.height > 1 + Half(level)) {
        if (++level > kMaxTreeLevel) throw std::length_error("the pattern does not fit 64-bit coordinates");
    }
    b.SetRoot(BuildFromGrid(b, {grid, x, y}, level, -Half(level), 1 - Half(level)), level);
    return b.Take();
}

TreeBox LiveBox(const CellTree& tree) {
    // Boxes relative to each node's top-left cell, children before parents.
    struct Rel {
        std::int64_t x0, y0, x1, y1;  // inclusive; x0 > x1 when empty
    };
    // Entry 0 keeps this value, so an empty part reads as an empty box without a test of its own.
    constexpr Rel kNone{1, 1, 0, 0};
    std::vector<Rel> rel(tree.nodes.size(), kNone);
    for (std::size_t i = 1; i < tree.nodes.size(); ++i) {
        const CellTree::Node& n = tree.nodes[i];
        const std::int64_t h = n.level == 1 ? 1 : Half(n.level);
        Rel r = kNone;
        for (std::size_t q = 0; q < 4; ++q) {
            Rel c = n.level == 1 ? (n.part[q] != 0 ? Rel{0, 0, 0, 0} : kNone) : rel[n.part[q]];
            if (c.x0 > c.x1) continue;
            const std::int64_t dx = EastOf(q, h), dy = SouthOf(q, h);
            c = {c.x0 + dx, c.y0 + dy, c.x1 + dx, c.y1 + dy};
            // The first box found replaces kNone instead of being joined to it, as kNone's 1s and
            // 0s would stretch the result.
            r = r.x0 > r.x1 ? c : Rel{std::min(r.x0, c.x0), std::min(r.y0, c.y0), std::max(r.x1, c.x1), std::max(r.y1, c.y1)};
        }
        rel[i] = r;
    }
    if (tree.root == 0) return {};
    const Rel r = rel[tree.root];
    // Relative edges reach 2^63-1 at level 63, so the sides are worked out wide.
    const Wide width = Wide{r.x1} - r.x0 + 1, height = Wide{r.y1} - r.y0 + 1;
    if (width > INT64_MAX || height > INT64_MAX) {
        throw std::length_error("the pattern's live cells span more than 2^63-1 cells, beyond the plane");
    }
    return {tree.Left() + r.x0, tree.Top() + r.y0, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
}

Grid TreeToGrid(const CellTree& tree, const TreeBox& box) {
    if (box.Empty()) return Grid();
    // With both sides at most 2^15 the casts to int below lose nothing.
    if (box.width > (1 << 15) || box.height > (1 << 15)) {
        throw std::length_error("the pattern is " + std::to_string(box.width) + " by " + std::to_string(box.height) +
                                " cells, too large for a grid");
    }
    Grid out(static_cast<int>(box.width), static_cast<int>(box.height));
    FillGrid(tree, tree.root, tree.level, tree.Left(), tree.Top(), box, out);
    return out;
}

std::array<std::int64_t, 256> CountTreeStates(const CellTree& tree) {
    std::array<std::int64_t, 256> counts{};
    std::vector<std::int64_t> copies(tree.nodes.size(), 0);
    if (tree.root != 0) copies[tree.root] = 1;
    // A node's parents all come later in the array, so its number of copies is complete when the
    // loop reaches it. A root with the same leaf as its four parts gives that leaf 4 copies, and
    // one cell of state 1 in the leaf then counts as 4.
    for (std::size_t i = tree.nodes.size(); i-- > 1;) {
        // Nodes the root doesn't reach have no copies and add nothing.
        if (copies[i] == 0) continue;
        const CellTree::Node& n = tree.nodes[i];
        for (const auto p : n.part) {
            if (n.level == 1) {
                counts[p & 0xff] = AddCellCounts(counts[p & 0xff], copies[i]);
            } else if (p != 0) {
                copies[p] = AddCellCounts(copies[p], copies[i]);
            }
        }
    }
    // Zeros were met just inside stored leaves, not under empty nodes, so their sum would mean
    // nothing.
    counts[0] = 0;
    return counts;
}

// Counts aren't negative, so an overflow can only be upwards.
std::int64_t AddCellCounts(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

std::int64_t NonZeroCells(const std::array<std::int64_t, 256>& counts) {
    std::int64_t total = 0;
    for (std::size_t s = 1; s < counts.size(); ++s) total = AddCellCounts(total, counts[s]);
    return total;
}

}  // namespace grove

/*
 * Keeps a pattern either as runs along rows or as a quadtree, and converts between the two. While
 * tree_ is set it is the authority, and runs_ is a copy of its cells filled in by the first call
 * of Runs; Add and a Translate that moves something take the runs out and drop the tree. Added
 * runs are stored as they arrive, with sorted_ telling whether they are still in row-major order,
 * and Runs sorts them when they aren't. Code that depends on order or on merged neighbours
 * therefore has to go through Runs, which may rewrite runs_ although it is const.
 */
#include "pattern/sparse_pattern.h"

#include <algorithm>
#include <stdexcept>

#include "memory_budget.h"

namespace grove {

namespace {

// Both bounds are exclusive: a coordinate of 2^62 itself is refused.
bool Within(std::int64_t v) { return v > -kPlaneReach && v < kPlaneReach; }

bool RowMajor(const CellRun& a, const CellRun& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }

// A node of a band of rows, with the column of its left edge.
struct AcrossBand {
    std::uint32_t index;
    std::int64_t left;
};

// Appends a run, merged into the last when it goes on from it in one state.
void AppendRun(std::vector<CellRun>& out, std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t state) {
    if (!out.empty()) {
        CellRun& last = out.back();
        // Two cells from (3, 0) and then one at (5, 0) in the same state become one run of 3; a
        // gap, a new row or another state starts a new run.
        if (last.y == y && last.x + last.length == x && last.state == state) {
            last.length += length;
            return;
        }
    }
    out.push_back({x, y, length, state});
}

// The runs of a band of rows 2^level high from top, whose non-empty nodes
// are given left to right: split into its upper and lower halves, the
// children in the same order, until rows of 2x2 leaves. The runs come out
// in row-major order, and empty parts of the tree are never visited.
void CollectBand(const CellTree& tree, const std::vector<AcrossBand>& band, int level, std::int64_t top,
                 std::vector<std::vector<AcrossBand>>& scratch, std::vector<CellRun>& out) {
    if (level == 1) {
        // The upper row is taken across the whole band before the lower one; going leaf by leaf
        // would break row-major order.
        for (std::size_t row = 0; row < 2; ++row) {
            for (const AcrossBand& b : band) {
                const CellTree::Node& n = tree.nodes[b.index];
                for (std::size_t col = 0; col < 2; ++col) {
                    const std::uint32_t state = n.part[2 * row + col];
                    if (state != 0) {
                        AppendRun(out, b.left + static_cast<std::int64_t>(col), top + static_cast<std::int64_t>(row), 1,
                                  static_cast<std::uint8_t>(state));
                    }
                }
            }
        }
        return;
    }
    const std::int64_t h = std::int64_t{1} << (level - 1);
    // One list per level, reused for both halves. Deeper calls write to lower levels, so this list
    // stays intact while they read it as their band. scratch must not be resized during the walk,
    // as references into it are held.
    std::vector<AcrossBand>& half = scratch[static_cast<std::size_t>(level - 1)];
    for (std::size_t upper = 0; upper < 2; ++upper) {
        half.clear();
        for (const AcrossBand& b : band) {
            const CellTree::Node& n = tree.nodes[b.index];
            // Parts 0 and 1 are the west and east of the first half, 2 and 3 of the second.
            // Pushing west before east keeps the list left to right.
            if (n.part[2 * upper] != 0) half.push_back({n.part[2 * upper], b.left});
            if (n.part[2 * upper + 1] != 0) half.push_back({n.part[2 * upper + 1], b.left + h});
        }
        if (!half.empty()) CollectBand(tree, half, level - 1, top + static_cast<std::int64_t>(upper) * h, scratch, out);
    }
}

// A node of some level at (x, y) in units of its side, on the grid whose
// rows start at plane row 1 (the macrocell placement keeps every level's
// nodes on it).
struct Placed {
    std::int64_t x, y;
    std::uint32_t index;
};

}  // namespace

SparsePattern::SparsePattern(CellTree tree) : tree_(std::move(tree)) {
    rule = tree_->rule;
    // A tree has no way to say that its generation is unknown, so 0 leaves the optional empty.
    if (tree_->generation != 0) generation = tree_->generation;
}

SparsePattern SparsePattern::FromGrid(const Grid& grid, std::int64_t x, std::int64_t y) {
    SparsePattern p;
    for (int row = 0; row < grid.height; ++row) {
        for (int col = 0; col < grid.width;) {
            const std::uint8_t s = grid.at(col, row);
            int end = col + 1;
            while (end < grid.width && grid.at(end, row) == s) ++end;
            if (s != 0) p.Add(x + col, y + row, end - col, s);
            col = end;
        }
    }
    // The frame covers the whole grid, with empty edges that the runs don't show.
    p.frame = {x, y, grid.width, grid.height};
    return p;
}

void SparsePattern::Add(std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t state) {
    if (state == 0 || length <= 0) return;
    // Checked before the tree is dropped, so a run out of range leaves the pattern as it was.
    if (!Within(x) || !Within(y) || !Within(x + length - 1)) {
        throw std::out_of_range("a pattern's cells must lie within 2^62 cells of the origin");
    }
    if (tree_) {
        // Reads the cells out of the tree, so it must come before the reset; from then on runs_ is
        // the one copy of them.
        Runs();
        tree_.reset();
    }
    if (!runs_.empty()) {
        const CellRun& last = runs_.back();
        // A run that starts inside the last one also counts as out of order, which sends overlaps
        // through Sort.
        if (y < last.y || (y == last.y && x < last.x + last.length)) sorted_ = false;
    }
    // Inflated text may hold runs by the hundred million.
    if (runs_.size() == runs_.capacity() && !runs_.empty()) {
        // The vector is full, so the next push would move it to a larger block; the check assumes
        // twice the room. At 32 bytes a run, 2^20 runs ask for 64 MiB.
        CheckMemoryBudget(SaturatingProduct(2 * runs_.size(), sizeof(CellRun)),
                          "the pattern's " + std::to_string(runs_.size()) + " runs and more");
    }
    // Out of order, it is sorted (and not merged) later.
    if (sorted_) {
        AppendRun(runs_, x, y, length, state);
    } else {
        runs_.push_back({x, y, length, state});
    }
}

// After sorting, a run can only overlap or continue the one kept last, so a single pass is enough
// to merge. Where runs overlap, the one that sorts first keeps the shared cells.
void SparsePattern::Sort() const {
    if (sorted_) return;
    std::sort(runs_.begin(), runs_.end(), RowMajor);
    std::vector<CellRun> merged;
    merged.reserve(runs_.size());
    for (const CellRun& r : runs_) {
        if (!merged.empty()) {
            CellRun& last = merged.back();
            const std::int64_t lastEnd = last.x + last.length;
            if (last.y == r.y && r.x < lastEnd) {
                // A cell given twice (a list of coordinates) counts once.
                if (r.x + r.length <= lastEnd) continue;
                // Just the part beyond the last run is new: after cells 0 to 4, a run of 4 from 3
                // leaves a rest of 2 from 5.
                const CellRun rest{lastEnd, r.y, r.x + r.length - lastEnd, r.state};
                if (rest.state == last.state) {
                    last.length += rest.length;
                } else {
                    merged.push_back(rest);
                }
                continue;
            }
            if (last.y == r.y && lastEnd == r.x && last.state == r.state) {
                last.length += r.length;
                continue;
            }
        }
        merged.push_back(r);
    }
    runs_ = std::move(merged);
    sorted_ = true;
}

const std::vector<CellRun>& SparsePattern::Runs() const {
    // With a tree, empty runs_ mean that it hasn't been read yet; an empty tree has nothing to
    // read. CollectBand delivers row-major order, so no sort follows.
    if (tree_ && runs_.empty() && tree_->root != 0) {
        std::vector<std::vector<AcrossBand>> scratch(static_cast<std::size_t>(tree_->level) + 1);
        CollectBand(*tree_, {{tree_->root, tree_->Left()}}, tree_->level, tree_->Top(), scratch, runs_);
        sorted_ = true;
    }
    Sort();
    return runs_;
}

CellTree SparsePattern::Tree() const {
    if (tree_) {
        // rule and generation are public and may have changed since the tree came in, so the copy
        // takes their present values.
        CellTree t = *tree_;
        t.rule = rule;
        t.generation = generation.value_or(0);
        return t;
    }
    const std::vector<CellRun>& runs = Runs();
    CellTreeBuilder b;
    if (runs.empty()) {
        CellTree t = b.Take();
        t.rule = rule;
        t.generation = generation.value_or(0);
        return t;
    }
    // The root's level: the square (-2^(L-1), 1-2^(L-1)) of side 2^L holds every cell.
    const CellRect box = LiveBox();
    // The root is put together from four quarters that are nodes themselves, so the lowest root
    // has level 2.
    int level = 2;
    auto holds = [&](int l) {
        const std::int64_t h = std::int64_t{1} << (l - 1);
        // Rows count from plane row 1, hence y - 1, which makes the square symmetric about 0. A
        // single cell at (5, 0) needs 6 <= h, so h = 8 and level 4.
        return box.x >= -h && box.x + box.width <= h && box.y - 1 >= -h && box.y - 1 + box.height <= h;
    };
    while (!holds(level)) {
        if (++level > kMaxTreeLevel) throw std::length_error("the pattern does not fit 64-bit coordinates");
    }
    // Level-1 nodes from the cells, then each level from the one below: a
    // run's length is the file's word, so its cells are counted first.
    const auto population = static_cast<std::uint64_t>(Population());
    // Must precede the reserve below, which takes room for every cell at once.
    CheckMemoryBudget(SaturatingProduct(population, 2 * sizeof(Placed) + 64),
                      "a quadtree of the pattern's " +
                          (population == INT64_MAX ? std::string("2^63 or more") : std::to_string(population)) +
                          " cells");
    std::vector<Placed> cells;
    cells.reserve(population);
    for (const CellRun& r : runs) {
        for (std::int64_t x = r.x; x < r.x + r.length; ++x) {
            // At this stage index holds the cell's state, which is what Make expects as the parts
            // of a level-1 node.
            cells.push_back({x, r.y - 1, r.state});
        }
    }
    std::vector<Placed> nodes;
    auto group = [&](std::vector<Placed>& from, int newLevel) {
        // The shift rounds down for negative numbers too: -1 and -2 share parent -1, while -3
        // belongs to -2. The low bit then gives the side within the parent, so -1 is its east or
        // south child.
        auto parent = [](const Placed& p) { return std::pair(p.y >> 1, p.x >> 1); };
        // Brings the children of one parent next to each other, so the loop below can take them as
        // one stretch.
        std::sort(from.begin(), from.end(), [&](const Placed& a, const Placed& c) {
            return parent(a) != parent(c) ? parent(a) < parent(c) : std::pair(a.y, a.x) < std::pair(c.y, c.x);
        });
        std::vector<Placed> out;
        for (std::size_t i = 0; i < from.size();) {
            std::array<std::uint32_t, 4> part{};
            const auto key = parent(from[i]);
            std::size_t j = i;
            for (; j < from.size() && parent(from[j]) == key; ++j) {
                part[static_cast<std::size_t>((from[j].x & 1) + 2 * (from[j].y & 1))] = from[j].index;
            }
            out.push_back({key.second, key.first, b.Make(newLevel, part)});
            i = j;
        }
        from = std::move(out);
    };
    nodes = std::move(cells);
    // Coordinates halve with each pass. The cell (5, 0) under a level-4 root starts as (5, -1) and
    // becomes (2, -1), (1, -1) and (0, -1).
    for (int l = 1; l < level; ++l) group(nodes, l);
    // At level-1 the nodes are the root's quarters, at (-1 or 0, -1 or 0).
    std::array<std::uint32_t, 4> quarter{};
    // Adding 1 turns -1 and 0 into 0 and 1: (0, -1) is quarter 1, the ne one.
    for (const Placed& p : nodes) quarter[static_cast<std::size_t>((p.x + 1) + 2 * (p.y + 1))] = p.index;
    b.SetRoot(b.Make(level, quarter), level);
    CellTree t = b.Take();
    t.rule = rule;
    t.generation = generation.value_or(0);
    return t;
}

// Add takes no run of state 0 or without length, so one stored run means a live cell.
bool SparsePattern::Empty() const { return tree_ ? tree_->root == 0 : runs_.empty(); }

CellRect SparsePattern::LiveBox() const {
    if (tree_) return grove::LiveBox(*tree_);
    const std::vector<CellRun>& runs = Runs();
    if (runs.empty()) return {};
    // The right edge x1 is exclusive. Columns need a look at each run, while the rows come from
    // the first and last, as the runs are sorted.
    std::int64_t x0 = runs.front().x, x1 = runs.front().x + runs.front().length;
    for (const CellRun& r : runs) {
        x0 = std::min(x0, r.x);
        x1 = std::max(x1, r.x + r.length);
    }
    return {x0, runs.front().y, x1 - x0, runs.back().y - runs.front().y + 1};
}

std::int64_t SparsePattern::Population() const {
    if (tree_) return NonZeroCells(CountTreeStates(*tree_));
    std::int64_t n = 0;
    // Adds up the runs as they stand, without sorting. Tree calls Runs first, so that cells given
    // twice are already merged when it counts.
    for (const CellRun& r : runs_) n = AddCellCounts(n, r.length);
    return n;
}

bool SparsePattern::OnlyZeroAndOne() const {
    if (tree_) {
        for (const CellTree::Node& n : tree_->nodes) {
            if (n.level != 1) continue;
            for (const auto s : n.part) {
                if (s > 1) return false;
            }
        }
        return true;
    }
    // Runs hold no state 0, so comparing with 1 is enough, and their order doesn't matter.
    return std::all_of(runs_.begin(), runs_.end(), [](const CellRun& r) { return r.state == 1; });
}

void SparsePattern::Translate(std::int64_t dx, std::int64_t dy) {
    if (dx == 0 && dy == 0) return;
    // A tree's place is fixed around the origin, so the cells are moved as runs. Moving them by
    // one offset keeps their order, and sorted_ stays valid.
    Runs();
    tree_.reset();
    for (CellRun& r : runs_) {
        r.x += dx;
        r.y += dy;
        if (!Within(r.x) || !Within(r.y) || !Within(r.x + r.length - 1)) {
            throw std::out_of_range("a pattern's cells must lie within 2^62 cells of the origin");
        }
    }
    frame.x += dx;
    frame.y += dy;
}

Grid SparsePattern::ToGrid(const CellRect& rect) const {
    if (rect.Empty()) return Grid();
    // Dividing avoids a product that could overflow: 65536 by 32768 is exactly 2^31 and passes,
    // one more column doesn't. The sides are tested as well because Grid takes them as int.
    if (rect.width > kMaxGridCells / rect.height || rect.width > INT32_MAX || rect.height > INT32_MAX) {
        throw std::length_error("the pattern is " + std::to_string(rect.width) + " by " +
                                std::to_string(rect.height) + " cells, too large for a grid");
    }
    // The product is at most 2^31 by now, so it can't overflow.
    CheckMemoryBudget(static_cast<std::uint64_t>(rect.width * rect.height),
                      "a grid of " + std::to_string(rect.width) + "x" + std::to_string(rect.height) + " cells");
    Grid grid(static_cast<int>(rect.width), static_cast<int>(rect.height));
    ForEachRunIn(rect, [&](std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t state) {
        auto* row = &grid.cells[static_cast<std::size_t>(y - rect.y) * static_cast<std::size_t>(rect.width)];
        // ForEachRunIn has clipped the run to rect, so the fill stays within its row. Cells
        // without a run are left as the new grid has them.
        std::fill_n(row + (x - rect.x), length, state);
    });
    return grid;
}

}  // namespace grove

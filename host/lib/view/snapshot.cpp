// What a frame holds: a copy of the cells at one generation (a bounded
// grid, or the plane's runs or tree), and the view drawn from it or from the
// engine at the zoom asked, every pixel over a live cell showing one.
#include "view/snapshot.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <utility>

#include "pattern/cell_tree.h"

namespace grove {

// Right and bottom edges are exclusive, so rectangles that only touch do not overlap: columns 0 to
// 3 and a rectangle starting at 4 give x0 = x1 = 4 and the empty result. A non-empty result has
// both sides positive.
CellRect Intersect(const CellRect& a, const CellRect& b) {
    const std::int64_t x0 = std::max(a.x, b.x);
    const std::int64_t y0 = std::max(a.y, b.y);
    const std::int64_t x1 = std::min(a.x + a.width, b.x + b.width);
    const std::int64_t y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

std::size_t PatternBytes(const SparsePattern& pattern) {
    if (const CellTree* tree = pattern.TreeOrNull()) return tree->nodes.size() * sizeof(CellTree::Node);
    return pattern.Runs().size() * sizeof(CellRun);
}

std::size_t Snapshot::Bytes() const {
    return cells.cells.size() + (pattern ? PatternBytes(*pattern) : 0) + sizeof(Snapshot);
}

namespace {

StateCounts CountPattern(const SparsePattern& pattern) {
    if (const CellTree* tree = pattern.TreeOrNull()) return CountTreeStates(*tree);
    StateCounts counts{};
    for (const CellRun& run : pattern.Runs()) counts[run.state] = AddCellCounts(counts[run.state], run.length);
    return counts;
}

// Whether the plane's cells fit the budget as runs, or as the nodes of the
// hash engine's tree (which it exports whatever the population).
bool PlaneCopyFits(const Stepper& engine, std::int64_t cellBudget) {
    const auto byteBudget = static_cast<std::uint64_t>(std::max<std::int64_t>(cellBudget, 0));
    if (const auto nodes = engine.Nodes()) {
        return static_cast<std::uint64_t>(nodes->nodes) <= byteBudget / sizeof(CellTree::Node);
    }
    return static_cast<std::uint64_t>(engine.Population()) <= byteBudget / sizeof(CellRun);
}

}  // namespace

const StateCounts& Snapshot::Counts() const {
    std::call_once(countsOnce_, [this] {
        if (pattern) {
            counts_ = CountPattern(*pattern);
        } else {
            for (const auto s : cells.cells) ++counts_[s];
        }
        if (edge == Edge::Plane) counts_[0] = 0;
    });
    return counts_;
}

std::shared_ptr<const Snapshot> TakeSnapshot(const Stepper& engine, std::int64_t cellBudget, Grid* spare) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->generation = engine.Generation();
    snapshot->edge = engine.edge();
    snapshot->extent = engine.Extent();
    snapshot->box = snapshot->edge == Edge::Plane ? engine.LiveBounds() : snapshot->extent;
    const CellRect& box = snapshot->box;
    if (snapshot->edge == Edge::Plane) {
        snapshot->live = box;
        if (PlaneCopyFits(engine, cellBudget)) {
            snapshot->pattern = std::make_shared<const SparsePattern>(engine.ToPattern());
            snapshot->population = NonZeroCells(snapshot->Counts());
            return snapshot;
        }
    }
    if (snapshot->edge == Edge::Plane || box.width > kMaxSnapshotSide || box.height > kMaxSnapshotSide ||
        box.width * box.height > cellBudget) {
        snapshot->complete = false;
        // The engine counts at a cost that follows its cells, not the box
        // (the hash engine's population is this count anyway).
        snapshot->counts_ = engine.CountStates();
        std::call_once(snapshot->countsOnce_, [] {});
        snapshot->population = NonZeroCells(snapshot->counts_);
        snapshot->live = engine.LiveBounds();
        return snapshot;
    }
    if (spare != nullptr && spare->width == box.width && spare->height == box.height &&
        spare->cells.size() == static_cast<std::size_t>(box.width * box.height)) {
        // Read writes every cell: the old contents need no clearing.
        snapshot->cells = std::exchange(*spare, Grid{});
    } else {
        snapshot->cells = Grid(static_cast<int>(box.width), static_cast<int>(box.height));
    }
    if (box.Empty()) return snapshot;
    engine.Read(box, snapshot->cells.cells.data());
    // Population and live bounds in one pass, row by row.
    std::int64_t population = 0;
    std::int64_t left = box.width, right = -1, top = -1, bottom = -1;
    for (std::int64_t y = 0; y < box.height; ++y) {
        const std::uint8_t* row = &snapshot->cells.cells[static_cast<std::size_t>(y * box.width)];
        std::int64_t count = 0;
        for (std::int64_t x = 0; x < box.width; ++x) count += row[x] != 0 ? 1 : 0;
        if (count == 0) continue;
        population += count;
        if (top < 0) top = y;
        bottom = y;
        std::int64_t first = 0;
        while (row[first] == 0) ++first;
        std::int64_t last = box.width - 1;
        while (row[last] == 0) --last;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    snapshot->population = population;
    if (population > 0) snapshot->live = {box.x + left, box.y + top, right - left + 1, bottom - top + 1};
    return snapshot;
}

Grid ReclaimCells(std::shared_ptr<const Snapshot>& snapshot) {
    // A count of 1 is the caller's own reference; with any other holder the snapshot stays as it
    // was.
    if (!snapshot || snapshot.use_count() != 1) return {};
    // Every snapshot is made non-const by TakeSnapshot, and no one else can see this one.
    Grid cells = std::move(const_cast<Snapshot&>(*snapshot).cells);
    snapshot.reset();
    return cells;
}

namespace {

// Pairs of cells into pixels from cell i on, sixteen pixels at a time;
// returns where it stopped. A pixel keeps what it holds, else the first
// non-zero cell of its pair.
std::int64_t FoldPairs(const std::uint8_t* row, std::int64_t i, std::int64_t count, std::uint8_t*& pixel) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Each 16-bit lane holds one pair. x86 is little-endian, so the low byte is the left cell and
    // the high byte the right one.
    const __m128i low = _mm_set1_epi16(0x00ff);
    auto firstOfPairs = [&](__m128i v) {
        const __m128i left = _mm_and_si128(v, low);
        const __m128i right = _mm_srli_epi16(v, 8);
        // Lanes whose left cell is zero become all ones, which selects the right cell there and
        // the left cell elsewhere.
        const __m128i empty = _mm_cmpeq_epi16(left, zero);
        return _mm_or_si128(_mm_andnot_si128(empty, left), _mm_and_si128(empty, right));
    };
    for (; i + 32 <= count; i += 32, pixel += 16) {
        const __m128i a = firstOfPairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        const __m128i b = firstOfPairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 16)));
        // Lanes hold 0 to 255, so the saturating pack narrows them unchanged, with a's eight
        // pixels before b's.
        const __m128i cells = _mm_packus_epi16(a, b);
        const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
        const __m128i open = _mm_cmpeq_epi8(held, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), _mm_or_si128(held, _mm_and_si128(open, cells)));
    }
#endif
    // Takes the pairs too few for a register, or all of them without SSE2. An odd last cell is
    // left to the caller, which continues from the returned index and the advanced pixel.
    for (; i + 2 <= count; i += 2, ++pixel) {
        const std::uint8_t v = row[i] != 0 ? row[i] : row[i + 1];
        *pixel = *pixel != 0 ? *pixel : v;
    }
    return i;
}

// Folds one row of cells, starting at cell column x, into a row of pixels:
// a pixel keeps the first non-zero cell it meets.
void FoldRow(const std::uint8_t* row, std::int64_t x, std::int64_t count, const ViewRect& view, std::uint8_t* pixels) {
    // Callers pass rows already clipped to the view, so this is never negative and the division
    // and remainder below are exact block positions.
    const std::int64_t first = x - view.x;
    if (view.scale == 1) {
        std::uint8_t* out = pixels + first;
        for (std::int64_t i = 0; i < count; ++i) out[i] = out[i] != 0 ? out[i] : row[i];
        return;
    }
    const int scale = view.scale;
    std::uint8_t* pixel = pixels + first / scale;
    std::int64_t i = 0;
    // Whole blocks of cells, each folded in a register before it meets the pixel.
    auto fold = [&](std::int64_t end) {
        std::uint8_t v = 0;
        for (; i < end; ++i) v = v != 0 ? v : row[i];
        *pixel = *pixel != 0 ? *pixel : v;
        ++pixel;
    };
    const int within = static_cast<int>(first % scale);
    // Finishes a block that began left of this row's first cell. At scale 4 with first 6, pixel 1
    // is current and within is 2, so two cells complete it. The minimum covers a row that ends
    // inside the same block.
    if (within != 0) fold(std::min<std::int64_t>(count, scale - within));
    if (scale == 2) {
        i = FoldPairs(row, i, count, pixel);
    } else {
        while (i + scale <= count) fold(i + scale);
    }
    // The remaining cells are fewer than a block and still belong to the pixel after the last
    // whole one.
    if (i < count) fold(count);
}

}  // namespace

std::vector<std::uint8_t> SampleView(const Snapshot& snapshot, const ViewRect& view) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height), 0);
    SampleView(snapshot, view, pixels.data());
    return pixels;
}

void SampleView(const Snapshot& snapshot, const ViewRect& view, std::uint8_t* pixels) {
    if (snapshot.pattern) return SampleView(*snapshot.pattern, view, pixels);
    const CellRect common = Intersect(view.Cells(), snapshot.box);
    const CellRect& box = snapshot.box;
    for (std::int64_t y = common.y; y < common.y + common.height; ++y) {
        const std::uint8_t* row = &snapshot.cells.cells[static_cast<std::size_t>((y - box.y) * box.width + common.x - box.x)];
        std::uint8_t* line = &pixels[static_cast<std::size_t>((y - view.y) / view.scale) * static_cast<std::size_t>(view.width)];
        FoldRow(row, common.x, common.width, view, line);
    }
}

namespace {

// A tree drawn from the top down: a node that falls within one pixel gives
// it one of its non-zero states, found once per node, so the cost follows
// the nodes down to a pixel's size and never the cells below.
class TreeSampler {
public:
    TreeSampler(const CellTree& tree, const ViewRect& view, std::uint8_t* pixels)
        : tree_(tree), view_(view), cells_(view.Cells()), pixels_(pixels), someState_(tree.nodes.size(), 0) {
        for (std::size_t i = 1; i < tree.nodes.size(); ++i) {
            const CellTree::Node& node = tree.nodes[i];
            for (const std::uint32_t part : node.part) {
                const std::uint8_t state = node.level == 1 ? static_cast<std::uint8_t>(part) : someState_[part];
                if (state != 0) {
                    someState_[i] = state;
                    break;
                }
            }
        }
    }

    void Draw() { Visit(tree_.root, tree_.level, tree_.Left(), tree_.Top()); }

private:
    void Mark(std::int64_t x, std::int64_t y, std::uint8_t state) {
        std::uint8_t& pixel = pixels_[static_cast<std::size_t>((y - view_.y) / view_.scale) *
                                          static_cast<std::size_t>(view_.width) +
                                      static_cast<std::size_t>((x - view_.x) / view_.scale)];
        if (pixel == 0) pixel = state;
    }

    void Visit(std::uint32_t index, int level, std::int64_t x, std::int64_t y) {
        if (index == 0) return;
        // The last cell of the node; a level-63 root reaches INT64_MAX from a negative x, no further.
        const auto span = static_cast<std::int64_t>((std::uint64_t{1} << level) - 1);
        const std::int64_t x0 = std::max(x, cells_.x), x1 = std::min(x + span, cells_.x + cells_.width - 1);
        const std::int64_t y0 = std::max(y, cells_.y), y1 = std::min(y + span, cells_.y + cells_.height - 1);
        if (x0 > x1 || y0 > y1) return;
        const CellTree::Node& node = tree_.nodes[index];
        if (level == 1) {
            for (int i = 0; i < 4; ++i) {
                const std::int64_t cx = x + (i & 1), cy = y + (i >> 1);
                const auto state = static_cast<std::uint8_t>(node.part[static_cast<std::size_t>(i)]);
                if (state != 0 && cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1) Mark(cx, cy, state);
            }
            return;
        }
        const std::int64_t scale = view_.scale;
        if ((x0 - view_.x) / scale == (x1 - view_.x) / scale && (y0 - view_.y) / scale == (y1 - view_.y) / scale) {
            return Mark(x0, y0, someState_[index]);
        }
        const std::int64_t half = std::int64_t{1} << (level - 1);
        Visit(node.part[0], level - 1, x, y);
        Visit(node.part[1], level - 1, x + half, y);
        Visit(node.part[2], level - 1, x, y + half);
        Visit(node.part[3], level - 1, x + half, y + half);
    }

    const CellTree& tree_;
    const ViewRect& view_;
    const CellRect cells_;
    std::uint8_t* pixels_;
    std::vector<std::uint8_t> someState_;
};

}  // namespace

void SampleView(const SparsePattern& pattern, const ViewRect& view, std::uint8_t* pixels) {
    if (const CellTree* tree = pattern.TreeOrNull()) return TreeSampler(*tree, view, pixels).Draw();
    // Runs come in row-major order, so each pixel keeps its block's first live cell.
    const std::int64_t scale = view.scale;
    pattern.ForEachRunIn(view.Cells(), [&](std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t state) {
        std::uint8_t* line = &pixels[static_cast<std::size_t>((y - view.y) / scale) * static_cast<std::size_t>(view.width)];
        for (std::int64_t px = (x - view.x) / scale; px <= (x + length - 1 - view.x) / scale; ++px) {
            std::uint8_t& pixel = line[static_cast<std::size_t>(px)];
            if (pixel == 0) pixel = state;
        }
    });
}

std::vector<std::uint8_t> SampleView(const Stepper& engine, const ViewRect& view, std::int64_t cellBudget) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height), 0);
    SampleView(engine, view, cellBudget, pixels.data());
    return pixels;
}

void SampleView(const Stepper& engine, const ViewRect& view, std::int64_t cellBudget, std::uint8_t* pixels) {
    const CellRect live = engine.LiveBounds();
    const CellRect common = Intersect(view.Cells(), live);
    if (common.Empty()) return;
    if (common.width > cellBudget / common.height) return SampleView(engine.ToPattern(), view, pixels);
    // Bands of rows: an engine finds its storage once per band, not once per row.
    constexpr std::int64_t kBand = 32;
    std::vector<std::uint8_t> band(static_cast<std::size_t>(common.width * std::min(kBand, common.height)));
    for (std::int64_t y0 = common.y; y0 < common.y + common.height; y0 += kBand) {
        const std::int64_t rows = std::min(kBand, common.y + common.height - y0);
        engine.Read({common.x, y0, common.width, rows}, band.data());
        for (std::int64_t y = y0; y < y0 + rows; ++y) {
            std::uint8_t* line =
                &pixels[static_cast<std::size_t>((y - view.y) / view.scale) * static_cast<std::size_t>(view.width)];
            FoldRow(&band[static_cast<std::size_t>((y - y0) * common.width)], common.x, common.width, view, line);
        }
    }
}

}  // namespace grove

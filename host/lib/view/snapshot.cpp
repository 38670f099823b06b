#include "view/snapshot.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <utility>

#include "pattern/cell_tree.h"

namespace grove {

CellRect Intersect(const CellRect& a, const CellRect& b) {
    const std::int64_t x0 = std::max(a.x, b.x);
    const std::int64_t y0 = std::max(a.y, b.y);
    const std::int64_t x1 = std::min(a.x + a.width, b.x + b.width);
    const std::int64_t y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

const StateCounts& Snapshot::Counts() const {
    std::call_once(countsOnce_, [this] {
        for (const auto s : cells.cells) ++counts_[s];
        if (edge == Edge::Plane) counts_[0] = 0;
    });
    return counts_;
}

void Snapshot::Read(const CellRect& rect, std::uint8_t* out) const {
    std::memset(out, 0, static_cast<std::size_t>(rect.width * rect.height));
    const CellRect common = Intersect(rect, box);
    for (std::int64_t y = common.y; y < common.y + common.height; ++y) {
        const std::uint8_t* from = &cells.cells[static_cast<std::size_t>((y - box.y) * box.width + common.x - box.x)];
        std::memcpy(out + (y - rect.y) * rect.width + (common.x - rect.x), from,
                    static_cast<std::size_t>(common.width));
    }
}

std::shared_ptr<const Snapshot> TakeSnapshot(const Stepper& engine, std::int64_t cellBudget, Grid* spare) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->generation = engine.Generation();
    snapshot->edge = engine.edge();
    snapshot->extent = engine.Extent();
    snapshot->box = snapshot->edge == Edge::Plane ? engine.LiveBounds() : snapshot->extent;
    const CellRect& box = snapshot->box;
    if (box.width > kMaxSnapshotSide || box.height > kMaxSnapshotSide || box.width * box.height > cellBudget) {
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
    const __m128i low = _mm_set1_epi16(0x00ff);
    auto firstOfPairs = [&](__m128i v) {
        const __m128i left = _mm_and_si128(v, low);
        const __m128i right = _mm_srli_epi16(v, 8);
        const __m128i empty = _mm_cmpeq_epi16(left, zero);
        return _mm_or_si128(_mm_andnot_si128(empty, left), _mm_and_si128(empty, right));
    };
    for (; i + 32 <= count; i += 32, pixel += 16) {
        const __m128i a = firstOfPairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)));
        const __m128i b = firstOfPairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 16)));
        const __m128i cells = _mm_packus_epi16(a, b);
        const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
        const __m128i open = _mm_cmpeq_epi8(held, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), _mm_or_si128(held, _mm_and_si128(open, cells)));
    }
#endif
    for (; i + 2 <= count; i += 2, ++pixel) {
        const std::uint8_t v = row[i] != 0 ? row[i] : row[i + 1];
        *pixel = *pixel != 0 ? *pixel : v;
    }
    return i;
}

// Folds one row of cells, starting at cell column x, into a row of pixels:
// a pixel keeps the first non-zero cell it meets.
void FoldRow(const std::uint8_t* row, std::int64_t x, std::int64_t count, const ViewRect& view, std::uint8_t* pixels) {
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
    if (within != 0) fold(std::min<std::int64_t>(count, scale - within));
    if (scale == 2) {
        i = FoldPairs(row, i, count, pixel);
    } else {
        while (i + scale <= count) fold(i + scale);
    }
    if (i < count) fold(count);
}

}  // namespace

std::vector<std::uint8_t> SampleView(const Snapshot& snapshot, const ViewRect& view) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height), 0);
    SampleView(snapshot, view, pixels.data());
    return pixels;
}

void SampleView(const Snapshot& snapshot, const ViewRect& view, std::uint8_t* pixels) {
    const CellRect common = Intersect(view.Cells(), snapshot.box);
    const CellRect& box = snapshot.box;
    for (std::int64_t y = common.y; y < common.y + common.height; ++y) {
        const std::uint8_t* row = &snapshot.cells.cells[static_cast<std::size_t>((y - box.y) * box.width + common.x - box.x)];
        std::uint8_t* line = &pixels[static_cast<std::size_t>((y - view.y) / view.scale) * static_cast<std::size_t>(view.width)];
        FoldRow(row, common.x, common.width, view, line);
    }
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
    if (common.width <= cellBudget / common.height) {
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
        return;
    }
    // A box too large to read whole but few live cells: their runs, in
    // row-major order, so that each pixel still shows its block's first one.
    if (engine.Population() <= cellBudget) {
        const SparsePattern cells = engine.ToPattern();
        const std::int64_t scale = view.scale;
        cells.ForEachRunIn(common, [&](std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t state) {
            std::uint8_t* line =
                &pixels[static_cast<std::size_t>((y - view.y) / scale) * static_cast<std::size_t>(view.width)];
            for (std::int64_t px = (x - view.x) / scale; px <= (x + length - 1 - view.x) / scale; ++px) {
                std::uint8_t& pixel = line[static_cast<std::size_t>(px)];
                if (pixel == 0) pixel = state;
            }
        });
        return;
    }
    // Too many cells to visit: one cell per pixel.
    for (int py = 0; py < view.height; ++py) {
        for (int px = 0; px < view.width; ++px) {
            const std::int64_t x = view.x + static_cast<std::int64_t>(px) * view.scale;
            const std::int64_t y = view.y + static_cast<std::int64_t>(py) * view.scale;
            if (Intersect({x, y, 1, 1}, live).Empty()) continue;
            engine.Read({x, y, 1, 1}, &pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(view.width) +
                                              static_cast<std::size_t>(px)]);
        }
    }
}

}  // namespace grove

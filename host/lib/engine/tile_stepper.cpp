// The tile engine's tiles: making and dropping them, edits, and what
// observers read of the grid. The step itself is in tile/.
#include "engine/tile_stepper.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "engine/tile/bit_rows.h"
#include "memory_budget.h"

namespace grove {

using namespace tile;

namespace {

// Keeps a grid as square tiles found through a map, where a missing tile reads as zeros. A tile
// has two buffers, and phase_ picks the current one. Each buffer holds a bit per cell for
// non-zero, plus cell bytes that are filled only when needed. Edits first leave the rows_ form,
// write bits or bytes, bring the tile's counts and the engine's totals in line, then mark the tile
// changed and queue it for the next step. Readers use the current buffer, after catching the tiles
// up or by asking rows_ directly when the tiles are behind.
static_assert(T == TileStepper::kSide);

// Far enough for any run, near enough that tile and cell arithmetic never overflows.
constexpr std::int64_t kFarthest = std::int64_t{1} << 62;
// The limits themselves are accepted: 2^62 is not far, 2^62 + 1 is.
bool Far(std::int64_t v) { return v > kFarthest || v < -kFarthest; }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GROVE_NO_AVX2 (set and not "0") keeps the tile engine on its 128-bit
// path, so that path can be run and compared on a processor with AVX2.
bool Avx2Refused() {
    const char* v = std::getenv("GROVE_NO_AVX2");
    // Unset, empty and "0" all leave AVX2 allowed; any other text, even "00", refuses it.
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}
#endif

// bytesPerTile: a tile and its places in the tile list and the map.
void CheckTiles(std::uint64_t tiles, std::uint64_t bytesPerTile) {
    // The product saturates, so a huge tile count stays huge instead of wrapping round to a small
    // size that would fit the budget.
    CheckMemoryBudget(SaturatingProduct(tiles, bytesPerTile),
                      "the tile engine's " + std::to_string(tiles) + " tiles of " + std::to_string(T) + "x" +
                          std::to_string(T) + " cells for this pattern");
}

// Adds the tile columns [lo, hi] of a band, merged where they overlap.
std::uint64_t TileColumns(std::vector<std::pair<std::int64_t, std::int64_t>>& spans) {
    // Sorting by first column lets one pass merge the spans. reached is the first column not yet
    // counted: [0,2], [1,4], [3,3] add 3, then 2 (columns 3 and 4), then nothing, which makes 5.
    std::sort(spans.begin(), spans.end());
    std::uint64_t count = 0;
    std::int64_t reached = INT64_MIN;
    for (const auto& [lo, hi] : spans) {
        const std::int64_t from = std::max(lo, reached);
        if (hi >= from) count += static_cast<std::uint64_t>(hi - from) + 1;
        reached = std::max(reached, hi + 1);
    }
    // The caller fills the same vector for its next band, so it must go back empty.
    spans.clear();
    return count;
}

// Past this many operations a group of rows costs more than the table
// path's look-ups, which visit only the cells near a change.
constexpr int kLetteredMostCost = 100;

}  // namespace

// Settles which ways of stepping the rule allows, then checks the grid. On the plane the size is
// stored as 0 whatever was passed, so edge_ must be tested before width_ or height_ is used.
TileStepper::TileStepper(const RuleRef& rule, Edge edge, std::int64_t width, std::int64_t height, ThreadPool& pool,
                         std::int64_t generation)
    : rule_(rule),
      edge_(edge),
      width_(edge == Edge::Plane ? 0 : width),
      height_(edge == Edge::Plane ? 0 : height),
      pool_(pool),
      generation_(generation),
      skip_(!rule.traits.readsGeneration),
      drop_(rule.traits.quiescent),
      tabulate_(!rule.traits.readsGeneration && !rule.traits.readsPosition),
      scratch_(static_cast<std::size_t>(pool.Threads())) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Asked of the processor at run time, since the build alone does not tell whether AVX2
    // instructions can run here.
    wide_ = __builtin_cpu_supports("avx2") != 0 && !Avx2Refused();
#endif
    CheckStateCount(rule_.stateCount);
    if (tabulate_) BuildSliceTerms();
    // The lettered form is tried only if sliced_ is still unset after BuildSliceTerms, so these
    // lines must keep their order. The next line drops it again when its cost is above the limit:
    // 100 stays, 101 goes.
    if (tabulate_ && !sliced_) lettered_ = LetteredRule::Of(rule_);
    if (lettered_ && lettered_->Cost() > kLetteredMostCost) lettered_.reset();
    if (tabulate_) generations_ = GenerationsRule::Of(rule_);
    // Until a step says otherwise, only a rule that cannot be looked up is
    // worth a thread per tile: a small pattern then never wakes a worker.
    calledLastStep_ = !tabulate_;
    if (edge == Edge::Plane) {
        // Absent tiles stand for empty space that stays empty. A rule that fills empty blocks
        // would need infinitely many tiles here.
        if (!rule.traits.quiescent) {
            throw std::invalid_argument("the unbounded plane needs a quiescent rule (an empty block stays empty)");
        }
        return;
    }
    if (width_ < 1 || height_ < 1) throw std::invalid_argument("the grid must be at least 1 by 1");
    // Rounds up: a width of 70 with 32-cell tiles gives 101 / 32 = 3 tiles, the last one holding
    // only 6 columns of the grid.
    tilesWide_ = (width_ + T - 1) / T;
    tilesHigh_ = (height_ + T - 1) / T;
    // A rule that makes cells out of nothing needs every tile, always.
    if (!drop_) {
        // The whole count is checked before the first tile is made, so an oversized grid does not
        // get as far as allocating them.
        CheckTiles(SaturatingProduct(static_cast<std::uint64_t>(tilesWide_), static_cast<std::uint64_t>(tilesHigh_)),
                   kBytesPerTile);
        for (std::int64_t ty = 0; ty < tilesHigh_; ++ty) {
            for (std::int64_t tx = 0; tx < tilesWide_; ++tx) Create(tx, ty);
        }
    }
}

TileStepper::~TileStepper() = default;

CellRect TileStepper::Extent() const {
    if (edge_ == Edge::Plane) return {};
    return {0, 0, width_, height_};
}

// Coordinates are not wrapped on a torus either: x = -1 is outside, not the last column.
bool TileStepper::InGrid(std::int64_t x, std::int64_t y) const {
    return edge_ == Edge::Plane || (x >= 0 && y >= 0 && x < width_ && y < height_);
}

// The bottom row of tiles may hang over the grid: with a height of 40, tile row 0 has 32 rows and
// tile row 1 has 40 - 32 = 8.
int TileStepper::RowsIn(const Tile& t) const {
    if (edge_ == Edge::Plane) return T;
    return static_cast<int>(std::min<std::int64_t>(T, height_ - t.ty * T));
}

int TileStepper::ColumnsIn(const Tile& t) const {
    if (edge_ == Edge::Plane) return T;
    return static_cast<int>(std::min<std::int64_t>(T, width_ - t.tx * T));
}

// Null means that no tile is there, which the readers take as a block of zeros.
TileStepper::Tile* TileStepper::Find(std::int64_t tx, std::int64_t ty) const {
    return map_.Find(tx, ty);
}

// Returns false when an Empty edge has no tile that way; nx and ny then hold coordinates outside
// the grid and must not be used.
bool TileStepper::NeighbourCoords(std::int64_t tx, std::int64_t ty, int direction, std::int64_t& nx,
                                  std::int64_t& ny) const {
    nx = tx + kDx[static_cast<std::size_t>(direction)];
    ny = ty + kDy[static_cast<std::size_t>(direction)];
    switch (edge_) {
        case Edge::Plane: return true;
        case Edge::Empty: return nx >= 0 && ny >= 0 && nx < tilesWide_ && ny < tilesHigh_;
        case Edge::Torus:
            // In a torus 3 tiles wide, the tile to the right of column 2 is 3 wrapped to 0. One
            // tile wide, it is the tile itself.
            nx = Wrap(nx, tilesWide_);
            ny = Wrap(ny, tilesHigh_);
            return true;
    }
    return false;
}

// Makes a tile, lists it, maps it and links it to its neighbours. It does not look for one already
// at these coordinates, so callers must have found none there first.
TileStepper::Tile* TileStepper::Create(std::int64_t tx, std::int64_t ty) {
    Tile* t;
    if (!spare_.empty()) {
        t = spare_.back();
        spare_.pop_back();
        // Anew, keeping its bytes (if it had them) without clearing them.
        Bytes cells = std::move(t->cells);
        // Rebuilding in place resets the fields while the address, which owned_ holds, stays the
        // same. The cells are moved out beforehand because destroying the tile would free them.
        std::destroy_at(t);
        std::construct_at(t);
        t->cells = std::move(cells);
    } else {
        // owned_ keeps the memory; tiles_, spare_ and the map only point to it, so a tile can be
        // dropped and reused without being freed.
        owned_.push_back(std::make_unique_for_overwrite<Tile>());
        t = owned_.back().get();
    }
    t->tx = tx;
    t->ty = ty;
    // Made here, on one thread: a step's threads read each other's.
    if (KeepsDiffRows()) t->diffRows = std::make_unique<std::array<Rows, 2>>();
    if (edge_ != Edge::Plane) {
        // True if the tile hangs over the right or bottom edge: at width 70, tile 2 ends at column
        // 96.
        t->partial = (tx + 1) * T > width_ || (ty + 1) * T > height_;
        // On a torus 70 wide, column 69 is followed by column 0, yet it is the sixth column of
        // tile 2 and not its last. Tile borders then do not meet across the seam, so the outer
        // tiles are flagged.
        const bool ragged = width_ % T != 0 || height_ % T != 0;
        const bool onEdge = tx == 0 || ty == 0 || tx == tilesWide_ - 1 || ty == tilesHigh_ - 1;
        t->slowHalo = edge_ == Edge::Torus && ragged && onEdge;
    }
    // Under a quiescent rule a new tile is zero now and was zero before, a
    // true history; otherwise it has none and must be computed.
    t->forceDiff = !drop_;
    t->diff = drop_ ? 0 : kEverywhere;
    // Under a quiescent rule a new tile is not queued here; an edit does that through MarkEdited.
    if (!drop_) Queue(*t);
    // index must be the tile's place in tiles_, as Destroy uses it to remove the tile without a
    // search.
    t->index = tiles_.size();
    tiles_.push_back(t);
    map_.Insert(t);
    for (int d = 0; d < 8; ++d) {
        std::int64_t nx, ny;
        if (!NeighbourCoords(tx, ty, d, nx, ny)) continue;
        Tile* n = (nx == tx && ny == ty) ? t : Find(nx, ny);
        t->near[static_cast<std::size_t>(d)] = n;
        // Links are set from both sides, so a tile and its neighbour agree about each other;
        // Destroy relies on this to clear the pointers back to it.
        if (n != nullptr) n->near[static_cast<std::size_t>(kOpposite[static_cast<std::size_t>(d)])] = t;
    }
    return t;
}

// Takes the tile's share out of the totals, unlinks it and keeps it for reuse. The order of tiles_
// changes, so a loop by index must look at the same index again afterwards.
void TileStepper::Destroy(Tile* t) {
    for (std::size_t b = 0; b < 2; ++b) {
        population_[b] -= t->population[b];
        // nonBinary_ counts the tiles whose buffer is not marked binary, so such a tile takes 1
        // away with it.
        nonBinary_[b] -= static_cast<int>(!t->binary[b]);
    }
    for (std::size_t d = 0; d < 8; ++d) {
        Tile* n = t->near[d];
        if (n != nullptr && n != t) n->near[static_cast<std::size_t>(kOpposite[d])] = nullptr;
    }
    map_.Erase(t);
    // The last tile fills the gap: removing b from a, b, c, d leaves a, d, c, with d's index now
    // 1. If t is itself the last, it is written over itself and then popped.
    Tile* last = tiles_.back();
    tiles_[t->index] = last;
    last->index = t->index;
    tiles_.pop_back();
    spare_.push_back(t);
}

// While bytesBehind is set, the bits are the truth and the bytes are stale. Call this before
// reading or partly writing the bytes. The block is allocated on first need with room for both
// buffers, but only the one asked for is filled.
void TileStepper::CatchUpBytes(Tile& t, std::size_t buffer) {
    if (!t.bytesBehind[buffer]) return;
    if (!t.cells.block) t.cells.block = std::make_unique_for_overwrite<std::array<std::array<std::uint8_t, kCells>, 2>>();
    for (std::size_t r = 0; r < T; ++r) UnpackRow(t.bits[buffer][r], &t.cells[buffer][r * T]);
    t.bytesBehind[buffer] = false;
}

// Reads part of one row, so c + count must not pass T. A binary tile is read from its bits whether
// or not its bytes are current; a tile not marked binary is read from its bytes, which must
// therefore be up to date.
void TileStepper::RowCells(const Tile& t, std::size_t buffer, int r, int c, int count, std::uint8_t* out) {
    const auto at = static_cast<std::size_t>(r * T + c);
    if (!t.binary[buffer]) {
        std::memcpy(out, &t.cells[buffer][at], static_cast<std::size_t>(count));
        return;
    }
    const std::uint32_t bits = t.bits[buffer][static_cast<std::size_t>(r)];
    if (count == 1) {
        *out = static_cast<std::uint8_t>((bits >> c) & 1u);
        return;
    }
    alignas(8) std::array<std::uint8_t, T> row;
    // UnpackRow writes a whole row, which may be more than out has room for, so it goes to a local
    // row and only the wanted part is copied.
    UnpackRow(bits, row.data());
    std::memcpy(out, &row[static_cast<std::size_t>(c)], static_cast<std::size_t>(count));
}

// Rebuilds what is derived from the bytes, so these must be complete for the whole tile. The
// engine's totals are moved by the difference from the tile's old figures, not counted anew.
void TileStepper::Refresh(Tile& t, int buffer) {
    const auto b = static_cast<std::size_t>(buffer);
    bool binary = true;
    std::int32_t population = 0;
    Rows nonZero{};
    for (int r = 0; r < T; ++r) {
        const std::uint8_t* row = &t.cells[b][static_cast<std::size_t>(r * T)];
        std::uint32_t bits = 0;
        // A bit means non-zero, not state 1: cells 0, 3, 1, 0 give bits 1 and 2, the value 6.
        // PackRow's result is what tells whether the row holds only 0s and 1s.
        for (int c = 0; c < T; ++c) bits |= static_cast<std::uint32_t>(row[c] != 0) << c;
        std::uint32_t packed;
        binary = PackRow(row, packed) && binary;
        nonZero[static_cast<std::size_t>(r)] = bits;
        population += std::popcount(bits);
    }
    t.bits[b] = nonZero;
    // Must come before t.binary is replaced: a tile going from binary to not adds 1, one going
    // back takes 1 away, and no change adds 0.
    nonBinary_[b] += static_cast<int>(!binary) - static_cast<int>(!t.binary[b]);
    t.binary[b] = binary;
    t.bytesBehind[b] = false;
    population_[b] += population - t.population[b];
    t.population[b] = population;
    t.nonZero[b] = Regions(nonZero);
}

// After its rows of a binary buffer were written.
void TileStepper::RefreshRows(Tile& t, int buffer) {
    // Here the bits are the source. The bytes, binary and bytesBehind are left alone, so this
    // suits only a tile whose bytes are still behind.
    const auto b = static_cast<std::size_t>(buffer);
    std::int32_t population = 0;
    for (const std::uint32_t row : t.bits[b]) population += std::popcount(row);
    population_[b] += population - t.population[b];
    t.population[b] = population;
    t.nonZero[b] = Regions(t.bits[b]);
}

void TileStepper::Queue(Tile& t) {
    // An edited tile may feed where no tile is, queued already or not.
    frontierValid_ = false;
    // The flag keeps a tile from standing in hot_ twice, however many edits it takes.
    if (t.queued) return;
    t.queued = true;
    hot_.push_back(&t);
}

TileStepper::Rows& TileStepper::DiffRows(Tile& t, std::size_t buffer) {
    // diffRows is allocated in Create only when KeepsDiffRows() holds, so callers must test that
    // first.
    return (*t.diffRows)[buffer];
}

// Declares the whole tile changed without comparing cells, even if an edit wrote the values
// already there. That may cost needless work but misses no change. The range from diffLo to diffHi
// includes both ends.
void TileStepper::MarkEdited(Tile& t) {
    t.diff = kEverywhere;
    const auto cur = static_cast<std::size_t>(phase_);
    if (KeepsDiffRows()) DiffRows(t, cur).fill(~0u);
    t.diffLo[cur] = 0;
    t.diffHi[cur] = T - 1;
    t.diffStep[cur] = steps_;
    t.forceDiff = true;
    Queue(t);
}

// Copies a dense pattern tile by tile. Its zeros overwrite cells of tiles that exist, but an
// all-zero part makes no new tile. On a bounded grid, torus included, what lies outside is cut
// off, not wrapped.
void TileStepper::Place(const Grid& grid, std::int64_t x0, std::int64_t y0) {
    // rows_ may be ahead of the tiles, so it is left before phase_ is read and any tile is
    // written.
    if (rows_ != nullptr) LeaveRows(false);
    if (grid.width <= 0 || grid.height <= 0) return;
    // Checked for bounded grids as well, since the sums below are formed before anything is
    // clipped.
    if (Far(x0) || Far(y0)) {
        throw std::out_of_range("a pattern on the plane must lie within 2^62 cells of the origin");
    }
    const std::size_t cur = static_cast<std::size_t>(phase_);
    // The last cell is at x0 + width - 1. With x0 = -5 and width 10 the cells run from -5 to 4, so
    // the tiles run from -1 to 0.
    const std::int64_t tx0 = FloorDiv(x0), tx1 = FloorDiv(x0 + grid.width - 1);
    const std::int64_t ty0 = FloorDiv(y0), ty1 = FloorDiv(y0 + grid.height - 1);
    // The part of the pattern a tile holds: rows gy0..gy1-1, columns
    // gx0..gx1-1 in the engine's coordinates, inside the grid when bounded.
    const std::int64_t xEnd = x0 + grid.width, yEnd = y0 + grid.height;
    for (std::int64_t ty = ty0; ty <= ty1; ++ty) {
        std::int64_t gy0 = std::max(y0, ty * T), gy1 = std::min(yEnd, (ty + 1) * T);
        if (edge_ != Edge::Plane) {
            gy0 = std::max<std::int64_t>(gy0, 0);
            gy1 = std::min(gy1, height_);
        }
        for (std::int64_t tx = tx0; tx <= tx1; ++tx) {
            // In that example tile -1 takes columns -5 up to but not including 0, and tile 0 takes
            // 0 up to 5.
            std::int64_t gx0 = std::max(x0, tx * T), gx1 = std::min(xEnd, (tx + 1) * T);
            if (edge_ != Edge::Plane) {
                gx0 = std::max<std::int64_t>(gx0, 0);
                gx1 = std::min(gx1, width_);
            }
            if (gx0 >= gx1 || gy0 >= gy1) continue;
            const auto run = static_cast<std::size_t>(gx1 - gx0);
            auto source = [&](std::int64_t gy) {
                return &grid.cells[static_cast<std::size_t>(gy - y0) * static_cast<std::size_t>(grid.width) +
                                   static_cast<std::size_t>(gx0 - x0)];
            };
            Tile* t = Find(tx, ty);
            // An existing tile is always written, as zeros may have to erase live cells. Without
            // one, the scan looks for a first non-zero cell to justify making it.
            bool any = t != nullptr;
            for (std::int64_t gy = gy0; gy < gy1 && !any; ++gy) {
                const std::uint8_t* row = source(gy);
                any = std::any_of(row, row + run, [](std::uint8_t c) { return c != 0; });
            }
            if (!any) continue;
            if (t == nullptr) t = Create(tx, ty);
            // The pattern may cover only part of the tile, and Refresh rebuilds the bits from all
            // its bytes. Stale bytes would wipe out the cells around the pattern.
            CatchUpBytes(*t, cur);
            for (std::int64_t gy = gy0; gy < gy1; ++gy) {
                const auto at = static_cast<std::size_t>((gy - ty * T) * T + (gx0 - tx * T));
                std::memcpy(&t->cells[cur][at], source(gy), run);
            }
            Refresh(*t, phase_);
            MarkEdited(*t);
        }
    }
}

// The tiles the runs would make, counted band by band before any is made:
// a run's length is the file's word, and a few bytes may declare 2^62 cells.
std::uint64_t TileStepper::TilesFor(const std::vector<CellRun>& runs) const {
    // Relies on the runs of a band following one another; a band met again would be counted again.
    // Tiles that already exist are counted too, so the result is an upper bound.
    std::uint64_t tiles = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    std::int64_t band = 0;
    for (const CellRun& run : runs) {
        std::int64_t x0 = run.x, x1 = run.x + run.length;
        if (edge_ != Edge::Plane) {
            if (run.y < 0 || run.y >= height_) continue;
            x0 = std::max<std::int64_t>(x0, 0);
            x1 = std::min(x1, width_);
            if (x0 >= x1) continue;
        } else if (Far(run.y) || Far(x0) || Far(x1)) {
            continue;  // refused as it is placed
        }
        // Starting at band 0 is harmless when the first run lies elsewhere: the spans are still
        // empty and add 0.
        if (FloorDiv(run.y) != band) {
            tiles += TileColumns(spans);
            band = FloorDiv(run.y);
        }
        // x1 is one past the run, hence the - 1: a run of 4 from x = 30 ends at cell 33 and spans
        // tiles 0 and 1.
        spans.emplace_back(FloorDiv(x0), FloorDiv(x1 - 1));
    }
    return tiles + TileColumns(spans);
}

// Checks the memory needed, writes the runs, and only then refreshes the touched tiles, once each
// rather than once per run. Runs are clipped to a bounded grid, not wrapped.
void TileStepper::Place(const SparsePattern& pattern) {
    if (rows_ != nullptr) LeaveRows(false);
    CheckTiles(TilesFor(pattern.Runs()), kBytesPerTile);
    const std::size_t cur = static_cast<std::size_t>(phase_);
    std::vector<Tile*> touched;
    // A new stamp makes the tiles unvisited again, so Visit lets each into touched once.
    ++stamp_;
    for (const CellRun& run : pattern.Runs()) {
        std::int64_t x0 = run.x, x1 = run.x + run.length;
        if (edge_ != Edge::Plane) {
            if (run.y < 0 || run.y >= height_) continue;
            x0 = std::max<std::int64_t>(x0, 0);
            x1 = std::min(x1, width_);
        } else if (Far(run.y) || Far(x0) || Far(x1)) {
            throw std::out_of_range("a pattern on the plane must lie within 2^62 cells of the origin");
        }
        const std::int64_t ty = FloorDiv(run.y);
        // Cuts the run at tile borders: 40 cells from x = 30 become 30 to 32, 32 to 64 and 64 to
        // 70, the ends excluded.
        for (std::int64_t x = x0; x < x1;) {
            const std::int64_t tx = FloorDiv(x);
            const std::int64_t end = std::min(x1, (tx + 1) * T);
            Tile* t = Find(tx, ty);
            if (t == nullptr) t = Create(tx, ty);
            if (Visit(*t)) touched.push_back(t);
            const auto r = static_cast<std::size_t>(run.y - ty * T);
            const auto c = static_cast<int>(x - tx * T);
            // The test is on bytesBehind, not on binary: once the bytes are current they are what
            // Refresh reads, so later runs must go there, 0s and 1s included.
            if (run.state <= 1 && t->bytesBehind[cur]) {
                // A binary tile takes 0s and 1s in its rows: no bytes made.
                const std::uint32_t span = ColumnRange(c, static_cast<int>(end - tx * T));
                std::uint32_t& row = t->bits[cur][r];
                row = run.state != 0 ? row | span : row & ~span;
            } else {
                CatchUpBytes(*t, cur);
                std::memset(&t->cells[cur][r * T + static_cast<std::size_t>(c)], run.state,
                            static_cast<std::size_t>(end - x));
            }
            x = end;
        }
    }
    // bytesBehind tells which form the runs were written to. Refreshing from the other one would
    // lose them.
    for (Tile* t : touched) {
        if (t->bytesBehind[cur]) {
            RefreshRows(*t, phase_);
        } else {
            Refresh(*t, phase_);
        }
        MarkEdited(*t);
    }
}

// Tiles in row-major order, and each band of them row by row: the runs
// come out sorted, so the pattern never sorts them.
SparsePattern TileStepper::ToPattern() const {
    CatchUpTiles();
    const auto cur = static_cast<std::size_t>(phase_);
    std::vector<const Tile*> live;
    for (const Tile* t : tiles_) {
        if (t->population[cur] != 0) live.push_back(t);
    }
    std::sort(live.begin(), live.end(),
              [](const Tile* a, const Tile* b) { return std::pair(a->ty, a->tx) < std::pair(b->ty, b->tx); });
    SparsePattern pattern;
    std::int64_t population = 0;
    for (const Tile* t : live) population += t->population[cur];
    // A run of live cells has at least one cell, so the population bounds the number of such runs.
    pattern.Reserve(static_cast<std::size_t>(population));
    std::array<std::uint8_t, T> row{};
    // band to end, end excluded, is the stretch of live tiles that share one ty. Going through
    // rows outside and tiles inside gives the order by y, then x.
    for (std::size_t band = 0, end = 0; band < live.size(); band = end) {
        while (end < live.size() && live[end]->ty == live[band]->ty) ++end;
        for (int r = 0; r < T; ++r) {
            const std::int64_t y = live[band]->ty * T + r;
            for (std::size_t i = band; i < end; ++i) {
                const Tile& t = *live[i];
                const std::int64_t x0 = t.tx * T;
                if (t.binary[cur]) {
                    // Runs of ones straight from the row's bits.
                    std::uint64_t bits = t.bits[cur][static_cast<std::size_t>(r)];
                    while (bits != 0) {
                        const int c = std::countr_zero(bits);
                        const int length = std::countr_one(bits >> c);
                        pattern.Add(x0 + c, y, length, 1);
                        // For bits 1110, c is 1 and length is 3, so the mask clears bits 1 to 3. A
                        // full row has length 32, a shift that is defined only because the word
                        // has 64 bits.
                        bits &= ~(((std::uint64_t{1} << length) - 1) << c);
                    }
                    continue;
                }
                RowCells(t, cur, r, 0, T, row.data());
                // Groups equal neighbouring cells; stretches of zeros are handed to Add as well.
                for (int c = 0; c < T;) {
                    int stop = c + 1;
                    while (stop < T && row[static_cast<std::size_t>(stop)] == row[static_cast<std::size_t>(c)]) ++stop;
                    pattern.Add(x0 + c, y, stop - c, row[static_cast<std::size_t>(c)]);
                    c = stop;
                }
            }
        }
    }
    return pattern;
}

void TileStepper::Set(std::int64_t x, std::int64_t y, std::uint8_t state) {
    if (rows_ != nullptr) LeaveRows(false);
    // A cell outside the grid or too far away is ignored without an error, where Place throws for
    // one too far out on the plane.
    if (!InGrid(x, y) || Far(x) || Far(y)) return;
    const std::int64_t tx = FloorDiv(x), ty = FloorDiv(y);
    Tile* t = Find(tx, ty);
    if (t == nullptr) {
        // An absent tile already reads as 0, so clearing a cell there needs no tile.
        if (state == 0) return;
        t = Create(tx, ty);
    }
    const auto b = static_cast<std::size_t>(phase_);
    // Both forms are updated below, so the bytes must be current before one of them is changed.
    CatchUpBytes(*t, b);
    const auto r = static_cast<std::size_t>(y - ty * T);
    const auto c = static_cast<unsigned>(x - tx * T);
    std::uint8_t& cell = t->cells[b][r * T + c];
    const std::uint8_t was = cell;
    cell = state;
    {
        // One cell changed: its row of bits and the counts follow it. A
        // tile that held a state above 1 is still read as bytes until its
        // next step tells whether any is left.
        std::uint32_t& bits = t->bits[b][r];
        bits = state != 0 ? bits | (1u << c) : bits & ~(1u << c);
        // Only crossing zero counts: 0 to 3 gives +1, 3 to 0 gives -1, and 2 to 3 gives 0.
        const int gained = static_cast<int>(state != 0) - static_cast<int>(was != 0);
        t->population[b] += gained;
        population_[b] += gained;
        // Counted only on the change from binary to not, so further high states in this tile do
        // not raise nonBinary_ again.
        if (state > 1 && t->binary[b]) {
            t->binary[b] = false;
            ++nonBinary_[b];
        }
        t->nonZero[b] = Regions(t->bits[b]);
    }
    MarkEdited(*t);
}

std::int64_t TileStepper::Population() const {
    // Asks rows_ directly, which spares bringing the tiles up to date for one number.
    if (tilesBehind_) return rows_->Population();
    return population_[static_cast<std::size_t>(phase_)];
}

std::int64_t TileStepper::ChangedLastGeneration() const {
    CatchUpTiles();
    // -1 says that there is no earlier generation to compare with, as distinct from 0 changes.
    if (!stepped_) return -1;
    // Every tile's other buffer holds the generation before, whether it
    // was computed or slept.
    const auto cur = static_cast<std::size_t>(phase_);
    std::int64_t changed = 0;
    for (const Tile* t : tiles_) {
        // Bits suffice only if both buffers are binary: 0110 against 0011 differs in 0101, 2
        // cells. A change from state 2 to 3 leaves the bits equal, so other tiles are compared
        // cell by cell.
        if (t->binary[0] && t->binary[1]) {
            for (std::size_t r = 0; r < T; ++r) changed += std::popcount(t->bits[cur][r] ^ t->bits[cur ^ 1][r]);
        } else {
            std::array<std::uint8_t, T> now, before;
            for (int r = 0; r < T; ++r) {
                RowCells(*t, cur, r, 0, T, now.data());
                RowCells(*t, cur ^ 1, r, 0, T, before.data());
                for (std::size_t c = 0; c < T; ++c) changed += now[c] != before[c];
            }
        }
    }
    return changed;
}

StateCounts TileStepper::CountStates() const {
    CatchUpTiles();
    StateCounts counts{};
    std::int64_t cells = 0;
    const auto cur = static_cast<std::size_t>(phase_);
    for (const Tile* t : tiles_) {
        if (t->binary[cur]) {
            counts[1] += t->population[cur];
            counts[0] += kCells - t->population[cur];
        } else {
            for (const auto s : t->cells[cur]) ++counts[s];
        }
        // Counts whole tiles, even parts past the edge, so the correction below can be negative: a
        // 40 by 40 grid with its four tiles gives 1600 - 4096 = -2496, which removes the surplus
        // zeros.
        cells += kCells;
    }
    if (edge_ == Edge::Plane) {
        // The plane has no finite number of zeros, so state 0 is reported as 0.
        counts[0] = 0;
    } else {
        // Cells of absent tiles and past the grid's edge are zeros.
        counts[0] += width_ * height_ - cells;
    }
    return counts;
}

// A first pass finds the outermost live tiles, a second looks at the rows of those alone. The bits
// mark any non-zero state, so no bytes are needed. With no live cell the result is a default
// rectangle.
CellRect TileStepper::LiveBounds() const {
    CatchUpTiles();
    const auto cur = static_cast<std::size_t>(phase_);
    bool found = false;
    std::int64_t minTx = 0, maxTx = 0, minTy = 0, maxTy = 0;
    for (const Tile* t : tiles_) {
        if (t->population[cur] == 0) continue;
        if (!found) {
            minTx = maxTx = t->tx;
            minTy = maxTy = t->ty;
            found = true;
        }
        minTx = std::min(minTx, t->tx);
        maxTx = std::max(maxTx, t->tx);
        minTy = std::min(minTy, t->ty);
        maxTy = std::max(maxTy, t->ty);
    }
    if (!found) return {};
    // Only the outermost tiles can hold the extreme cells.
    std::int64_t minX = (maxTx + 1) * T, maxX = minTx * T - 1, minY = (maxTy + 1) * T, maxY = minTy * T - 1;
    for (const Tile* t : tiles_) {
        if (t->population[cur] == 0) continue;
        if (t->tx != minTx && t->tx != maxTx && t->ty != minTy && t->ty != maxTy) continue;
        std::uint32_t columns = 0;
        int top = T, bottom = -1;
        for (int r = 0; r < T; ++r) {
            const std::uint32_t bits = t->bits[cur][static_cast<std::size_t>(r)];
            if (bits == 0) continue;
            columns |= bits;
            top = std::min(top, r);
            bottom = r;
        }
        minX = std::min(minX, t->tx * T + std::countr_zero(columns));
        // For tile 2 with live columns 3 to 10, the left end is 64 + 3 = 67 and the right end is
        // 64 + (31 - 21) = 74. columns cannot be 0 here, as the tile has a population.
        maxX = std::max(maxX, t->tx * T + (T - 1 - std::countl_zero(columns)));
        minY = std::min(minY, t->ty * T + top);
        maxY = std::max(maxY, t->ty * T + bottom);
    }
    // The maxima are cells inside the rectangle, hence the + 1: columns 67 to 74 are 8 wide.
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// Fills out row by row, rect.width bytes to a row, so it must hold width times height bytes.
// Places without a tile become zeros, and coordinates are not wrapped on a torus.
void TileStepper::Read(const CellRect& rect, std::uint8_t* out) const {
    if (tilesBehind_) {
        ReadRows(rect, out);
        return;
    }
    const auto cur = static_cast<std::size_t>(phase_);
    const auto stride = static_cast<std::size_t>(rect.width);
    // A band of rows within one row of tiles at a time, each tile found once.
    for (std::int64_t y = rect.y; y < rect.y + rect.height;) {
        const std::int64_t ty = FloorDiv(y);
        const auto r0 = static_cast<std::size_t>(y - ty * T);
        // Stops at the tile's lower border: 10 rows from y = 30 are read as 2 and then 8.
        const auto rows = static_cast<std::size_t>(std::min<std::int64_t>(rect.y + rect.height - y, T - static_cast<std::int64_t>(r0)));
        std::uint8_t* band = out + static_cast<std::size_t>(y - rect.y) * stride;
        for (std::int64_t x = rect.x; x < rect.x + rect.width;) {
            const std::int64_t tx = FloorDiv(x);
            const auto c = static_cast<std::size_t>(x - tx * T);
            const auto run = static_cast<std::size_t>(std::min<std::int64_t>(rect.x + rect.width - x, T - static_cast<std::int64_t>(c)));
            const Tile* t = Find(tx, ty);
            std::uint8_t* to = band + static_cast<std::size_t>(x - rect.x);
            // A tile's part of the band is a block within out, so each row of it starts one stride
            // after the last.
            for (std::size_t r = 0; r < rows; ++r, to += stride) {
                if (t != nullptr) {
                    RowCells(*t, cur, static_cast<int>(r0 + r), static_cast<int>(c), static_cast<int>(run), to);
                } else {
                    std::memset(to, 0, run);
                }
            }
            x += static_cast<std::int64_t>(run);
        }
        y += static_cast<std::int64_t>(rows);
    }
}

}  // namespace grove

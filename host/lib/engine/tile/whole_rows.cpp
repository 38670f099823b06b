// A dense pattern stepped as whole rows of bits (the bounded grid, or on the
// plane the pattern's box and a margin): a soup changes nearly every tile
// every generation, and the tiles' bookkeeping (schedules, neighbours,
// change regions) then costs more than the rule.
#include <algorithm>
#include <cstring>

#include "engine/tile/bit_rows.h"
#include "engine/tile_stepper.h"
#include "memory_budget.h"

namespace grove {

using namespace tile;

namespace {

// How often the rows count what changed: often enough to leave soon after a
// soup calms, seldom enough that counting costs nothing that shows.
constexpr std::int64_t kMeasureEvery = 16;

// Empty cells kept around a pattern on the plane (two tiles, a word), and
// how near its edge cells may come before it grows: with cells no nearer
// than kNear, kNear generations pass before one could reach its outermost
// row, past which the plane holds nothing.
constexpr std::int64_t kMarginTiles = 2;
constexpr std::int64_t kNear = 32;
static_assert(kMarginTiles * T == 2 * kNear);
// A pattern on the plane of fewer tiles stays on them: a spaceship or two
// changes every tile it has, and its box would be mostly empty.
constexpr std::size_t kRowsFromTiles = 64;

struct TileBox {
    std::int64_t minTx, maxTx, minTy, maxTy;
};

// The tiles' box; at least one tile.
template <class Tiles>
TileBox BoxOf(const Tiles& tiles) {
    TileBox box{tiles[0]->tx, tiles[0]->tx, tiles[0]->ty, tiles[0]->ty};
    for (const auto* t : tiles) {
        box.minTx = std::min(box.minTx, t->tx);
        box.maxTx = std::max(box.maxTx, t->tx);
        box.minTy = std::min(box.minTy, t->ty);
        box.maxTy = std::max(box.maxTy, t->ty);
    }
    return box;
}

}  // namespace

// Decided by the rule (the sliced path's, on states 0 and 1) and by how
// many tiles changed against two generations before, never by time: in at
// 7/8 of the grid's tiles, out under 1/4 of its blocks (StepRows).
bool TileStepper::RowsPay() const {
    if (!tabulate_ || !sliced_ || rowsHold_ > 0) return false;
    const auto cur = static_cast<std::size_t>(phase_);
    if (nonBinary_[cur] != 0) return false;
    if (edge_ == Edge::Plane) return CompactOnThePlane();
    const auto gridTiles = static_cast<std::uint64_t>(tilesWide_) * static_cast<std::uint64_t>(tilesHigh_);
    if (static_cast<std::uint64_t>(hot_.size()) * 8 < gridTiles * 7) return false;
    return RowsFit(BitGrid::BytesFor(width_, height_));
}

// The rows beside the tiles, within the memory budget.
bool TileStepper::RowsFit(std::uint64_t bytes) const {
    return bytes <= MemoryBudget() && tiles_.size() * kBytesPerTile <= MemoryBudget() - bytes;
}

// Nearly every tile changed, and they fill at least half their box.
bool TileStepper::CompactOnThePlane() const {
    if (tiles_.size() < kRowsFromTiles || hot_.size() * 8 < tiles_.size() * 7) return false;
    const TileBox box = BoxOf(tiles_);
    // Tiles lie within 2^57 of the origin: no difference overflows.
    const auto wide = static_cast<std::uint64_t>(box.maxTx - box.minTx + 1);
    const auto high = static_cast<std::uint64_t>(box.maxTy - box.minTy + 1);
    if (SaturatingProduct(wide, high) > 2 * static_cast<std::uint64_t>(tiles_.size())) return false;
    return RowsFit(BitGrid::BytesFor(static_cast<std::int64_t>(wide + 2 * kMarginTiles + 1) * T,
                                     static_cast<std::int64_t>(high + 2 * kMarginTiles) * T));
}

void TileStepper::EnterRows() {
    if (edge_ == Edge::Plane) {
        const TileBox box = BoxOf(tiles_);
        rowsTx_ = box.minTx - kMarginTiles;
        rowsTy_ = box.minTy - kMarginTiles;
        // A whole number of words across.
        rowsWide_ = (box.maxTx - box.minTx + 1 + 2 * kMarginTiles + 1) & ~std::int64_t{1};
        rowsHigh_ = box.maxTy - box.minTy + 1 + 2 * kMarginTiles;
        rows_ = std::make_unique<BitGrid>(rowsWide_ * T, rowsHigh_ * T, false);
    } else {
        rowsTx_ = rowsTy_ = 0;
        rowsWide_ = tilesWide_;
        rowsHigh_ = tilesHigh_;
        rows_ = std::make_unique<BitGrid>(width_, height_, edge_ == Edge::Torus);
    }
    const auto cur = static_cast<std::size_t>(phase_);
    for (const Tile* t : tiles_) {
        const int rows = RowsIn(*t);
        for (int r = 0; r < rows; ++r) {
            rows_->SetSlice((t->ty - rowsTy_) * T + r, t->tx - rowsTx_, t->bits[cur][static_cast<std::size_t>(r)]);
        }
    }
    rows_->Seal();
    rowSteps_ = 0;
    tilesBehind_ = false;
}

// On the plane, every kNear generations: cells that came within kNear of
// a side of the rows get a margin more there.
bool TileStepper::RoomInRows() {
    if (edge_ != Edge::Plane || rowSteps_ % kNear != 0) return true;
    const unsigned sides = rows_->Crowded();
    if (sides == 0) return true;
    const std::int64_t left = (sides & BitGrid::kLeft) != 0 ? kMarginTiles : 0;
    const std::int64_t right = (sides & BitGrid::kRight) != 0 ? kMarginTiles : 0;
    const std::int64_t top = (sides & BitGrid::kTop) != 0 ? kMarginTiles : 0;
    const std::int64_t bottom = (sides & BitGrid::kBottom) != 0 ? kMarginTiles : 0;
    const std::int64_t wide = rowsWide_ + left + right, high = rowsHigh_ + top + bottom;
    // The old rows are dropped once the new ones are filled.
    const std::uint64_t grown = BitGrid::BytesFor(wide * T, high * T);
    const std::uint64_t held = BitGrid::BytesFor(rowsWide_ * T, rowsHigh_ * T);
    if (grown > MemoryBudget() - std::min(held, MemoryBudget()) || !RowsFit(grown + held)) {
        LeaveRows(false);
        return false;
    }
    rows_ = std::make_unique<BitGrid>(*rows_, left * T / 64, top * T, wide * T, high * T);
    rowsTx_ -= left;
    rowsTy_ -= top;
    rowsWide_ = wide;
    rowsHigh_ = high;
    return true;
}

bool TileStepper::StepRows() {
    if (!RoomInRows()) return false;
    const bool measure = ++rowSteps_ % kMeasureEvery == 0;
    const std::int64_t changed = rows_->Step(sliceRule_, life_, wide_, pool_, measure);
    phase_ ^= 1;
    ++generation_;
    ++steps_;
    stepped_ = true;
    tilesBehind_ = true;
    if (measure && changed * 4 < rows_->Blocks()) LeaveRows(true);
    return true;
}

// calm: left because little changes, so the tiles' own activity must show
// before the grid comes back (the tiles report it two steps on).
void TileStepper::LeaveRows(bool calm) {
    CatchUpTiles();
    rows_.reset();
    if (calm) rowsHold_ = 2;
}

// A frame is read straight from the rows: the tiles are brought up to date
// only for what needs them.
void TileStepper::ReadRows(const CellRect& rect, std::uint8_t* out) const {
    const std::int64_t x0 = rowsTx_ * T, y0 = rowsTy_ * T;
    const auto stride = static_cast<std::size_t>(rect.width);
    for (std::int64_t r = 0; r < rect.height; ++r) {
        std::uint8_t* row = out + static_cast<std::size_t>(r) * stride;
        std::int64_t y, x;
        // A rect far from the rows reads zeros, whatever its coordinates.
        if (__builtin_sub_overflow(rect.y + r, y0, &y) || __builtin_sub_overflow(rect.x, x0, &x)) {
            std::memset(row, 0, stride);
        } else if (rect.width > 0) {
            rows_->ReadRow(y, x, rect.width, row);
        }
    }
}

void TileStepper::CatchUpTiles() const {
    // The tiles are the engine's state that observers read: bringing them
    // up to date changes nothing they could see.
    if (tilesBehind_) const_cast<TileStepper*>(this)->WriteTiles();
}

// Both generations of every tile from the rows, and every tile counted as
// edited: its history is whole, but what changed is not known tile by tile.
void TileStepper::WriteTiles() {
    const auto cur = static_cast<std::size_t>(phase_);
    for (std::int64_t y = 0; y < rowsHigh_; ++y) {
        const std::int64_t ty = rowsTy_ + y;
        const int rows = edge_ == Edge::Plane ? T : static_cast<int>(std::min<std::int64_t>(T, height_ - ty * T));
        for (std::int64_t x = 0; x < rowsWide_; ++x) {
            const std::int64_t tx = rowsTx_ + x;
            std::array<Rows, 2> buffers{};
            std::uint32_t any = 0;
            for (int back = 0; back < 2; ++back) {
                Rows& b = buffers[static_cast<std::size_t>(back)];
                for (int r = 0; r < rows; ++r) {
                    b[static_cast<std::size_t>(r)] = rows_->Slice(back, y * T + r, x);
                    any |= b[static_cast<std::size_t>(r)];
                }
            }
            Tile* t = Find(tx, ty);
            if (t == nullptr) {
                if (any == 0) continue;
                t = Create(tx, ty);
            }
            for (std::size_t back = 0; back < 2; ++back) {
                const std::size_t b = cur ^ back;
                t->bits[b] = buffers[back];
                nonBinary_[b] -= static_cast<int>(!t->binary[b]);
                t->binary[b] = true;
                t->bytesBehind[b] = true;
                std::int32_t population = 0;
                for (const std::uint32_t row : t->bits[b]) population += std::popcount(row);
                population_[b] += population - t->population[b];
                t->population[b] = population;
                t->nonZero[b] = Regions(t->bits[b]);
            }
            MarkEdited(*t);
        }
    }
    lastActive_ = tiles_;
    emptied_.clear();
    frontier_.clear();
    frontierValid_ = false;
    tilesBehind_ = false;
}

}  // namespace grove

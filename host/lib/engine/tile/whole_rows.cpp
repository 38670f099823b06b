// A dense pattern on a bounded grid, stepped as whole rows of bits: a soup
// changes nearly every tile every generation, and the tiles' bookkeeping
// (schedules, neighbours, change regions) then costs more than the rule.
#include <algorithm>

#include "engine/tile/bit_rows.h"
#include "engine/tile_stepper.h"
#include "memory_budget.h"

namespace grove {

using namespace tile;

namespace {

// How often the rows count what changed: often enough to leave soon after a
// soup calms, seldom enough that counting costs nothing that shows.
constexpr std::int64_t kMeasureEvery = 16;

}  // namespace

// Decided by the rule (the sliced path's, on states 0 and 1) and by how
// many tiles changed against two generations before, never by time: in at
// 7/8 of the grid's tiles, out under 1/4 of its blocks (StepRows).
bool TileStepper::RowsPay() const {
    if (edge_ == Edge::Plane || !tabulate_ || !sliced_ || rowsHold_ > 0) return false;
    const auto cur = static_cast<std::size_t>(phase_);
    if (nonBinary_[cur] != 0) return false;
    const auto gridTiles = static_cast<std::uint64_t>(tilesWide_) * static_cast<std::uint64_t>(tilesHigh_);
    if (static_cast<std::uint64_t>(hot_.size()) * 8 < gridTiles * 7) return false;
    return BitGrid::BytesFor(width_, height_) <= MemoryBudget();
}

void TileStepper::EnterRows() {
    rows_ = std::make_unique<BitGrid>(width_, height_, edge_ == Edge::Torus);
    const auto cur = static_cast<std::size_t>(phase_);
    for (const Tile* t : tiles_) {
        const int rows = RowsIn(*t);
        for (int r = 0; r < rows; ++r) rows_->SetSlice(t->ty * T + r, t->tx, t->bits[cur][static_cast<std::size_t>(r)]);
    }
    rows_->Seal();
    rowSteps_ = 0;
    tilesBehind_ = false;
}

void TileStepper::StepRows() {
    const bool measure = ++rowSteps_ % kMeasureEvery == 0;
    const std::int64_t changed = rows_->Step(sliceRule_, life_, wide_, pool_, measure);
    phase_ ^= 1;
    ++generation_;
    ++steps_;
    stepped_ = true;
    tilesBehind_ = true;
    if (measure && changed * 4 < rows_->Blocks()) LeaveRows(true);
}

// calm: left because little changes, so the tiles' own activity must show
// before the grid comes back (the tiles report it two steps on).
void TileStepper::LeaveRows(bool calm) {
    CatchUpTiles();
    rows_.reset();
    if (calm) rowsHold_ = 2;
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
    for (std::int64_t ty = 0; ty < tilesHigh_; ++ty) {
        const int rows = static_cast<int>(std::min<std::int64_t>(T, height_ - ty * T));
        for (std::int64_t tx = 0; tx < tilesWide_; ++tx) {
            std::array<Rows, 2> buffers{};
            std::uint32_t any = 0;
            for (int back = 0; back < 2; ++back) {
                Rows& b = buffers[static_cast<std::size_t>(back)];
                for (int r = 0; r < rows; ++r) {
                    b[static_cast<std::size_t>(r)] = rows_->Slice(back, ty * T + r, tx);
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

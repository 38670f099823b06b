// The tile engine: the grid in 32x32 tiles, held only where cells are or may
// become non-zero (quiescent rules), recomputed only where the input changed
// against two generations before (rules that ignore the generation), so that
// still lifes and period-2 debris cost nothing. Tiles of states 0 and 1 go
// through bit planes, whole rows at once, when the rule reads only the centre
// and the count of 1s around it, or that count corrected in the few blocks
// where it differs (isotropic rules), and through a table of the rule (a 4x4
// block to its 2x2 centre) otherwise; all are built by calling the rule,
// never assumed. Generations rule strings of the count take whole tiles of
// bytes at once. While nearly every tile changes (a soup), the sliced path
// steps the whole grid as rows of bits instead (tile/bit_grid.h), with none of
// the tiles' bookkeeping. Bounded grids (torus, empty) and the unbounded plane.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/generations.h"
#include "engine/rule_ref.h"
#include "engine/stepper.h"
#include "engine/slice_rule.h"
#include "engine/thread_pool.h"
#include "engine/tile/bit_grid.h"
#include "engine/tile/call_memo.h"
#include "engine/tile/slice_term.h"
#include "engine/tile/tile_map.h"
#include "grid.h"

namespace grove {

struct SliceChange;

class TileStepper final : public Stepper {
public:
    static constexpr int kSide = 32;

    // A bounded grid of width x height (torus, empty) or the plane (sizes
    // ignored), all zero. Throws std::invalid_argument for the plane with a
    // rule that is not quiescent.
    TileStepper(const RuleRef& rule, Edge edge, std::int64_t width, std::int64_t height, ThreadPool& pool,
                std::int64_t generation = 0);

    // Copies grid in with its top-left cell at (x, y); cells outside a
    // bounded grid are dropped.
    void Place(const Grid& grid, std::int64_t x, std::int64_t y);
    // Writes the pattern's runs in (its zeros leave cells as they are).
    // Throws MemoryBudgetError when its tiles would pass the memory budget.
    void Place(const SparsePattern& pattern);

    const char* Name() const override { return "tile"; }
    Edge edge() const override { return edge_; }
    CellRect Extent() const override;
    std::int64_t Generation() const override { return generation_; }
    // On a result outside the rule's states the grid stays as it was before
    // that generation and the error names the first such cell in row-major
    // order (smallest y, then smallest x), as on the dense engine.
    std::optional<RangeError> Advance(std::int64_t n) override;
    std::int64_t Population() const override;
    CellRect LiveBounds() const override;
    void Read(const CellRect& rect, std::uint8_t* out) const override;
    void Set(std::int64_t x, std::int64_t y, std::uint8_t state) override;
    SparsePattern ToPattern() const override;
    StateCounts CountStates() const override;
    std::int64_t ChangedLastGeneration() const override;
    RuleTraits Needs() const override { return rule_.traits; }

    // Tiles held now; memory is about this times 0.7 KB (2.7 KB for a
    // tile whose cells were needed as bytes).
    std::size_t TileCount() const {
        CatchUpTiles();
        return tiles_.size();
    }
    // Tiles computed in the last generation (the rest slept).
    std::size_t ComputedLastGeneration() const {
        CatchUpTiles();
        return lastActive_.size();
    }
    // The grid is stepped as whole rows of bits, not tile by tile.
    bool SteppingRows() const { return rows_ != nullptr; }

    ~TileStepper() override;

private:
    static constexpr int kCells = kSide * kSide;
    using Rows = std::array<std::uint32_t, kSide>;

    // A tile's cells as bytes, made on first use and kept when the tile is reused.
    struct Bytes {
        std::unique_ptr<std::array<std::array<std::uint8_t, kCells>, 2>> block;
        std::array<std::uint8_t, kCells>& operator[](std::size_t b) { return (*block)[b]; }
        const std::array<std::uint8_t, kCells>& operator[](std::size_t b) const { return (*block)[b]; }
    };

    struct Tile {
        // First, in one cache line: what a neighbour's step and the
        // schedule read of this tile before its rows.
        std::array<bool, 2> binary{true, true};
        // The rows that may differ (diffRows outside them are zero).
        std::array<std::int8_t, 2> diffLo{};
        std::array<std::int8_t, 2> diffHi{};
        std::array<std::uint64_t, 2> diffStep{};
        // Border regions that differ from two generations before.
        std::uint16_t diff = 0;
        // Border regions holding non-zero cells.
        std::array<std::uint16_t, 2> nonZero{};
        // The other buffer is not this tile's history: the next result
        // counts as changed everywhere.
        bool forceDiff = true;
        // In hot_.
        bool queued = false;
        std::uint64_t stamp = 0;
        // Input rows (bit i: row i-1, 0 and T+1 the neighbours' edges) that
        // changed, gathered by the schedule for the step under way.
        std::uint64_t inputRows = 0;
        std::int64_t tx = 0;
        std::int64_t ty = 0;
        // The bytes of a binary buffer lag its bits (which are exact): they
        // are written out only when something needs them as bytes.
        std::array<bool, 2> bytesBehind{true, true};
        std::array<std::int32_t, 2> population{};
        // A torus tile whose wrapped halo is not tile-aligned.
        bool slowHalo = false;
        // A bounded-grid tile that reaches past the grid's edge.
        bool partial = false;
        std::array<Tile*, 8> near{};
        std::size_t index = 0;
        // Bit c of row r is cell (c, r) != 0; exact when binary.
        std::array<Rows, 2> bits{};
        // Cell by cell, per buffer; valid when its step is the engine's.
        // Kept only for the table path, the one reader (see KeepsDiffRows),
        // apart from the rows: zero when the tile is made, absent under a
        // rule that takes the sliced path.
        std::unique_ptr<std::array<Rows, 2>> diffRows;

        // This tile or a neighbour at tx, ty, or null.
        const Tile* Nearby(std::int64_t x, std::int64_t y) const {
            if (x == tx && y == ty) return this;
            for (const Tile* n : near) {
                if (n != nullptr && n->tx == x && n->ty == y) return n;
            }
            return nullptr;
        }
        // Two generations, indexed by phase: the current one and the one
        // before. Apart from the rows, on the heap and only once asked for
        // (CatchUpBytes): under a two-state rule most tiles never need them,
        // and the rows of neighbours stay a few cache lines each.
        Bytes cells;
    };

    struct Scratch {
        std::array<std::uint8_t, (kSide + 2) * (kSide + 2)> halo{};
        std::array<std::uint8_t, kCells> out{};
        // Rule results by block, where the rule ignores the position.
        tile::CallMemo memo;
        std::optional<RangeError> error;
        std::int64_t populationChange = 0;
        std::int64_t nonBinaryChange = 0;
        bool called = false;
    };
    // Per job of a step, in the order of its tiles: computed tiles that
    // changed, and that came out zero and unchanged. Gathered in job order,
    // so the next step meets its tiles in the same order whatever thread
    // did which job (neighbours stay near in the list, and in the caches).
    struct JobTiles {
        std::vector<Tile*> hot;
        std::vector<Tile*> emptied;
        // Hot tiles whose border feeds a missing neighbour.
        std::vector<Tile*> frontier;
        // Where a thread schedules its share: the tiles it claimed, and the
        // neighbours (tile, direction) to be made for them.
        std::vector<Tile*> active;
        std::vector<std::pair<Tile*, int>> missing;
    };

    std::optional<RangeError> Step();
    // While nearly every tile of a bounded grid (or of a compact pattern on
    // the plane, with an empty margin) changes under a rule of the sliced
    // path, the grid goes to rows_ and is stepped there whole; back to
    // tiles once under a quarter of it changes (judged every so many
    // generations), or when it is edited.
    bool RowsPay() const;
    bool CompactOnThePlane() const;
    bool RowsFit(std::uint64_t bytes) const;
    void EnterRows();
    // False when it left the rows instead of stepping (they could not grow).
    bool StepRows();
    bool RoomInRows();
    void LeaveRows(bool calm);
    // Brings the tiles up to rows_ (they lag it while it is stepped).
    void CatchUpTiles() const;
    void ReadRows(const CellRect& rect, std::uint8_t* out) const;
    void WriteTiles();
    bool Settled() const;
    void SkipSettled(std::int64_t n);
    void Grow();
    void Prune();
    void Schedule();
    void ScheduleShared(int threads);
    bool MostlyHot() const;
    void ScheduleEvery();
    static bool FeedsMissing(const Tile& t);
    bool Doomed(const Tile& t) const;
    void Queue(Tile& t);
    bool Visit(Tile& t) { return t.stamp != stamp_ && (t.stamp = stamp_, true); }
    void Compute(Tile& t, Scratch& s);
    void Prefetch(const Tile& t) const;
    void PrefetchNeighbours(const Tile& t) const;
    bool ComputeByTable(Tile& t, Scratch& s);
    bool ComputeBySlices(Tile& t, Scratch& s);
    bool ComputeEdgeBySlices(Tile& t, Scratch& s);
    std::uint32_t RowsNeeded(const Tile& t, bool history) const;
    bool BinaryRowsToCompute(Tile& t, bool& history, std::uint32_t& needed) const;
    // Other two-state rules, sliced: tile/lettered.cpp.
    bool ComputeByLettered(Tile& t, Scratch& s);
    bool ComputeEdgeByLettered(Tile& t, Scratch& s);
    // count (at most 34) cells of row gy from column gx on as bits, wrapping
    // around the torus; near as in ReadWrappedRow.
    std::uint64_t WrappedBits(std::int64_t gy, std::int64_t gx, int count, const Tile& near) const;
    void SliceRows(const std::uint32_t* ones, const std::uint32_t* twos, const std::uint32_t* centres, int r0, int r1,
                   std::uint32_t* out) const;
    bool NeighbourhoodBinary(const Tile& t) const;
    void InputRows(const Tile& t, int lo, int hi, std::array<std::uint64_t, kSide + 2>& in) const;
    void EdgeInputRows(const Tile& t, std::array<std::uint64_t, kSide + 2>& in) const;
    void KeepInGrid(const Tile& t, Rows& out) const;
    void CommitWhole(Tile& t, const Rows& out, Scratch& s);
    void CommitRows(Tile& t, const Rows& out, int firstRow, int lastRow, Scratch& s);
    void CommitSlicedRows(Tile& t, const Rows& out, int r0, int r1, Scratch& s);
    void Committed(Tile& t, const SliceChange& change, Scratch& s);
    void ComputeByCalls(Tile& t, Scratch& s);
    void Commit(Tile& t, const Rows& nonZero, const Rows& differs, bool binary, Scratch& s);
    void CommitOut(Tile& t, const std::uint8_t* out, Scratch& s);
    void GatherHalo(const Tile& t, std::uint8_t* halo, int first, int last) const;
    void OccupiedInputs(const Tile& t, std::array<std::uint64_t, kSide + 2>& occupied) const;
    void ChangedInputs(const Tile& t, std::array<std::uint64_t, kSide + 2>& changed) const;
    // near, when given, is a tile whose neighbours are looked among first.
    void ReadWrappedRow(std::int64_t gy, std::int64_t gx, int count, std::uint8_t* out,
                        const Tile* near = nullptr) const;
    void BuildTable();
    void BuildSliceTerms();
    void Refresh(Tile& t, int buffer);
    void RefreshRows(Tile& t, int buffer);
    void CatchUpBytes(Tile& t, std::size_t buffer);
    // count cells of row r from column c of a tile's buffer.
    static void RowCells(const Tile& t, std::size_t buffer, int r, int c, int count, std::uint8_t* out);
    void MarkEdited(Tile& t);
    // Whether the table path may read diffRows: not under a rule that
    // takes the sliced path.
    bool KeepsDiffRows() const { return !sliced_ && !lettered_; }
    // diffRows of a buffer of a tile made while KeepsDiffRows().
    static Rows& DiffRows(Tile& t, std::size_t buffer);

    Tile* Find(std::int64_t tx, std::int64_t ty) const;
    Tile* Create(std::int64_t tx, std::int64_t ty);
    std::uint64_t TilesFor(const std::vector<CellRun>& runs) const;
    // What the memory budget counts for a tile: itself and its places in the
    // tile list and the map.
    static constexpr std::uint64_t kBytesPerTile = sizeof(Tile) + 4 * sizeof(void*);
    void Destroy(Tile* t);
    bool NeighbourCoords(std::int64_t tx, std::int64_t ty, int direction, std::int64_t& nx, std::int64_t& ny) const;
    bool InGrid(std::int64_t x, std::int64_t y) const;
    int RowsIn(const Tile& t) const;
    int ColumnsIn(const Tile& t) const;

    RuleRef rule_;
    Edge edge_;
    std::int64_t width_;
    std::int64_t height_;
    std::int64_t tilesWide_ = 0;
    std::int64_t tilesHigh_ = 0;
    ThreadPool& pool_;
    std::int64_t generation_;
    int phase_ = 0;
    // Generations stepped by this engine.
    std::uint64_t steps_ = 0;
    bool stepped_ = false;
    // Some tile went through rule calls in the last generation.
    bool calledLastStep_ = true;
    // What the traits allow.
    bool skip_;
    bool drop_;
    bool tabulate_;
    // 4x4 block of states 0/1 (bit 4r+c) -> its 2x2 centre (bits 0-3), or kEscape.
    std::vector<std::uint8_t> table_;
    // The table is built (at the first step).
    bool tabulated_ = false;
    // The rule, on states 0/1, depends only on the centre and the count of
    // 1s around it: sliceTerms_ hold where it gives 1 (known from the start,
    // 512 calls of the rule).
    bool sliced_ = false;
    std::array<tile::SliceTerm, 10> sliceTerms_{};
    SliceRule sliceRule_{};
    // The sliced rule is Life's (born on 3, surviving on 2 or 3).
    bool life_ = false;
    // Otherwise, a rule that on states 0/1 gives only 0 and 1: its nearest
    // totalistic rule and the blocks that differ (512 calls).
    std::optional<LetteredRule> lettered_;
    // Tiles of many states under a Generations rule of the count.
    std::optional<GenerationsRule> generations_;
    // The processor has 256-bit integer operations.
    bool wide_ = false;
    int sliceTermCount_ = 0;

    tile::TileMap<Tile> map_;
    std::vector<Tile*> tiles_;
    std::vector<std::unique_ptr<Tile>> owned_;
    std::vector<Tile*> spare_;
    std::vector<Tile*> active_;
    std::vector<Tile*> doomed_;
    // Tiles that differ from two generations before (or were edited): the
    // only ones whose neighbourhood may need computing.
    std::vector<Tile*> hot_;
    // This step computes every row of every tile.
    bool everyRow_ = false;
    // Of hot_, the tiles whose border feeds a missing neighbour, as the last
    // step found them; valid until a tile is queued by other means.
    std::vector<Tile*> frontier_;
    bool frontierValid_ = false;
    std::vector<Tile*> lastActive_;
    // Where the schedule gathers active_.
    std::vector<Tile*> scheduled_;
    // Tiles computed in the last generation that were zero in both buffers
    // and unchanged: the only ones that may have become prunable.
    std::vector<Tile*> emptied_;
    std::uint64_t stamp_ = 0;
    std::array<std::int64_t, 2> population_{};
    // Tiles whose buffer holds a state above 1: while there are none, no
    // tile needs to ask its neighbours.
    std::array<std::int64_t, 2> nonBinary_{};
    std::vector<Scratch> scratch_;
    std::vector<JobTiles> jobTiles_;

    std::unique_ptr<tile::BitGrid> rows_;
    // rows_ holds generations the tiles do not.
    bool tilesBehind_ = false;
    // Generations stepped in rows_ since it was made.
    std::int64_t rowSteps_ = 0;
    // The tiles rows_ covers: from (rowsTx_, rowsTy_), rowsWide_ x rowsHigh_.
    std::int64_t rowsTx_ = 0, rowsTy_ = 0, rowsWide_ = 0, rowsHigh_ = 0;
    // Tile steps to go before the tiles' activity may send the grid back to
    // rows_: what they report right after leaving it is the edit of all.
    int rowsHold_ = 0;
};

}  // namespace grove

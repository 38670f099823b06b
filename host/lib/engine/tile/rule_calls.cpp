// Tiles the two-state paths cannot take: the rule called on every cell,
// with the halo gathered as bytes (wrapping a ragged torus edge).
#include "engine/tile_stepper.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "engine/tile/bit_rows.h"
#include "engine/tile/call_memo.h"

namespace grove {

using namespace tile;

// The tile and a one-cell ring around it, as the rule sees them: halo rows
// first..last (row 0 and row T + 1 are the ring).
void TileStepper::GatherHalo(const Tile& t, std::uint8_t* halo, int first, int last) const {
    constexpr int P = T + 2;
    const auto cur = static_cast<std::size_t>(phase_);
    if (t.slowHalo) {
        for (int r = first - 1; r < last; ++r) {
            ReadWrappedRow(Wrap(t.ty * T + r, height_), t.tx * T - 1, P, &halo[(r + 1) * P], &t);
        }
        return;
    }
    // A missing neighbour reads as zeros.
    auto cells = [&](const Tile* n, int r, int c, int count, std::uint8_t* out) {
        if (n != nullptr) {
            RowCells(*n, cur, r, c, count, out);
        } else {
            std::memset(out, 0, static_cast<std::size_t>(count));
        }
    };
    const auto& near = t.near;
    for (int r = std::max(first - 1, 0); r < std::min(last, T); ++r) {
        std::uint8_t* row = &halo[(r + 1) * P];
        cells(near[2], r, T - 1, 1, row);
        cells(&t, r, 0, T, row + 1);
        cells(near[3], r, 0, 1, row + T + 1);
    }
    auto edgeRow = [&](std::uint8_t* row, const Tile* n, const Tile* w, const Tile* e, int r) {
        cells(w, r, T - 1, 1, row);
        cells(n, r, 0, T, row + 1);
        cells(e, r, 0, 1, row + T + 1);
    };
    if (first == 0) edgeRow(&halo[0], near[0], near[4], near[5], T - 1);
    if (last == T + 1) edgeRow(&halo[(T + 1) * P], near[1], near[6], near[7], 0);
}

// Per halo row, the cells that are not 0 (as HaloRow lays them out), read
// off the rows of bits that every tile keeps.
void TileStepper::OccupiedInputs(const Tile& t, std::array<std::uint64_t, T + 2>& occupied) const {
    const auto cur = static_cast<std::size_t>(phase_);
    auto bits = [cur](const Tile* n, int r) { return n != nullptr ? n->bits[cur][static_cast<std::size_t>(r)] : 0u; };
    const auto& near = t.near;
    occupied[0] = HaloRow(bits(near[0], T - 1), bits(near[4], T - 1), bits(near[5], T - 1));
    occupied[T + 1] = HaloRow(bits(near[1], 0), bits(near[6], 0), bits(near[7], 0));
    for (int r = 0; r < T; ++r) {
        occupied[static_cast<std::size_t>(r + 1)] = HaloRow(bits(&t, r), bits(near[2], r), bits(near[3], r));
    }
}

// Per halo row, the cells that differ from two generations before (as
// HaloRow lays them out); read off the rows that the tile and its
// neighbours last computed.
void TileStepper::ChangedInputs(const Tile& t, std::array<std::uint64_t, T + 2>& changed) const {
    const auto cur = static_cast<std::size_t>(phase_);
    std::array<const std::uint32_t*, 9> diffs;
    for (std::size_t d = 0; d < 9; ++d) {
        const Tile* n = d == 8 ? &t : t.near[d];
        // A tile not computed last generation did not change; rows never written are zero.
        const bool fresh = n != nullptr && n->diffStep[cur] == steps_;
        diffs[d] = fresh && n->diffRows ? (*n->diffRows)[cur].data() : kNoRows.data();
    }
    changed[0] = HaloRow(diffs[0][T - 1], diffs[4][T - 1], diffs[5][T - 1]);
    changed[T + 1] = HaloRow(diffs[1][0], diffs[6][0], diffs[7][0]);
    for (std::size_t r = 0; r < T; ++r) changed[r + 1] = HaloRow(diffs[8][r], diffs[2][r], diffs[3][r]);
}

// count cells of row gy from column gx on, wrapping around the torus.
void TileStepper::ReadWrappedRow(std::int64_t gy, std::int64_t gx, int count, std::uint8_t* out,
                                 const Tile* near) const {
    const auto cur = static_cast<std::size_t>(phase_);
    const std::int64_t ty = FloorDiv(gy);
    const int r = static_cast<int>(gy - ty * T);
    while (count > 0) {
        const std::int64_t x = Wrap(gx, width_);
        const std::int64_t tx = FloorDiv(x);
        const int c = static_cast<int>(x - tx * T);
        // A run stops at the first of the cells wanted, the tile's edge and the torus's edge. On a
        // torus 40 wide, 34 cells from column 31 come as runs of 1, 8 and, after wrapping to
        // column 0, 25.
        const int run = static_cast<int>(std::min<std::int64_t>({count, T - c, width_ - x}));
        const Tile* n = near != nullptr ? near->Nearby(tx, ty) : nullptr;
        if (n == nullptr) n = Find(tx, ty);
        if (n != nullptr) {
            RowCells(*n, cur, r, c, run, out);
        } else {
            std::memset(out, 0, static_cast<std::size_t>(run));
        }
        out += run;
        gx = x + run;
        count -= run;
    }
}

namespace {

// Bit i set where byte i of the eight is not 0.
std::uint64_t NonZeroBytes(const std::uint8_t* p) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    std::uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w |= std::uint64_t{p[k]} << (8 * k);
    const std::uint64_t high = (((w & kLow7) + kLow7) | w) & ~kLow7;
    // Gathers the eight high bits, byte i's to bit i.
    return ((high >> 7) * 0x0102040810204080ULL) >> 56;
}

// Bit i set where cell i of a halo row (kSide + 2 cells) is not 0.
std::uint64_t OccupiedBits(const std::uint8_t* row) {
    constexpr int P = TileStepper::kSide + 2;
    std::uint64_t bits = 0;
    int i = 0;
    for (; i + 8 <= P; i += 8) bits |= NonZeroBytes(row + i) << i;
    for (; i < P; ++i) bits |= std::uint64_t{row[i] != 0} << i;
    return bits;
}

}  // namespace

void TileStepper::ComputeByCalls(Tile& t, Scratch& s) {
    constexpr int P = T + 2;
    const auto cur = static_cast<std::size_t>(phase_);
    const auto next = cur ^ 1;
    std::uint8_t* halo = s.halo.data();
    const int rows = RowsIn(t), columns = ColumnsIn(t);
    const std::int32_t generation = RuleGeneration(generation_);
    const auto limit = static_cast<std::uint32_t>(rule_.stateCount);
    const std::int64_t x0 = t.tx * T, y0 = t.ty * T;
    std::uint8_t* out = s.out.data();
    // A Generations rule of the count: the whole tile at once, no calls.
    if (generations_ && rows == T && columns == T) {
        GatherHalo(t, halo, 0, T + 1);
        GenerationsRows(*generations_, &halo[P + 1], P, out, T, T, T / 16);
        CatchUpBytes(t, next);
        CommitOut(t, out, s);
        return;
    }
    // Under a rule that ignores the generation, a cell whose block is the
    // same as two generations before gets the same result, which the other
    // buffer holds: only cells near a change are called for.
    std::array<std::uint64_t, P> changed;
    const bool history = skip_ && KeepsDiffRows() && !t.forceDiff && !t.slowHalo && !t.partial;
    if (history) {
        CatchUpBytes(t, next);
        std::memcpy(out, t.cells[next].data(), kCells);
        ChangedInputs(t, changed);
    } else {
        std::memset(out, 0, kCells);
        changed.fill(~std::uint64_t{0});
    }
    // Locals, so that the byte stores below cannot make them reload.
    const RuleFn fn = rule_.fn;
    const std::int32_t x0Low = Low32(x0);
    // An empty block under a quiescent rule gives 0, which out holds already.
    const bool skipEmpty = rule_.traits.quiescent;
    const bool memo = !rule_.traits.readsPosition;
    const std::uint32_t memoGeneration = rule_.traits.readsGeneration ? static_cast<std::uint32_t>(generation) : 0u;
    if (memo) s.memo.Reserve(rule_.traits.readsGeneration ? CallMemo::kShortLivedBits : CallMemo::kLongLivedBits);
    // Per halo row, bit i set where cell i is not 0. A ragged torus edge
    // does not line up with the tiles' rows of bits: its bytes are read.
    std::array<std::uint64_t, P> occupied{};
    if (t.slowHalo) {
        GatherHalo(t, halo, 0, T + 1);
        for (int r = 0; r < std::min(rows + 2, P); ++r) occupied[static_cast<std::size_t>(r)] = OccupiedBits(&halo[r * P]);
    } else {
        OccupiedInputs(t, occupied);
    }
    // Per row, bit c where the block at column c is called for: it has a
    // cell that is not 0, and one that changed.
    const std::uint64_t allColumns = (std::uint64_t{1} << columns) - 1;
    std::array<std::uint64_t, T> todoRows{};
    int firstRow = rows, lastRow = -1;
    for (int r = 0; r < rows; ++r) {
        const auto ri = static_cast<std::size_t>(r);
        const std::uint64_t near = occupied[ri] | occupied[ri + 1] | occupied[ri + 2];
        const std::uint64_t moved = changed[ri] | changed[ri + 1] | changed[ri + 2];
        const std::uint64_t live = skipEmpty ? (near | near >> 1 | near >> 2) & allColumns : allColumns;
        const std::uint64_t fresh = (moved | moved >> 1 | moved >> 2) & allColumns;
        // A block that changed and is now empty gives 0.
        for (std::uint64_t gone = fresh & ~live; gone != 0; gone &= gone - 1) out[r * T + std::countr_zero(gone)] = 0;
        todoRows[ri] = live & fresh;
        if (todoRows[ri] != 0) {
            firstRow = std::min(firstRow, r);
            lastRow = r;
        }
    }
    // Only the halo rows those rows read.
    if (!t.slowHalo && firstRow <= lastRow) GatherHalo(t, halo, firstRow, lastRow + 2);
    auto callRows = [&](auto memoOn) {
        for (int r = firstRow; r <= lastRow; ++r) {
            const std::uint8_t* up = &halo[r * P];
            const std::uint8_t* mid = up + P;
            const std::uint8_t* down = mid + P;
            const std::int32_t row = Low32(y0 + r);
            for (std::uint64_t todo = todoRows[static_cast<std::size_t>(r)]; todo != 0; todo &= todo - 1) {
                const int c = std::countr_zero(todo);
                auto three = [c](const std::uint8_t* p) {
                    return p[c] | (std::uint32_t{p[c + 1]} << 8) | (std::uint32_t{p[c + 2]} << 16);
                };
                const std::uint32_t wd = three(down);
                const BlockKey key{three(up) | (std::uint64_t{three(mid)} << 24) | (std::uint64_t{wd & 0xffffu} << 48),
                                   wd >> 16};
                if constexpr (decltype(memoOn)::value) {
                    if (s.memo.Find(key, memoGeneration, out[r * T + c])) continue;
                }
                const std::int32_t v =
                    fn(generation, static_cast<std::int32_t>(static_cast<std::uint32_t>(x0Low) + static_cast<std::uint32_t>(c)),
                       row, up[c], up[c + 1], up[c + 2], mid[c], mid[c + 1], mid[c + 2], down[c], down[c + 1], down[c + 2]);
                if (static_cast<std::uint32_t>(v) >= limit) [[unlikely]] {
                    // Cells are visited in row-major order: this is the tile's first.
                    KeepFirst(s.error, RangeError{x0 + c, y0 + r, generation_, v, rule_.stateCount});
                    return false;
                }
                out[r * T + c] = static_cast<std::uint8_t>(v);
                if constexpr (decltype(memoOn)::value) s.memo.Keep(key, memoGeneration, static_cast<std::uint8_t>(v));
            }
        }
        return true;
    };
    if (!(memo ? callRows(std::true_type{}) : callRows(std::false_type{}))) return;
    if (!history) CatchUpBytes(t, next);
    CommitOut(t, out, s);
}

// The tile's next cells, computed in out, against those of two generations before.
void TileStepper::CommitOut(Tile& t, const std::uint8_t* out, Scratch& s) {
    const auto next = static_cast<std::size_t>(phase_ ^ 1);
    Rows nonZero, differs;
    const std::uint8_t* old = t.cells[next].data();
    std::uint32_t high = 0;
    for (int r = 0; r < T; ++r) {
        const auto ri = static_cast<std::size_t>(r);
        Compare(&out[r * T], &old[r * T], nonZero[ri], differs[ri], high);
    }
    const bool binary = high == 0;
    std::memcpy(t.cells[next].data(), out, kCells);
    Commit(t, nonZero, differs, binary, s);
}

// Stores the summaries of a computed tile in its next phase. The totals in s are changes against
// that phase's former values, so each difference is taken before its field is overwritten: a
// population going from 12 to 15 adds 3.
void TileStepper::Commit(Tile& t, const Rows& nonZero, const Rows& differs, bool binary, Scratch& s) {
    const auto next = static_cast<std::size_t>(phase_ ^ 1);
    std::int32_t population = 0;
    for (const auto r : nonZero) population += std::popcount(r);
    // These bits mean non-zero, not state 1: a cell in state 3 sets its bit as well, so they give
    // the cells exactly only while binary holds.
    t.bits[next] = nonZero;
    // Adds 1 when the phase gains its first state above 1, takes 1 away when it loses the last,
    // and adds 0 otherwise.
    s.nonBinaryChange += static_cast<int>(!binary) - static_cast<int>(!t.binary[next]);
    t.binary[next] = binary;
    s.populationChange += population - t.population[next];
    t.population[next] = population;
    t.nonZero[next] = Regions(nonZero);
    std::uint16_t diff = Regions(differs);
    // A ragged torus edge does not line up with the regions: any change counts everywhere.
    const bool everywhere = t.forceDiff || ((t.slowHalo || t.partial) && diff != 0);
    if (everywhere) diff = kEverywhere;
    if (KeepsDiffRows()) {
        Rows& rows = DiffRows(t, next);
        rows = differs;
        // The rows have to agree with the widened regions, so each column is marked too.
        if (everywhere) rows.fill(~0u);
    }
    t.diffLo[next] = 0;
    t.diffHi[next] = T - 1;
    t.diffStep[next] = steps_ + 1;
    t.diff = diff;
    // Cleared once used, so the forced change is reported for this commit alone.
    t.forceDiff = false;
}

}  // namespace grove

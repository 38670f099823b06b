// Tiles of states 0 and 1 under a two-state rule that is not totalistic
// (isotropic rules in letters, and any other): eight rows at once as bits
// (LetteredRule::Next). One body for both widths; the compiler lowers the
// vectors to what the target has.
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/tile/bit_rows.h"
#include "engine/tile_stepper.h"

namespace grove {

using namespace tile;

namespace {

// Eight rows of 32 cells.
typedef std::uint32_t Rows8 __attribute__((vector_size(32)));

// A tile's rows and its west and east neighbours' beside them, with the
// rows above and below: index i is row i-1.
struct PaddedRows {
    std::array<std::uint32_t, T + 2> centre, west, east;
};

// Output rows r..r+7 into result.
[[gnu::always_inline]] inline void LetteredGroup(const LetteredRule& rule, const PaddedRows& in, int r,
                                                 Rows8& result) {
    // l: the cell to the west, m: the cell, h: the cell to the east.
    auto cells = [&](int i, Rows8& l, Rows8& m, Rows8& h) {
        Rows8 w, e;
        std::memcpy(&m, in.centre.data() + i, sizeof m);
        std::memcpy(&w, in.west.data() + i, sizeof w);
        std::memcpy(&e, in.east.data() + i, sizeof e);
        l = (m << 1) | (w >> (T - 1));
        h = (m >> 1) | (e << (T - 1));
    };
    Rows8 nw, n, ne, w, c, e, sw, s, se;
    cells(r, nw, n, ne);
    cells(r + 1, w, c, e);
    cells(r + 2, sw, s, se);
    rule.Next(nw, n, ne, w, c, e, sw, s, se, result);
}

// The output rows set in needed (bit r: row r), in groups of eight,
// straight into before, the result of two generations before; what changed
// into change. A row computed twice where groups overlap comes out the same.
[[gnu::always_inline]] inline void LetteredRowsOf(const LetteredRule& rule, const PaddedRows& in,
                                                  std::uint32_t needed, std::uint32_t* before, SliceChange& change) {
    while (needed != 0) {
        const int r = std::min(std::countr_zero(needed), T - 8);
        needed &= ~(0xffu << r);
        Rows8 o, b;
        LetteredGroup(rule, in, r, o);
        std::memcpy(&b, before + r, sizeof b);
        std::memcpy(before + r, &o, sizeof o);
        const Rows8 d = o ^ b;
        for (int i = 0; i < 8; ++i) {
            change.columns |= d[i];
            change.rows |= static_cast<std::uint32_t>(d[i] != 0) << (r + i);
            change.population += std::popcount(o[i]) - std::popcount(b[i]);
        }
        if (r == 0) change.top = d[0];
        if (r == T - 8) change.bottom = d[7];
    }
}

void LetteredRowsNarrow(const LetteredRule& rule, const PaddedRows& in, std::uint32_t needed, std::uint32_t* before,
                        SliceChange& change) {
    LetteredRowsOf(rule, in, needed, before, change);
}

#if defined(__x86_64__)
[[gnu::target("avx2,popcnt")]] void LetteredRowsWide(const LetteredRule& rule, const PaddedRows& in,
                                                     std::uint32_t needed, std::uint32_t* before,
                                                     SliceChange& change) {
    LetteredRowsOf(rule, in, needed, before, change);
}
#endif

void LetteredRows(const LetteredRule& rule, bool wide, const PaddedRows& in, std::uint32_t needed,
                  std::uint32_t* before, SliceChange& change) {
#if defined(__x86_64__)
    if (wide) return LetteredRowsWide(rule, in, needed, before, change);
#endif
    (void)wide;
    LetteredRowsNarrow(rule, in, needed, before, change);
}

}  // namespace

bool TileStepper::ComputeByLettered(Tile& t, Scratch& s) {
    const auto cur = static_cast<std::size_t>(phase_);
    const auto next = cur ^ 1;
    bool history = false;
    std::uint32_t needed = 0;
    if (!BinaryRowsToCompute(t, history, needed)) return false;
    if (needed == 0) return true;
    auto rowsOf = [&](std::size_t d) {
        const Tile* n = t.near[d];
        return n != nullptr ? n->bits[cur].data() : kNoRows.data();
    };
    PaddedRows in;
    const std::uint32_t* sides[3] = {t.bits[cur].data(), rowsOf(2), rowsOf(3)};
    std::array<std::uint32_t, T + 2>* padded[3] = {&in.centre, &in.west, &in.east};
    // Above and below: centre, west, east.
    const std::size_t aboveOf[3] = {0, 4, 5}, belowOf[3] = {1, 6, 7};
    for (std::size_t k = 0; k < 3; ++k) {
        std::array<std::uint32_t, T + 2>& rows = *padded[k];
        std::memcpy(rows.data() + 1, sides[k], T * sizeof(std::uint32_t));
        // Each is a cache line of another tile: read only where a group of
        // rows reaches it (the first starts at row 0, the last ends at T-1).
        rows[0] = (needed & 1u) != 0 ? rowsOf(aboveOf[k])[T - 1] : 0u;
        rows[T + 1] = (needed >> (T - 8)) != 0 ? rowsOf(belowOf[k])[0] : 0u;
    }
    if (!history) {
        // The buffer may hold bytes: committed as a whole.
        Rows out{};
        SliceChange ignored;
        LetteredRows(*lettered_, wide_, in, needed, out.data(), ignored);
        CommitWhole(t, out, s);
        return true;
    }
    SliceChange change;
    LetteredRows(*lettered_, wide_, in, needed, t.bits[next].data(), change);
    Committed(t, change, s);
    return true;
}

// A tile at a bounded grid's edge: its whole input gathered as bits, every
// row computed, the cells past the grid's edge kept zero.
bool TileStepper::ComputeEdgeByLettered(Tile& t, Scratch& s) {
    const auto cur = static_cast<std::size_t>(phase_);
    // A wrapped halo may read tiles that are not its neighbours.
    if (t.slowHalo ? nonBinary_[cur] != 0 : !NeighbourhoodBinary(t)) return false;
    std::array<std::uint64_t, T + 2> bits;
    EdgeInputRows(t, bits);
    // Bit j of an input row is column j-1.
    PaddedRows in;
    for (std::size_t i = 0; i < T + 2; ++i) {
        in.centre[i] = static_cast<std::uint32_t>(bits[i] >> 1);
        in.west[i] = static_cast<std::uint32_t>(bits[i] & 1u) << (T - 1);
        in.east[i] = static_cast<std::uint32_t>(bits[i] >> (T + 1)) & 1u;
    }
    Rows out{};
    SliceChange ignored;
    LetteredRows(*lettered_, wide_, in, ~0u, out.data(), ignored);
    KeepInGrid(t, out);
    CommitWhole(t, out, s);
    return true;
}

}  // namespace grove

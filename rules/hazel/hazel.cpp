// Each state packs two layers of 2x2 sub-cells (bits 0-3 and 4-7: top-left,
// top-right, bottom-left, bottom-right), so every layer is a grid of twice
// the host's resolution. A sub-cell lives or dies by its near count (the
// eight adjacent sub-cells) and its ring count (the sixteen at distance two)
// in its own layer.
#include <array>
#include <initializer_list>
#include <cstdint>

#include "grove/rule.h"

namespace grove {
namespace {

// Rows 0..5 of the fine grid hold fine rows -2..3; a row word has the six
// sub-cells of one layer, bit x for fine column x - 2.
constexpr std::uint32_t kPairMask = 0b11;

// The layer's two sub-cells in the top (half 0) or bottom (half 1) row.
constexpr std::uint32_t RowPair(std::uint32_t state, int layer, int half) noexcept {
    return (state >> (4 * layer + 2 * half)) & kPairMask;
}

constexpr std::uint32_t FineRow(std::uint32_t w, std::uint32_t c, std::uint32_t e, int layer, int half) noexcept {
    return RowPair(w, layer, half) | (RowPair(c, layer, half) << 2) | (RowPair(e, layer, half) << 4);
}

// Per six-sub-cell row, four counts in four bytes: the 3-wide window over
// the centre's left column (fine columns -1..1), the one over its right
// column (0..2), and the 5-wide windows around them (-2..2 and -1..3).
constexpr std::uint32_t CountBits(std::uint32_t row, int from, int to) noexcept {
    std::uint32_t count = 0;
    for (int x = from; x <= to; ++x) count += (row >> x) & 1u;
    return count;
}

constexpr auto kRowWindows = [] {
    std::array<std::uint32_t, 64> table{};
    for (std::uint32_t row = 0; row < table.size(); ++row) {
        table[row] = CountBits(row, 1, 3) | (CountBits(row, 2, 4) << 8) | (CountBits(row, 0, 4) << 16) |
                     (CountBits(row, 1, 5) << 24);
    }
    return table;
}();

// The window counts of one fine row in both layers: bytes 0-3 layer 0,
// bytes 4-7 layer 1. No byte of a sum of up to five rows passes 25.
constexpr std::uint64_t RowWindows(std::uint32_t w, std::uint32_t c, std::uint32_t e, int half) noexcept {
    constexpr std::uint32_t kRowMask = 63;
    return kRowWindows[FineRow(w, c, e, 0, half) & kRowMask] |
           (std::uint64_t{kRowWindows[FineRow(w, c, e, 1, half) & kRowMask]} << 32);
}

constexpr std::uint32_t ByteOf(std::uint64_t word, int index) noexcept {
    return static_cast<std::uint32_t>(word >> (8 * index)) & 0xFFu;
}

// Birth and survival sets, one row per near count, the ring counts that
// make the sub-cell live as a bit mask; a near count in the set lives for
// any ring count.
constexpr std::uint32_t kAnyRing = 0x1FFFF;
constexpr std::uint32_t Rings(std::initializer_list<int> counts) {
    std::uint32_t mask = 0;
    for (const int count : counts) mask |= 1u << count;
    return mask;
}
constexpr std::uint32_t kSurvivalRings = Rings({4, 5});
constexpr std::uint32_t kBirthRings = Rings({5, 7});
constexpr std::uint32_t kLivesByNear[2][9] = {
    // dead now: born on near 7 or ring 5 or 7
    {kBirthRings, kBirthRings, kBirthRings, kBirthRings, kBirthRings, kBirthRings, kBirthRings, kAnyRing,
     kBirthRings},
    // live now: survives on near 5..8 or ring 4 or 5
    {kSurvivalRings, kSurvivalRings, kSurvivalRings, kSurvivalRings, kSurvivalRings, kAnyRing, kAnyRing,
     kAnyRing, kAnyRing},
};

// window3 includes the sub-cell itself and window5 includes window3.
constexpr bool SubcellLives(std::uint32_t live, std::uint32_t window3, std::uint32_t window5) noexcept {
    const std::uint32_t near = window3 - live;
    const std::uint32_t ring = window5 - window3;
    if (live > 1 || near > 8 || ring > 16) return false;  // never: the windows are nine and 25 cells
    return (kLivesByNear[live][near] >> ring) & 1u;
}

}  // namespace

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    const auto bits = [](CellState v) { return static_cast<std::uint32_t>(v) & 0xFFu; };
    const std::uint32_t nw = bits(b.nw), n = bits(b.n), ne = bits(b.ne);
    const std::uint32_t w = bits(b.w), c = bits(b.c), e = bits(b.e);
    const std::uint32_t sw = bits(b.sw), s = bits(b.s), se = bits(b.se);

    const std::uint64_t row0 = RowWindows(nw, n, ne, 0);
    const std::uint64_t row1 = RowWindows(nw, n, ne, 1);
    const std::uint64_t row2 = RowWindows(w, c, e, 0);
    const std::uint64_t row3 = RowWindows(w, c, e, 1);
    const std::uint64_t row4 = RowWindows(sw, s, se, 0);
    const std::uint64_t row5 = RowWindows(sw, s, se, 1);

    // Top sub-cells of the centre sit on row 2, bottom ones on row 3.
    const std::uint64_t top3 = row1 + row2 + row3;
    const std::uint64_t bottom3 = row2 + row3 + row4;
    const std::array<std::uint64_t, 2> windows3 = {top3, bottom3};
    const std::array<std::uint64_t, 2> windows5 = {top3 + row0 + row4, bottom3 + row1 + row5};

    CellState next = 0;
    for (int i = 0; i < 8; ++i) {
        const int layer = i / 4, half = (i % 4) / 2, column = i % 2;
        const auto h = static_cast<unsigned>(half);
        const std::uint32_t window3 = ByteOf(windows3[h], 4 * layer + column);
        const std::uint32_t window5 = ByteOf(windows5[h], 4 * layer + 2 + column);
        if (SubcellLives((c >> i) & 1u, window3, window5)) next |= CellState{1} << i;
    }
    return next;
}

}  // namespace grove

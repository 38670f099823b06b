// Each state packs two layers of 2x2 sub-cells (bits 0-3 and 4-7: top-left,
// top-right, bottom-left, bottom-right), so every layer is a grid of twice
// the host's resolution. A sub-cell lives or dies by its near count (the
// eight adjacent sub-cells) and its ring count (the sixteen at distance two)
// in its own layer.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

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

// Byte i holds bit i of the state: one byte per sub-cell of the centre.
constexpr auto kSubcellBytes = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::uint32_t state = 0; state < table.size(); ++state) {
        for (int i = 0; i < 8; ++i) table[state] |= std::uint64_t{(state >> i) & 1u} << (8 * i);
    }
    return table;
}();

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kLowSeven = 0x7F * kEveryByte;
constexpr std::uint64_t kHighBits = 0x80 * kEveryByte;

// 0x80 in every byte of x that equals count, 0 in the others; exact for
// every byte value, as no carry leaves a byte.
constexpr std::uint64_t BytesEqual(std::uint64_t x, std::uint32_t count) noexcept {
    const std::uint64_t diff = x ^ (count * kEveryByte);
    return ~(((diff & kLowSeven) + kLowSeven) | diff) & kHighBits;
}

// Birth and survival sets as masks of counts: a sub-cell lives when either
// its near count or its ring count is in the set for its present state.
constexpr std::uint32_t Counts(std::initializer_list<int> counts) {
    std::uint32_t mask = 0;
    for (const int count : counts) mask |= 1u << count;
    return mask;
}

struct LifeSets {
    std::uint32_t near, ring;
};
constexpr LifeSets kSurvival = {Counts({5, 6, 7, 8}), Counts({4, 5})};
constexpr LifeSets kBirth = {Counts({7}), Counts({5, 7})};

// 0x80 in every byte of x whose value is in the set of counts, unrolled by
// the compiler over the counts 0..16 that can occur.
template <std::uint32_t kCounts, std::uint32_t... kCount>
constexpr std::uint64_t BytesIn(std::uint64_t x, std::integer_sequence<std::uint32_t, kCount...>) noexcept {
    return (((kCounts >> kCount) & 1u ? BytesEqual(x, kCount) : 0) | ...);
}

template <std::uint32_t kCounts>
constexpr std::uint64_t BytesIn(std::uint64_t x) noexcept {
    return BytesIn<kCounts>(x, std::make_integer_sequence<std::uint32_t, 17>{});
}

template <const LifeSets& kSets>
constexpr std::uint64_t BytesLiving(std::uint64_t near, std::uint64_t ring) noexcept {
    return BytesIn<kSets.near>(near) | BytesIn<kSets.ring>(ring);
}

// The top bit of byte i becomes bit i.
constexpr std::uint32_t GatherHighBits(std::uint64_t x) noexcept {
    return static_cast<std::uint32_t>((((x >> 7) & kEveryByte) * 0x0102040810204080) >> 56);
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
    const std::uint64_t top5 = top3 + row0 + row4;
    const std::uint64_t bottom5 = bottom3 + row1 + row5;

    // Byte i of each word for sub-cell i: the top row's bytes 0, 1, 4, 5
    // and the bottom row's 2, 3, 6, 7.
    constexpr std::uint64_t kWindow3Bytes = 0x0000FFFF0000FFFF;
    constexpr std::uint64_t kWindow5Bytes = kWindow3Bytes << 16;
    const std::uint64_t window3 = (top3 & kWindow3Bytes) | ((bottom3 & kWindow3Bytes) << 16);
    const std::uint64_t window5 = ((top5 & kWindow5Bytes) >> 16) | (bottom5 & kWindow5Bytes);

    // No byte borrows: a window holds the sub-cell itself, the larger window
    // the smaller one; near counts stay within 0..8 and ring counts 0..16.
    const std::uint64_t live = kSubcellBytes[c];
    const std::uint64_t near = window3 - live;
    const std::uint64_t ring = window5 - window3;
    const std::uint64_t liveHigh = live << 7;
    const std::uint64_t next = (liveHigh & BytesLiving<kSurvival>(near, ring)) |
                               (~liveHigh & BytesLiving<kBirth>(near, ring));
    return static_cast<CellState>(GatherHighBits(next));
}

}  // namespace grove

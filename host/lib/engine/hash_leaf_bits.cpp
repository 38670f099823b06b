#include "engine/hash_leaf_bits.h"

namespace grove::hash {

namespace {

// A square of Side rows of Side cells, 64/Side rows to a word.
template <std::size_t Side>
using Rows = std::array<std::uint64_t, Side * Side / 64>;

template <std::size_t Side>
constexpr std::size_t kPerWord = 64 / Side;

// Row r's bits.
template <std::size_t Side>
std::uint64_t Row(const Rows<Side>& rows, std::size_t r) {
    constexpr std::uint64_t kMask = (std::uint64_t{1} << Side) - 1;
    return (rows[r / kPerWord<Side>] >> (Side * (r % kPerWord<Side>))) & kMask;
}

// Leaves (Side/4 by Side/4, row-major) as rows.
template <std::size_t Side, std::size_t N>
Rows<Side> Gather(const std::array<NodeId, N>& leaves) {
    constexpr std::size_t kAcross = Side / 4;
    Rows<Side> rows{};
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint64_t bits = leaves[i];
        for (std::size_t ry = 0; ry < 4; ++ry) {
            const std::size_t r = (i / kAcross) * 4 + ry;
            rows[r / kPerWord<Side>] |= ((bits >> (4 * ry)) & 0xF) << (Side * (r % kPerWord<Side>) + 4 * (i % kAcross));
        }
    }
    return rows;
}

template <std::size_t Side>
Rows<Side> Generation(const SliceRule& rule, const Rows<Side>& rows) {
    constexpr std::size_t kWords = Side * Side / 64;
    // Shifting a whole word moves each row's cells one column; these masks
    // drop what would cross into the next row's lane.
    constexpr std::uint64_t kFirst = [] {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < kPerWord<Side>; ++i) m |= std::uint64_t{1} << (Side * i);
        return m;
    }();
    constexpr std::uint64_t kNotFirst = ~kFirst, kNotLast = ~(kFirst << (Side - 1));
    constexpr unsigned kLane = Side % 64, kBack = 64 - kLane;
    // Per row, how many of each cell and its two horizontal neighbours are 1.
    std::array<std::uint64_t, kWords> ones{}, twos{};
    for (std::size_t w = 0; w < kWords; ++w) {
        const std::uint64_t c = rows[w], l = (c << 1) & kNotFirst, r = (c >> 1) & kNotLast, lc = l ^ c;
        ones[w] = lc ^ r;
        twos[w] = (l & c) | (lc & r);
    }
    Rows<Side> next{};
    for (std::size_t w = 0; w < kWords; ++w) {
        // The rows above and below, moved into this row's lane.
        const std::uint64_t up0 = (ones[w] << kLane) | (w > 0 ? ones[w - 1] >> kBack : 0);
        const std::uint64_t up1 = (twos[w] << kLane) | (w > 0 ? twos[w - 1] >> kBack : 0);
        const std::uint64_t down0 = (ones[w] >> kLane) | (w + 1 < kWords ? ones[w + 1] << kBack : 0);
        const std::uint64_t down1 = (twos[w] >> kLane) | (w + 1 < kWords ? twos[w + 1] << kBack : 0);
        std::array<std::uint64_t, 4> n{};
        AddRowCounts(up0, up1, ones[w], twos[w], down0, down1, n);
        next[w] = rule.Next(n[0], n[1], n[2], n[3], rows[w]);
    }
    return next;
}

// The 4x4 leaf whose top-left cell is at (x, y).
template <std::size_t Side>
NodeId LeafAt(const Rows<Side>& rows, std::size_t x, std::size_t y) {
    std::uint64_t bits = 0;
    for (std::size_t ry = 0; ry < 4; ++ry) bits |= ((Row<Side>(rows, y + ry) >> x) & 0xF) << (4 * ry);
    return static_cast<NodeId>(bits);
}

}  // namespace

Rows16 GatherLeaves(const std::array<NodeId, 16>& leaves) { return Gather<16>(leaves); }
Rows32 GatherLeaves(const std::array<NodeId, 64>& leaves) { return Gather<32>(leaves); }

Rows16 SliceGeneration(const SliceRule& rule, const Rows16& rows) { return Generation<16>(rule, rows); }
Rows32 SliceGeneration(const SliceRule& rule, const Rows32& rows) { return Generation<32>(rule, rows); }

std::array<NodeId, 4> CentreLeaves(const Rows16& rows) {
    std::array<NodeId, 4> leaves{};
    for (std::size_t q = 0; q < 4; ++q) leaves[q] = LeafAt<16>(rows, 4 + (q & 1) * 4, 4 + (q >> 1) * 4);
    return leaves;
}

std::array<std::array<NodeId, 4>, 4> CentreLeaves(const Rows32& rows) {
    std::array<std::array<NodeId, 4>, 4> quarters{};
    for (std::size_t q = 0; q < 4; ++q) {
        for (std::size_t p = 0; p < 4; ++p) {
            quarters[q][p] = LeafAt<32>(rows, 8 + (q & 1) * 8 + (p & 1) * 4, 8 + (q >> 1) * 8 + (p >> 1) * 4);
        }
    }
    return quarters;
}

}  // namespace grove::hash

#include "engine/hash_leaf_bits.h"

namespace grove::hash {

namespace {

// A row's 16 bits of row r.
std::uint64_t Row(const Rows16& rows, std::size_t r) { return (rows[r / 4] >> (16 * (r % 4))) & 0xFFFF; }

}  // namespace

Rows16 GatherLeaves(const std::array<NodeId, 16>& leaves) {
    Rows16 rows{};
    for (std::size_t i = 0; i < 16; ++i) {
        const std::uint64_t bits = leaves[i];
        for (std::size_t ry = 0; ry < 4; ++ry) {
            const std::size_t r = (i / 4) * 4 + ry;
            rows[r / 4] |= ((bits >> (4 * ry)) & 0xF) << (16 * (r % 4) + 4 * (i % 4));
        }
    }
    return rows;
}

Rows16 SliceGeneration(const SliceRule& rule, const Rows16& rows) {
    // Shifting a whole word moves each row's cells one column; these masks
    // drop what would cross into the next row's lane.
    constexpr std::uint64_t kNotFirst = 0xFFFEFFFEFFFEFFFEULL, kNotLast = 0x7FFF7FFF7FFF7FFFULL;
    // Per row, how many of each cell and its two horizontal neighbours are 1.
    std::array<std::uint64_t, 4> ones{}, twos{};
    for (std::size_t w = 0; w < 4; ++w) {
        const std::uint64_t c = rows[w], l = (c << 1) & kNotFirst, r = (c >> 1) & kNotLast, lc = l ^ c;
        ones[w] = lc ^ r;
        twos[w] = (l & c) | (lc & r);
    }
    Rows16 next{};
    for (std::size_t w = 0; w < 4; ++w) {
        // The rows above and below, moved into this row's lane.
        const std::uint64_t up0 = (ones[w] << 16) | (w > 0 ? ones[w - 1] >> 48 : 0);
        const std::uint64_t up1 = (twos[w] << 16) | (w > 0 ? twos[w - 1] >> 48 : 0);
        const std::uint64_t down0 = (ones[w] >> 16) | (w < 3 ? ones[w + 1] << 48 : 0);
        const std::uint64_t down1 = (twos[w] >> 16) | (w < 3 ? twos[w + 1] << 48 : 0);
        std::array<std::uint64_t, 4> n{};
        AddRowCounts(up0, up1, ones[w], twos[w], down0, down1, n);
        next[w] = rule.Next(n[0], n[1], n[2], n[3], rows[w]);
    }
    return next;
}

std::array<NodeId, 4> CentreLeaves(const Rows16& rows) {
    std::array<NodeId, 4> leaves{};
    for (std::size_t q = 0; q < 4; ++q) {
        std::uint64_t bits = 0;
        for (std::size_t ry = 0; ry < 4; ++ry) {
            bits |= ((Row(rows, 4 + (q >> 1) * 4 + ry) >> (4 + (q & 1) * 4)) & 0xF) << (4 * ry);
        }
        leaves[q] = static_cast<NodeId>(bits);
    }
    return leaves;
}

}  // namespace grove::hash

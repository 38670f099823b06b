// Rows of a 32-cell tile as bits: the border regions they touch, their
// bytes, and the input rows a step reads (a row with its neighbours' edge
// cells). Shared by the tile engine's files.
#pragma once

#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cstring>

namespace grove::tile {

// Cells a side; a row is one 32-bit word.
inline constexpr int T = 32;

// Border regions of a tile; a row or column includes its corners.
enum : std::uint16_t {
    kNorth = 1,
    kSouth = 2,
    kWest = 4,
    kEast = 8,
    kNorthWest = 16,
    kNorthEast = 32,
    kSouthWest = 64,
    kSouthEast = 128,
    kAnywhere = 256,
    kEverywhere = 511,
};

// Neighbour directions: N, S, W, E, NW, NE, SW, SE.
inline constexpr std::array<int, 8> kDx{0, 0, -1, 1, -1, 1, -1, 1};
inline constexpr std::array<int, 8> kDy{-1, 1, 0, 0, -1, -1, 1, 1};
// The region of a tile that its neighbour in that direction reads.
inline constexpr std::array<std::uint16_t, 8> kToward{kNorth, kSouth, kWest, kEast, kNorthWest, kNorthEast, kSouthWest,
                                                      kSouthEast};
// The region of the neighbour in that direction that this tile reads.
inline constexpr std::array<std::uint16_t, 8> kFacing{kSouth, kNorth, kEast, kWest, kSouthEast, kSouthWest, kNorthEast,
                                                      kNorthWest};
inline constexpr std::array<int, 8> kOpposite{1, 0, 3, 2, 7, 6, 5, 4};

// Which border regions hold set bits, given the top and bottom rows and
// all rows ORed together.
inline std::uint16_t RegionsOf(std::uint32_t top, std::uint32_t bottom, std::uint32_t any) {
    if (any == 0) return 0;
    constexpr std::uint32_t kLast = 1u << (T - 1);
    std::uint16_t m = kAnywhere;
    if (top != 0) m |= kNorth;
    if (bottom != 0) m |= kSouth;
    if (any & 1u) m |= kWest;
    if (any & kLast) m |= kEast;
    if (top & 1u) m |= kNorthWest;
    if (top & kLast) m |= kNorthEast;
    if (bottom & 1u) m |= kSouthWest;
    if (bottom & kLast) m |= kSouthEast;
    return m;
}

// Which border regions of rows hold set bits.
inline std::uint16_t Regions(const std::array<std::uint32_t, T>& rows) {
    std::uint32_t any = 0;
    for (const auto r : rows) any |= r;
    return RegionsOf(rows[0], rows[T - 1], any);
}

// 8 bits -> 8 bytes of 0/1, little-endian.
inline constexpr std::array<std::uint64_t, 256> MakeSpread() {
    std::array<std::uint64_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        std::uint64_t w = 0;
        for (unsigned b = 0; b < 8; ++b) w |= static_cast<std::uint64_t>((v >> b) & 1u) << (8 * b);
        t[v] = w;
    }
    return t;
}
inline constexpr std::array<std::uint64_t, 256> kSpread = MakeSpread();

inline void UnpackRow(std::uint32_t bits, std::uint8_t* out) {
    for (int k = 0; k < T / 8; ++k) {
        const std::uint64_t w = kSpread[(bits >> (8 * k)) & 0xffu];
        std::memcpy(out + 8 * k, &w, 8);
    }
}

// Row of 0/1 bytes -> bits; false when a byte is above 1.
inline bool PackRow(const std::uint8_t* in, std::uint32_t& bits) {
    std::uint32_t r = 0;
    std::uint64_t high = 0;
    for (int k = 0; k < T / 8; ++k) {
        std::uint64_t w;
        std::memcpy(&w, in + 8 * k, 8);
        high |= w & 0xfefefefefefefefeULL;
        // Gathers the low bit of each byte into the top byte, byte 0 lowest.
        r |= static_cast<std::uint32_t>(((w & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56) << (8 * k);
    }
    bits = r;
    return high == 0;
}

// One row of 32 cells against the same row before: which are non-zero,
// which differ, and (ORed into high) whether any is above 1.
inline void Compare(const std::uint8_t* row, const std::uint8_t* before, std::uint32_t& nonZero, std::uint32_t& differs,
             std::uint32_t& high) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    std::uint32_t nz = 0, df = 0;
    for (int half = 0; half < 2; ++half) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * half));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + 16 * half));
        const auto shift = static_cast<unsigned>(16 * half);
        nz |= (~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffffu) << shift;
        df |= (~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, b))) & 0xffffu) << shift;
        // Bytes above 1 are the ones that unsigned min(v, 1) changes.
        high |= ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, one), v))) & 0xffffu;
    }
    nonZero = nz;
    differs = df;
#else
    std::uint32_t nz = 0, df = 0;
    for (int c = 0; c < T; ++c) {
        nz |= static_cast<std::uint32_t>(row[c] != 0) << c;
        df |= static_cast<std::uint32_t>(row[c] != before[c]) << c;
        high |= row[c] > 1 ? 1u : 0u;
    }
    nonZero = nz;
    differs = df;
#endif
}

inline std::int64_t FloorDiv(std::int64_t v) { return v >> 5; }  // T == 32

inline std::int64_t Wrap(std::int64_t v, std::int64_t n) {
    const std::int64_t r = v % n;
    return r < 0 ? r + n : r;
}

inline std::int32_t Low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// What a missing neighbour reads as.
inline constexpr std::array<std::uint32_t, T> kNoRows{};

// Input row of a tile: bit j is column j-1, its neighbours' edge cells at
// bits 0 and T+1.
inline std::uint64_t HaloRow(std::uint32_t centre, std::uint32_t west, std::uint32_t east) {
    return (static_cast<std::uint64_t>(centre) << 1) | static_cast<std::uint64_t>(west >> (T - 1)) |
           (static_cast<std::uint64_t>(east & 1u) << (T + 1));
}

// Rows i and i+1 side by side: row i in the low half.
inline std::uint64_t RowPair(const std::uint32_t* row) {
    static_assert(std::endian::native == std::endian::little, "RowPair reads two rows as one little-endian word");
    std::uint64_t both;
    std::memcpy(&both, row, sizeof both);
    return both;
}

// Columns from..to-1 of a row (0 <= from < to <= T).
inline std::uint32_t ColumnRange(int from, int to) {
    const std::uint32_t below = to >= T ? ~0u : (1u << to) - 1u;
    return below & ~((1u << from) - 1u);
}

// Output columns from..to+1 of a row (from, to even, to <= T-2).
inline std::uint32_t ColumnSpan(int from, int to) {
    const std::uint32_t upTo = to + 2 >= T ? ~0u : (1u << (to + 2)) - 1u;
    return upTo & ~((1u << from) - 1u);
}

// Per row, how many of each three neighbouring cells are 1, in two bit
// planes (bit c: columns c-1..c+1), for n rows of a tile beside the rows
// of its west and east neighbours.
inline void HorizontalCounts(const std::uint32_t* centre, const std::uint32_t* west, const std::uint32_t* east, int n,
                             std::uint32_t* ones, std::uint32_t* twos) {
    int i = 0;
#if defined(__SSE2__)
    auto load = [](const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; i + 4 <= n; i += 4) {
        const __m128i c = load(centre + i);
        const __m128i l = _mm_or_si128(_mm_slli_epi32(c, 1), _mm_srli_epi32(load(west + i), T - 1));
        const __m128i r = _mm_or_si128(_mm_srli_epi32(c, 1), _mm_slli_epi32(load(east + i), T - 1));
        const __m128i lc = _mm_xor_si128(l, c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ones + i), _mm_xor_si128(lc, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(twos + i),
                         _mm_or_si128(_mm_and_si128(l, c), _mm_and_si128(lc, r)));
    }
#endif
    for (; i < n; ++i) {
        const std::uint32_t c = centre[i];
        const std::uint32_t l = (c << 1) | (west[i] >> (T - 1));
        const std::uint32_t r = (c >> 1) | (east[i] << (T - 1));
        ones[i] = l ^ c ^ r;
        twos[i] = (l & c) | ((l ^ c) & r);
    }
}

}  // namespace grove::tile

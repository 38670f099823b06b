// Tiles of states 0 and 1 a whole row at a time: the bit-sliced count for
// rules that read the centre and the count of 1s, the 4x4 block table for
// the other rules that ignore position and generation.
#include "engine/tile_stepper.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/tile/bit_rows.h"

namespace grove {

using namespace tile;

// The rows of a tile and its neighbours that one step of the sliced path reads.
struct SliceInput {
    const std::uint32_t* centre;
    const std::uint32_t* west;
    const std::uint32_t* east;
    // The rows just above and below the tile: centre, west, east.
    std::array<std::uint32_t, 3> above;
    std::array<std::uint32_t, 3> below;
};

namespace {

// A table entry whose block leaves states 0/1.
constexpr std::uint8_t kEscape = 0x10;

// Where the processor has 256-bit integer operations, the sliced path does
// eight rows per operation; chosen once, when the engine is made.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GROVE_TILE_WIDE 1

[[gnu::target("avx2")]] inline __m256i LoadWide(const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2")]] inline __m256i Everywhere(std::uint64_t v) {
    return _mm256_set1_epi64x(static_cast<long long>(v));
}

[[gnu::target("avx2")]] void HorizontalCountsWide(const std::uint32_t* centre, const std::uint32_t* west,
                                                  const std::uint32_t* east, int n, std::uint32_t* ones,
                                                  std::uint32_t* twos) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i c = LoadWide(centre + i);
        const __m256i l = _mm256_or_si256(_mm256_slli_epi32(c, 1), _mm256_srli_epi32(LoadWide(west + i), T - 1));
        const __m256i r = _mm256_or_si256(_mm256_srli_epi32(c, 1), _mm256_slli_epi32(LoadWide(east + i), T - 1));
        const __m256i lc = _mm256_xor_si256(l, c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ones + i), _mm256_xor_si256(lc, r));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(twos + i),
                            _mm256_or_si256(_mm256_and_si256(l, c), _mm256_and_si256(lc, r)));
    }
    HorizontalCounts(centre + i, west + i, east + i, n - i, ones + i, twos + i);
}

// The rule on eight rows: from the horizontal counts (two bit planes) of the
// rows above (a), at (b) and below (c), the 3x3 count 0..9 in four bit
// planes, matched against the rule's terms for each cell's centre.
// Under Life (kLife: born on 3, surviving on 2 or 3) the match is a few
// operations instead of a pass over the terms.
template <bool kLife>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i SlicedRule(__m256i a0, __m256i a1, __m256i b0, __m256i b1,
                                                                     __m256i c0, __m256i c1, __m256i centre,
                                                                     const SliceTerm* terms, int termCount) {
    const __m256i x0 = _mm256_xor_si256(a0, b0), n0 = _mm256_xor_si256(x0, c0);
    const __m256i carry = _mm256_or_si256(_mm256_and_si256(a0, b0), _mm256_and_si256(x0, c0));
    const __m256i x1 = _mm256_xor_si256(a1, b1), s1 = _mm256_xor_si256(x1, c1);
    const __m256i carry1 = _mm256_or_si256(_mm256_and_si256(a1, b1), _mm256_and_si256(x1, c1));
    const __m256i n1 = _mm256_xor_si256(s1, carry), k = _mm256_and_si256(s1, carry);
    const __m256i n2 = _mm256_xor_si256(carry1, k), n3 = _mm256_and_si256(carry1, k);
    if constexpr (kLife) {
        // A count of 3 (the centre counted), or of 4 with the centre set.
        const __m256i three = _mm256_andnot_si256(n2, _mm256_and_si256(n0, n1));
        const __m256i four = _mm256_andnot_si256(_mm256_or_si256(n0, n1), _mm256_and_si256(n2, centre));
        return _mm256_andnot_si256(n3, _mm256_or_si256(three, four));
    }
    __m256i result = _mm256_setzero_si256();
    for (int j = 0; j < termCount; ++j) {
        const SliceTerm& term = terms[j];
        const __m256i differ = _mm256_or_si256(
            _mm256_or_si256(_mm256_xor_si256(n0, Everywhere(term.bits[0])), _mm256_xor_si256(n1, Everywhere(term.bits[1]))),
            _mm256_or_si256(_mm256_xor_si256(n2, Everywhere(term.bits[2])), _mm256_xor_si256(n3, Everywhere(term.bits[3]))));
        const __m256i wanted =
            _mm256_or_si256(_mm256_and_si256(centre, Everywhere(term.live)), _mm256_andnot_si256(centre, Everywhere(term.dead)));
        result = _mm256_or_si256(result, _mm256_andnot_si256(differ, wanted));
    }
    return result;
}

// Output rows r0.. in groups of eight while they last within r1; returns
// the first row left.
[[gnu::target("avx2")]] int SliceRowsWide(const std::uint32_t* ones, const std::uint32_t* twos,
                                          const std::uint32_t* centres, int r0, int r1, std::uint32_t* out,
                                          const SliceTerm* terms, int termCount) {
    int r = r0;
    for (; r + 7 <= r1; r += 8) {
        const __m256i result =
            SlicedRule<false>(LoadWide(ones + r), LoadWide(twos + r), LoadWide(ones + r + 1), LoadWide(twos + r + 1),
                       LoadWide(ones + r + 2), LoadWide(twos + r + 2), LoadWide(centres + r), terms, termCount);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r), result);
    }
    return r;
}
// Cells set in each byte.
[[gnu::target("avx2")]] inline __m256i ByteCounts(__m256i v) {
    const __m256i nibbles = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1,
                                             2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0f);
    return _mm256_add_epi8(_mm256_shuffle_epi8(nibbles, _mm256_and_si256(v, low)),
                           _mm256_shuffle_epi8(nibbles, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
}

// Cells set in each 64-bit lane.
[[gnu::target("avx2")]] inline __m256i LaneCounts(__m256i v) {
    return _mm256_sad_epu8(ByteCounts(v), _mm256_setzero_si256());
}

// Cells set in a tile's rows: once per tile, not per group of rows.
[[gnu::target("avx2")]] inline std::int32_t PopulationWide(const std::uint32_t* rows) {
    static_assert(T == 32);
    __m256i bytes = ByteCounts(LoadWide(rows));
    // A byte counts at most 8 cells a group: 32 for the tile.
    for (int r = 8; r < T; r += 8) bytes = _mm256_add_epi8(bytes, ByteCounts(LoadWide(rows + r)));
    const __m256i lanes = _mm256_sad_epu8(bytes, _mm256_setzero_si256());
    const __m128i sum2 = _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    return static_cast<std::int32_t>(_mm_cvtsi128_si64(_mm_add_epi64(sum2, _mm_srli_si128(sum2, 8))));
}

// Commits rows r0.. of out into before in groups of eight while they last
// within r1: ORs the changed columns into columns, sets bit r of rows for a
// changed row r, adds the population change; returns the first row left.
[[gnu::target("avx2")]] int CommitRowsWide(const std::uint32_t* out, std::uint32_t* before, int r0, int r1,
                                           std::uint32_t& columns, std::uint32_t& rows,
                                           std::int32_t& populationChange) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i changed = zero, grown = zero;
    int r = r0;
    for (; r + 7 <= r1; r += 8) {
        const __m256i o = LoadWide(out + r), b = LoadWide(before + r);
        const __m256i d = _mm256_xor_si256(o, b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(before + r), o);
        changed = _mm256_or_si256(changed, d);
        const auto same =
            static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d, zero))));
        rows |= (~same & 0xffu) << r;
        grown = _mm256_add_epi64(grown, _mm256_sub_epi64(LaneCounts(o), LaneCounts(b)));
    }
    const __m128i half = _mm_or_si128(_mm256_castsi256_si128(changed), _mm256_extracti128_si256(changed, 1));
    const __m128i quarter = _mm_or_si128(half, _mm_srli_si128(half, 8));
    columns |= static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(quarter, _mm_srli_si128(quarter, 4))));
    const __m128i sum2 = _mm_add_epi64(_mm256_castsi256_si128(grown), _mm256_extracti128_si256(grown, 1));
    const __m128i sum = _mm_add_epi64(sum2, _mm_srli_si128(sum2, 8));
    populationChange += static_cast<std::int32_t>(_mm_cvtsi128_si64(sum));
    return r;
}

// Rows r-1..r+6 of a tile (r > 0), or above and rows 0..6.
[[gnu::target("avx2")]] inline __m256i RowsFromAbove(const std::uint32_t* rows, int r, std::uint32_t above) {
    if (r > 0) return LoadWide(rows + r - 1);
    const __m256i down = _mm256_permutevar8x32_epi32(LoadWide(rows), _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    return _mm256_blend_epi32(down, _mm256_set1_epi32(static_cast<int>(above)), 0x01);
}

// Rows r+1..r+8 of a tile (r < T-8), or rows 25..31 and below.
[[gnu::target("avx2")]] inline __m256i RowsFromBelow(const std::uint32_t* rows, int r, std::uint32_t below) {
    if (r + 8 < T) return LoadWide(rows + r + 1);
    const __m256i up = _mm256_permutevar8x32_epi32(LoadWide(rows + T - 8), _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 7));
    return _mm256_blend_epi32(up, _mm256_set1_epi32(static_cast<int>(below)), 0x80);
}

// How many of each three neighbouring cells of eight rows are 1, in two bit
// planes (bit c: columns c-1..c+1).
[[gnu::target("avx2")]] inline void Horizontal(__m256i c, __m256i west, __m256i east, __m256i& ones, __m256i& twos) {
    const __m256i l = _mm256_or_si256(_mm256_slli_epi32(c, 1), _mm256_srli_epi32(west, T - 1));
    const __m256i r = _mm256_or_si256(_mm256_srli_epi32(c, 1), _mm256_slli_epi32(east, T - 1));
    const __m256i lc = _mm256_xor_si256(l, c);
    ones = _mm256_xor_si256(lc, r);
    twos = _mm256_or_si256(_mm256_and_si256(l, c), _mm256_and_si256(lc, r));
}

// The output rows set in needed (bit r: row r), in groups of eight, of the
// sliced path straight into before, the result of two generations before:
// the counts, the rule and the comparison in registers. A row computed
// twice where groups overlap, or where nothing changed, comes out the same.
template <bool kLife>
[[gnu::target("avx2")]] void StepRowsWide(const SliceInput& in, std::uint32_t* before, std::int32_t populationBefore,
                                          std::uint32_t needed, const SliceTerm* terms, int termCount,
                                          SliceChange& change) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i changed = zero, grown = zero;
    // Every row: the new rows counted once. Some: the change of those only,
    // so that the rows not computed are not fetched.
    const bool whole = needed == ~0u;
    for (; needed != 0;) {
        const int r = std::min(std::countr_zero(needed), T - 8);
        needed &= ~(0xffu << r);
        __m256i a0, a1, b0, b1, c0, c1;
        const __m256i centre = LoadWide(in.centre + r);
        Horizontal(RowsFromAbove(in.centre, r, in.above[0]), RowsFromAbove(in.west, r, in.above[1]),
                   RowsFromAbove(in.east, r, in.above[2]), a0, a1);
        Horizontal(centre, LoadWide(in.west + r), LoadWide(in.east + r), b0, b1);
        Horizontal(RowsFromBelow(in.centre, r, in.below[0]), RowsFromBelow(in.west, r, in.below[1]),
                   RowsFromBelow(in.east, r, in.below[2]), c0, c1);
        const __m256i o = SlicedRule<kLife>(a0, a1, b0, b1, c0, c1, centre, terms, termCount);
        const __m256i b = LoadWide(before + r);
        const __m256i d = _mm256_xor_si256(o, b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(before + r), o);
        changed = _mm256_or_si256(changed, d);
        const auto same =
            static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d, zero))));
        change.rows |= (~same & 0xffu) << r;
        if (r == 0) change.top = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(d));
        if (r == T - 8) change.bottom = static_cast<std::uint32_t>(_mm256_extract_epi32(d, 7));
        if (!whole) grown = _mm256_add_epi64(grown, _mm256_sub_epi64(LaneCounts(o), LaneCounts(b)));
    }
    const __m128i half = _mm_or_si128(_mm256_castsi256_si128(changed), _mm256_extracti128_si256(changed, 1));
    const __m128i quarter = _mm_or_si128(half, _mm_srli_si128(half, 8));
    change.columns = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(quarter, _mm_srli_si128(quarter, 4))));
    if (whole) {
        change.population = PopulationWide(before) - populationBefore;
    } else {
        const __m128i sum2 = _mm_add_epi64(_mm256_castsi256_si128(grown), _mm256_extracti128_si256(grown, 1));
        const __m128i sum = _mm_add_epi64(sum2, _mm_srli_si128(sum2, 8));
        change.population = static_cast<std::int32_t>(_mm_cvtsi128_si64(sum));
    }
}
#endif

}  // namespace

void TileStepper::BuildTable() {
    table_.assign(1u << 16, 0);
    const auto limit = static_cast<std::uint32_t>(std::min(rule_.stateCount, 2));
    // The rule ignores the generation and the position: each of the four
    // centres is one of the 512 blocks, each called once.
    std::array<std::uint32_t, 512> blocks;
    for (std::uint32_t block = 0; block < 512; ++block) {
        blocks[block] = static_cast<std::uint32_t>(OnTwoStateBlock(rule_, block));
    }
    for (std::uint32_t index = 0; index < (1u << 16); ++index) {
        std::uint8_t entry = 0;
        for (int k = 0; k < 4; ++k) {
            // The 3x3 around row 1 + k / 2, column 1 + k % 2, row by row.
            const int at = k / 2 * 4 + k % 2;
            const std::uint32_t block =
                ((index >> at) & 7u) | ((index >> (at + 4)) & 7u) << 3 | ((index >> (at + 8)) & 7u) << 6;
            const std::uint32_t v = blocks[block];
            if (v >= limit) {
                entry = kEscape;
                break;
            }
            entry = static_cast<std::uint8_t>(entry | (v << k));
        }
        table_[index] = entry;
    }
}

// Looks for a rule that, on states 0/1, reads only the centre and how many
// neighbours are 1, and gives only states it holds.
void TileStepper::BuildSliceTerms() {
    const std::optional<SliceRule> sliced = SliceRule::Of(rule_);
    sliced_ = sliced.has_value();
    sliceTerms_ = sliced ? sliced->terms : std::array<SliceTerm, 10>{};
    sliceTermCount_ = sliced ? sliced->termCount : 0;
    if (sliced) sliceRule_ = *sliced;
    // Life's terms: a count of 3 whatever the centre, of 4 with it set.
    auto is = [&](const SliceTerm& term, int count, bool dead) {
        for (int b = 0; b < 4; ++b) {
            if (term.bits[static_cast<std::size_t>(b)] != (((count >> b) & 1) != 0 ? ~std::uint64_t{0} : 0)) return false;
        }
        return term.live == ~std::uint64_t{0} && term.dead == (dead ? ~std::uint64_t{0} : 0);
    };
    life_ = sliceTermCount_ == 2 && is(sliceTerms_[0], 3, true) && is(sliceTerms_[1], 4, false);
}

bool TileStepper::ComputeByTable(Tile& t, Scratch& s) {
    const auto cur = static_cast<std::size_t>(phase_);
    const auto next = cur ^ 1;
    if (!NeighbourhoodBinary(t)) return false;

    // Where the 4x4 input equals the one of two generations before, the 2x2
    // result is the one already in the other buffer: only blocks near a
    // change are looked up. Tiles without that history are looked up whole.
    const bool history = !t.forceDiff && t.binary[next];
    const Rows& before = t.bits[next];
    std::array<std::uint64_t, T + 2> changedIn{};
    int inLo = 0, inHi = T + 1;
    if (history) {
        // Rows a tile did not compute last generation did not change.
        std::array<const std::uint32_t*, 9> diffs;
        int lo = T, hi = -1;
        for (std::size_t d = 0; d < 9; ++d) {
            const Tile* n = d == 8 ? &t : t.near[d];
            const bool fresh = n != nullptr && n->diffStep[cur] == steps_;
            // Rows never written are zero.
            diffs[d] = fresh && n->diffRows ? (*n->diffRows)[cur].data() : kNoRows.data();
            if (fresh && (d == 2 || d == 3 || d == 8)) {
                lo = std::min<int>(lo, n->diffLo[cur]);
                hi = std::max<int>(hi, n->diffHi[cur]);
            }
        }
        changedIn[0] = HaloRow(diffs[0][T - 1], diffs[4][T - 1], diffs[5][T - 1]);
        changedIn[T + 1] = HaloRow(diffs[1][0], diffs[6][0], diffs[7][0]);
        for (int r = lo; r <= hi; ++r) {
            const auto ri = static_cast<std::size_t>(r);
            changedIn[ri + 1] = HaloRow(diffs[8][ri], diffs[2][ri], diffs[3][ri]);
        }
        inLo = changedIn[0] != 0 ? 0 : lo + 1;
        inHi = changedIn[T + 1] != 0 ? T + 1 : hi + 1;
        if (inLo > inHi) {
            // Nothing it reads has changed: its result is already there,
            // the same as two generations before.
            t.diff = 0;
            return true;
        }
    } else {
        changedIn.fill(~std::uint64_t{0});
    }
    // Output pair y reads input rows y..y+3.
    const int firstPair = std::max(0, inLo - 3) & ~1;
    const int lastPair = std::min(T - 2, inHi) & ~1;
    std::array<std::uint64_t, T + 2> in;
    InputRows(t, firstPair, lastPair + 3, in);

    const std::uint8_t* table = table_.data();
    const bool zeroStaysZero = table[0] == 0;
    Rows out;
    std::uint8_t escape = 0;
    for (int y = firstPair; y <= lastPair; y += 2) {
        const auto yi = static_cast<std::size_t>(y);
        const std::uint64_t moved = changedIn[yi] | changedIn[yi + 1] | changedIn[yi + 2] | changedIn[yi + 3];
        std::uint32_t o0 = before[yi], o1 = before[yi + 1];
        if (moved == 0) {
            out[yi] = o0;
            out[yi + 1] = o1;
            continue;
        }
        // Input columns x..x+3 give output columns x, x+1; the pairs that
        // read a moved column are computed, the rest kept.
        int from = std::max(0, std::countr_zero(moved) - 3) & ~1;
        int to = std::min(T - 2, 63 - std::countl_zero(moved)) & ~1;
        const std::uint64_t a = in[yi], b = in[yi + 1], c = in[yi + 2], d = in[yi + 3];
        if (zeroStaysZero) {
            // Where the 4x4 block is all zero the centre is too.
            const std::uint64_t any = a | b | c | d;
            o0 &= ~ColumnSpan(from, to);
            o1 &= ~ColumnSpan(from, to);
            if (any == 0) {
                out[yi] = o0;
                out[yi + 1] = o1;
                continue;
            }
            from = std::max(from, std::max(0, std::countr_zero(any) - 3) & ~1);
            to = std::min(to, 63 - std::countl_zero(any));
        } else {
            o0 &= ~ColumnSpan(from, to);
            o1 &= ~ColumnSpan(from, to);
        }
        // Shifted so that the four rows' nibbles land side by side.
        std::uint64_t ra = a >> from, rb = (b << 4) >> from, rc = (c << 8) >> from, rd = (d << 12) >> from;
        std::uint32_t p0 = 0, p1 = 0;
        for (int x = from; x <= to; x += 2) {
            const std::size_t index = (ra & 0xfu) | (rb & 0xf0u) | (rc & 0xf00u) | (rd & 0xf000u);
            const std::uint8_t e = table[index];
            escape |= e;
            p0 |= static_cast<std::uint32_t>(e & 3u) << (x - from);
            p1 |= static_cast<std::uint32_t>((e >> 2) & 3u) << (x - from);
            ra >>= 2;
            rb >>= 2;
            rc >>= 2;
            rd >>= 2;
        }
        out[yi] = o0 | (p0 << from);
        out[yi + 1] = o1 | (p1 << from);
    }
    if (escape & kEscape) return false;

    if (!history) {
        CommitWhole(t, out, s);
    } else {
        // Rows outside the computed pairs equal the ones of two generations before.
        CommitRows(t, out, firstPair, lastPair + 1, s);
    }
    return true;
}

// Tiles of states 0/1 under a rule that reads only the centre and how many
// of its eight neighbours are 1: whole rows at once, 64 cells per word
// operation (two rows side by side), counting the neighbourhood in bit
// planes. Exact on any row, so a changed row is simply recomputed whole.
bool TileStepper::ComputeBySlices(Tile& t, Scratch& s) {
    const auto cur = static_cast<std::size_t>(phase_);
    const auto next = cur ^ 1;
    bool history = false;
    std::uint32_t needed = 0;
    if (!BinaryRowsToCompute(t, history, needed)) return false;
    if (needed == 0) return true;
#if defined(GROVE_TILE_WIDE)
    if (wide_ && history) {
        auto rowsOf = [&](std::size_t d) {
            const Tile* n = t.near[d];
            return n != nullptr ? n->bits[cur].data() : kNoRows.data();
        };
        SliceInput in{t.bits[cur].data(), rowsOf(2), rowsOf(3), {}, {}};
        // The rows above and below, only where they are read: each is a
        // cache line of another tile.
        if ((needed & 1u) != 0) in.above = {rowsOf(0)[T - 1], rowsOf(4)[T - 1], rowsOf(5)[T - 1]};
        if ((needed >> (T - 8)) != 0) in.below = {rowsOf(1)[0], rowsOf(6)[0], rowsOf(7)[0]};
        SliceChange change;
        const std::int32_t populationBefore = t.population[next];
        if (life_) {
            StepRowsWide<true>(in, t.bits[next].data(), populationBefore, needed, sliceTerms_.data(), sliceTermCount_,
                               change);
        } else {
            StepRowsWide<false>(in, t.bits[next].data(), populationBefore, needed, sliceTerms_.data(), sliceTermCount_,
                                change);
        }
        Committed(t, change, s);
        return true;
    }
#endif
    // Output rows r0..r1 are computed, from the first needed to the last, a
    // multiple of four of them (a row recomputed where nothing changed
    // comes out as it was).
    int r0 = std::countr_zero(needed), r1 = T - 1 - std::countl_zero(needed);
    r1 = r0 + ((r1 - r0) | 3);
    if (r1 > T - 1) {
        r0 -= r1 - (T - 1);
        r1 = T - 1;
    }
    // Per input row, how many of each three neighbouring cells are 1, in
    // two bit planes; bit c is output column c.
    std::array<std::uint32_t, T + 2> ones, twos;
    {
        auto rowsOf = [&](std::size_t d) {
            const Tile* n = t.near[d];
            return n != nullptr ? n->bits[cur].data() : kNoRows.data();
        };
        auto edge = [&](int i, std::uint32_t centre, std::uint32_t west, std::uint32_t east) {
            HorizontalCounts(&centre, &west, &east, 1, &ones[static_cast<std::size_t>(i)],
                             &twos[static_cast<std::size_t>(i)]);
        };
        int lo = r0, hi = r1 + 2;
        if (lo == 0) {
            edge(0, rowsOf(0)[T - 1], rowsOf(4)[T - 1], rowsOf(5)[T - 1]);
            lo = 1;
        }
        if (hi == T + 1) {
            edge(T + 1, rowsOf(1)[0], rowsOf(6)[0], rowsOf(7)[0]);
            hi = T;
        }
        // Input row i is tile row i-1.
        const auto first = static_cast<std::size_t>(lo - 1);
#if defined(GROVE_TILE_WIDE)
        if (wide_) {
            HorizontalCountsWide(t.bits[cur].data() + first, rowsOf(2) + first, rowsOf(3) + first, hi - lo + 1,
                                 ones.data() + lo, twos.data() + lo);
        } else
#endif
        {
            HorizontalCounts(t.bits[cur].data() + first, rowsOf(2) + first, rowsOf(3) + first, hi - lo + 1,
                             ones.data() + lo, twos.data() + lo);
        }
    }
    Rows out;
    SliceRows(ones.data(), twos.data(), t.bits[cur].data(), r0, r1, out.data());
    if (!history) {
        CommitWhole(t, out, s);
    } else {
        // The extra rows computed come out as they were: committed with the others.
        CommitSlicedRows(t, out, r0, r1, s);
    }
    return true;
}

// The output rows (bit r: row r) of a tile whose input changed, all of
// them without history: the input rows that differ from two generations
// before, as the schedule found them, so that no neighbour need be asked.
// None: its result is already in the other buffer.
// Whether the tile and its ring hold only 0s and 1s (a bit path may take
// it); if so, the rows to compute, none when nothing near it changed.
bool TileStepper::BinaryRowsToCompute(Tile& t, bool& history, std::uint32_t& needed) const {
    if (!NeighbourhoodBinary(t)) return false;
    history = !t.forceDiff && t.binary[static_cast<std::size_t>(phase_ ^ 1)];
    needed = RowsNeeded(t, history);
    if (needed == 0) t.diff = 0;
    return true;
}

std::uint32_t TileStepper::RowsNeeded(const Tile& t, bool history) const {
    if (!history) return ~0u;
    const std::uint64_t changed = everyRow_ ? ~std::uint64_t{0} : t.inputRows;
    // Output row r reads input rows r..r+2.
    return static_cast<std::uint32_t>(changed | (changed >> 1) | (changed >> 2));
}

// A tile at a bounded grid's edge (past it, or where a ragged torus wraps)
// through the sliced kernel: its whole input gathered as bits, every row
// computed, and the cells past the grid's edge kept zero.
bool TileStepper::ComputeEdgeBySlices(Tile& t, Scratch& s) {
    const auto cur = static_cast<std::size_t>(phase_);
    // A wrapped halo may read tiles that are not its neighbours.
    if (t.slowHalo ? nonBinary_[cur] != 0 : !NeighbourhoodBinary(t)) return false;
    std::array<std::uint64_t, T + 2> in;
    EdgeInputRows(t, in);
    // Bit c of the counts is output column c: input bits c..c+2.
    std::array<std::uint32_t, T + 2> ones, twos;
    Rows centres;
    for (std::size_t i = 0; i < T + 2; ++i) {
        const auto l = static_cast<std::uint32_t>(in[i]), c = static_cast<std::uint32_t>(in[i] >> 1),
                   r = static_cast<std::uint32_t>(in[i] >> 2);
        ones[i] = l ^ c ^ r;
        twos[i] = (l & c) | ((l ^ c) & r);
        if (i >= 1 && i <= T) centres[i - 1] = c;
    }
    Rows out;
    SliceRows(ones.data(), twos.data(), centres.data(), 0, T - 1, out.data());
    KeepInGrid(t, out);
    CommitWhole(t, out, s);
    return true;
}

// The whole input of a tile at a bounded grid's edge, as InputRows gives it.
void TileStepper::EdgeInputRows(const Tile& t, std::array<std::uint64_t, T + 2>& in) const {
    if (t.slowHalo) {
        for (int i = 0; i < T + 2; ++i) {
            in[static_cast<std::size_t>(i)] = WrappedBits(Wrap(t.ty * T + i - 1, height_), t.tx * T - 1, T + 2, t);
        }
    } else {
        InputRows(t, 0, T + 1, in);
    }
}

// Cells past the grid's edge stay zero.
void TileStepper::KeepInGrid(const Tile& t, Rows& out) const {
    const int rows = RowsIn(t);
    const std::uint32_t columns = ColumnRange(0, ColumnsIn(t));
    for (int r = 0; r < T; ++r) out[static_cast<std::size_t>(r)] &= r < rows ? columns : 0u;
}

// count cells of row gy from column gx on, wrapping around the torus, as
// bits from bit 0.
std::uint64_t TileStepper::WrappedBits(std::int64_t gy, std::int64_t gx, int count, const Tile& near) const {
    const auto cur = static_cast<std::size_t>(phase_);
    const std::int64_t ty = FloorDiv(gy);
    const auto r = static_cast<std::size_t>(gy - ty * T);
    std::uint64_t bits = 0;
    for (int at = 0; at < count;) {
        const std::int64_t x = Wrap(gx, width_);
        const std::int64_t tx = FloorDiv(x);
        const int c = static_cast<int>(x - tx * T);
        const int run = static_cast<int>(std::min<std::int64_t>({count - at, T - c, width_ - x}));
        const Tile* n = near.Nearby(tx, ty);
        if (n == nullptr) n = Find(tx, ty);
        if (n != nullptr) {
            const std::uint64_t mask = (std::uint64_t{1} << run) - 1;
            bits |= ((static_cast<std::uint64_t>(n->bits[cur][r]) >> c) & mask) << at;
        }
        at += run;
        gx = x + run;
    }
    return bits;
}

// Output rows r0..r1 (whole groups of four) from the horizontal counts of
// input rows r0..r1+2 and the centres.
void TileStepper::SliceRows(const std::uint32_t* ones, const std::uint32_t* twos, const std::uint32_t* centres, int r0,
                            int r1, std::uint32_t* out) const {
    const SliceTerm* terms = sliceTerms_.data();
    const int termCount = sliceTermCount_;
#if defined(GROVE_TILE_WIDE)
    if (wide_) r0 = SliceRowsWide(ones, twos, centres, r0, r1, out, terms, termCount);
#endif
#if defined(__SSE2__)
    // Four rows per operation.
    auto load = [](const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (int r = r0; r < r1; r += 4) {
        const __m128i a0 = load(ones + r), a1 = load(twos + r);
        const __m128i b0 = load(ones + r + 1), b1 = load(twos + r + 1);
        const __m128i c0 = load(ones + r + 2), c1 = load(twos + r + 2);
        // The 3x3 count, 0..9, in four bit planes.
        const __m128i x0 = _mm_xor_si128(a0, b0), n0 = _mm_xor_si128(x0, c0);
        const __m128i carry = _mm_or_si128(_mm_and_si128(a0, b0), _mm_and_si128(x0, c0));
        const __m128i x1 = _mm_xor_si128(a1, b1), s1 = _mm_xor_si128(x1, c1);
        const __m128i carry1 = _mm_or_si128(_mm_and_si128(a1, b1), _mm_and_si128(x1, c1));
        const __m128i n1 = _mm_xor_si128(s1, carry), k = _mm_and_si128(s1, carry);
        const __m128i n2 = _mm_xor_si128(carry1, k), n3 = _mm_and_si128(carry1, k);
        const __m128i centre = load(centres + r);
        __m128i result = _mm_setzero_si128();
        for (int j = 0; j < termCount; ++j) {
            const SliceTerm& term = terms[j];
            auto bits = [&](std::size_t b) { return _mm_set1_epi64x(static_cast<long long>(term.bits[b])); };
            const __m128i differ = _mm_or_si128(_mm_or_si128(_mm_xor_si128(n0, bits(0)), _mm_xor_si128(n1, bits(1))),
                                                _mm_or_si128(_mm_xor_si128(n2, bits(2)), _mm_xor_si128(n3, bits(3))));
            const __m128i live = _mm_set1_epi64x(static_cast<long long>(term.live));
            const __m128i dead = _mm_set1_epi64x(static_cast<long long>(term.dead));
            const __m128i wanted = _mm_or_si128(_mm_and_si128(centre, live), _mm_andnot_si128(centre, dead));
            result = _mm_or_si128(result, _mm_andnot_si128(differ, wanted));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r), result);
    }
#else
    // Two rows per operation.
    for (int r = r0; r < r1; r += 2) {
        const auto ri = static_cast<std::size_t>(r);
        const std::uint64_t a0 = RowPair(&ones[ri]), a1 = RowPair(&twos[ri]);
        const std::uint64_t b0 = RowPair(&ones[ri + 1]), b1 = RowPair(&twos[ri + 1]);
        const std::uint64_t c0 = RowPair(&ones[ri + 2]), c1 = RowPair(&twos[ri + 2]);
        // The 3x3 count, 0..9, in four bit planes.
        const std::uint64_t x0 = a0 ^ b0, n0 = x0 ^ c0, carry = (a0 & b0) | (x0 & c0);
        const std::uint64_t x1 = a1 ^ b1, s1 = x1 ^ c1, carry1 = (a1 & b1) | (x1 & c1);
        const std::uint64_t n1 = s1 ^ carry, k = s1 & carry;
        const std::uint64_t n2 = carry1 ^ k, n3 = carry1 & k;
        const std::uint64_t centre = RowPair(&centres[ri]);
        std::uint64_t result = 0;
        for (int j = 0; j < termCount; ++j) {
            const SliceTerm& term = terms[j];
            const std::uint64_t equal = ~((n0 ^ term.bits[0]) | (n1 ^ term.bits[1]) | (n2 ^ term.bits[2]) |
                                          (n3 ^ term.bits[3]));
            result |= equal & ((centre & term.live) | (~centre & term.dead));
        }
        out[ri] = static_cast<std::uint32_t>(result);
        out[ri + 1] = static_cast<std::uint32_t>(result >> 32);
    }
#endif
}

bool TileStepper::NeighbourhoodBinary(const Tile& t) const {
    const auto cur = static_cast<std::size_t>(phase_);
    if (nonBinary_[cur] == 0) return true;
    if (!t.binary[cur]) return false;
    for (const Tile* n : t.near) {
        if (n != nullptr && !n->binary[cur]) return false;
    }
    return true;
}

// Input rows lo..hi of a tile: row i is tile row i-1 (0 and T+1 its
// neighbours' edges), bit j column j-1.
void TileStepper::InputRows(const Tile& t, int lo, int hi, std::array<std::uint64_t, T + 2>& in) const {
    const auto cur = static_cast<std::size_t>(phase_);
    auto rowsOf = [&](std::size_t d) {
        const Tile* n = t.near[d];
        return n != nullptr ? n->bits[cur].data() : kNoRows.data();
    };
    if (lo == 0) {
        in[0] = HaloRow(rowsOf(0)[T - 1], rowsOf(4)[T - 1], rowsOf(5)[T - 1]);
        lo = 1;
    }
    if (hi == T + 1) {
        in[T + 1] = HaloRow(rowsOf(1)[0], rowsOf(6)[0], rowsOf(7)[0]);
        hi = T;
    }
    const std::uint32_t* centre = t.bits[cur].data();
    const std::uint32_t* west = rowsOf(2);
    const std::uint32_t* east = rowsOf(3);
    for (int i = lo; i <= hi; ++i) {
        const auto r = static_cast<std::size_t>(i - 1);
        in[static_cast<std::size_t>(i)] = HaloRow(centre[r], west[r], east[r]);
    }
}

// A binary result for every row of a tile without history.
void TileStepper::CommitWhole(Tile& t, const Rows& out, Scratch& s) {
    const auto next = static_cast<std::size_t>(phase_ ^ 1);
    const Rows& before = t.bits[next];
    Rows differs;
    const bool oldBinary = t.binary[next];
    for (std::size_t r = 0; r < T; ++r) differs[r] = oldBinary ? out[r] ^ before[r] : ~0u;
    Commit(t, out, differs, true, s);
    t.bytesBehind[next] = true;
}

// A binary result for rows firstRow..lastRow; the others equal the ones of
// two generations before, already in the buffer.
void TileStepper::CommitRows(Tile& t, const Rows& out, int firstRow, int lastRow, Scratch& s) {
    const auto next = static_cast<std::size_t>(phase_ ^ 1);
    Rows& before = t.bits[next];
    // Only the table path comes here: it reads differs, cell by cell.
    Rows& differs = DiffRows(t, next);
    {
        // Rows of differs outside diffLo..diffHi stay zero: clear what the
        // last result there left outside the rows written now.
        for (int r = t.diffLo[next]; r <= t.diffHi[next]; ++r) {
            if (r < firstRow || r > lastRow) differs[static_cast<std::size_t>(r)] = 0;
        }
    }
    const std::uint32_t top = firstRow == 0 ? out[0] ^ before[0] : 0u;
    const std::uint32_t bottom = lastRow == T - 1 ? out[T - 1] ^ before[T - 1] : 0u;
    // Without branches: whether a row changed is as good as random.
    std::int32_t populationChange = 0;
    std::uint32_t columns = 0, rows = 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        const auto ri = static_cast<std::size_t>(r);
        const std::uint32_t d = out[ri] ^ before[ri];
        differs[ri] = d;
        columns |= d;
        rows |= static_cast<std::uint32_t>(d != 0) << r;
        populationChange += std::popcount(out[ri]) - std::popcount(before[ri]);
        before[ri] = out[ri];
    }
    const int diffLo = rows == 0 ? T : std::countr_zero(rows);
    const int diffHi = rows == 0 ? -1 : T - 1 - std::countl_zero(rows);
    t.bytesBehind[next] = true;
    t.population[next] += populationChange;
    s.populationChange += populationChange;
    // Border regions holding cells are only asked for of rules read every
    // generation, which never come here.
    t.diffLo[next] = static_cast<std::int8_t>(diffLo);
    t.diffHi[next] = static_cast<std::int8_t>(diffHi);
    t.diffStep[next] = steps_ + 1;
    t.diff = RegionsOf(top, bottom, columns);
}

// A binary result for rows r0..r1 (a multiple of four) of a tile with
// history, as CommitRows without the cell-by-cell differences.
void TileStepper::CommitSlicedRows(Tile& t, const Rows& out, int r0, int r1, Scratch& s) {
    const auto next = static_cast<std::size_t>(phase_ ^ 1);
    std::uint32_t* before = t.bits[next].data();
    const std::uint32_t top = r0 == 0 ? out[0] ^ before[0] : 0u;
    const std::uint32_t bottom = r1 == T - 1 ? out[T - 1] ^ before[T - 1] : 0u;
    std::int32_t populationChange = 0;
    std::uint32_t columns = 0, rows = 0;
    int r = r0;
#if defined(GROVE_TILE_WIDE)
    if (wide_) r = CommitRowsWide(out.data(), before, r0, r1, columns, rows, populationChange);
#endif
    for (; r <= r1; r += 4) {
        const auto ri = static_cast<std::size_t>(r);
        std::uint64_t o[2], b[2];
        std::memcpy(o, &out[ri], sizeof o);
        std::memcpy(b, &before[ri], sizeof b);
        for (int k = 0; k < 2; ++k) {
            const std::uint64_t d = o[k] ^ b[k];
            columns |= static_cast<std::uint32_t>(d) | static_cast<std::uint32_t>(d >> 32);
            rows |= (static_cast<std::uint32_t>(static_cast<std::uint32_t>(d) != 0) |
                     (static_cast<std::uint32_t>((d >> 32) != 0) << 1))
                    << (r + 2 * k);
            populationChange += std::popcount(o[k]) - std::popcount(b[k]);
        }
        std::memcpy(&before[ri], o, sizeof o);
    }
    Committed(t, {columns, rows, top, bottom, populationChange}, s);
}

// After rows of a tile with history were written into its other buffer.
void TileStepper::Committed(Tile& t, const SliceChange& change, Scratch& s) {
    const auto next = static_cast<std::size_t>(phase_ ^ 1);
    t.bytesBehind[next] = true;
    t.population[next] += change.population;
    s.populationChange += change.population;
    const std::uint32_t rows = change.rows;
    t.diffLo[next] = static_cast<std::int8_t>(rows == 0 ? T : std::countr_zero(rows));
    t.diffHi[next] = static_cast<std::int8_t>(rows == 0 ? -1 : T - 1 - std::countl_zero(rows));
    t.diffStep[next] = steps_ + 1;
    t.diff = RegionsOf(change.top, change.bottom, change.columns);
}

}  // namespace grove

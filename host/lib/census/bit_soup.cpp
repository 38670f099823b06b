#include "census/bit_soup.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "engine/slice_rule.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GROVE_BIT_SOUP_WIDE 1
#include <immintrin.h>
#endif

namespace grove::census {

namespace {


// The plane: kWords columns of 64 cells by kRows rows. The outer columns
// are never computed, and cells in the next ones (or within a few rows of
// the top or bottom) mean the soup is near the edge.
constexpr int kWords = 16;
constexpr int kRows = 1024;
constexpr int kCols = 64 * kWords;
constexpr std::uint16_t kSteppable = 0x7ffe;
constexpr int kMaxSoupSide = 128;
// Past this distance from the plane's edge, ships flying clear are taken
// out while the rest still runs.
constexpr std::int64_t kEdgeRoom = 96;
constexpr std::int64_t kPeriodCheckEvery = 32;
// Generations a small part is watched alone for motion. The common ships
// return within it; a rarer one missed stays on the plane, keeps the soup
// from settling in place, and so sends it to the generic runner.
constexpr std::int64_t kMaxShipTest = 16;
constexpr std::int64_t kMaxShipSide = 16;
constexpr std::int64_t kMaxShipCells = 64;
constexpr std::size_t kMaxParts = 4000;
constexpr std::size_t kMaxRemembered = std::size_t{1} << 16;

// A bit for each row of the plane.
constexpr int kRowWords = kRows / 64;
using RowSet = std::array<std::uint64_t, kRowWords>;

void Put(RowSet& set, int y) { set[static_cast<std::size_t>(y / 64)] |= std::uint64_t{1} << (y % 64); }
bool None(const RowSet& set) {
    return std::all_of(set.begin(), set.end(), [](std::uint64_t v) { return v == 0; });
}
// Rows y..y+7 set where bits (8) says and cleared where only lanes does.
void Put8(RowSet& set, int y, std::uint32_t lanes, std::uint32_t bits) {
    const auto i = static_cast<std::size_t>(y / 64);
    const int s = y % 64;
    set[i] = (set[i] & ~(std::uint64_t{lanes} << s)) | (std::uint64_t{bits} << s);
    if (s > 56 && i + 1 < set.size()) {
        set[i + 1] = (set[i + 1] & ~(std::uint64_t{lanes} >> (64 - s))) | (std::uint64_t{bits} >> (64 - s));
    }
}
// The words of row sets [lo, hi] outside which a step has nothing to do.
struct Band {
    std::size_t lo = 1, hi = 0;
};

// Cells as bits, a word column at a time (column w's rows contiguous, so
// that four rows of one column load together), with a row set per column
// of where it is live and where it changed since the generation before.
struct BitPlane {
    std::vector<std::uint64_t> bits = std::vector<std::uint64_t>(static_cast<std::size_t>(kRows) * kWords);
    std::array<RowSet, kWords> live{};
    std::array<RowSet, kWords> changed{};
    // The first (last) cell of word w changed, so word w-1 (w+1) must be
    // computed too.
    std::array<RowSet, kWords> changedFirst{};
    std::array<RowSet, kWords> changedLast{};
    std::uint32_t changedColumns = 0;  // bit w: column w's changed sets are not empty
    std::size_t changedLo = kRowWords, changedHi = 0;  // the words of the changed sets in use
    int top = kRows, bottom = -1;
    std::int64_t population = 0;

    std::uint64_t* Column(int w) { return bits.data() + static_cast<std::ptrdiff_t>(w) * kRows; }
    const std::uint64_t* Column(int w) const { return bits.data() + static_cast<std::ptrdiff_t>(w) * kRows; }
    std::uint64_t& At(int y, int w) { return Column(w)[y]; }
    std::uint64_t At(int y, int w) const { return Column(w)[y]; }
    bool Empty() const { return bottom < top; }

    void Clear() {
        // Only the columns inside the edge are ever live, and only in [top, bottom].
        if (!Empty()) {
            const auto lo = static_cast<std::size_t>(top / 64), hi = static_cast<std::size_t>(bottom / 64);
            for (int w = 1; w < kWords - 1; ++w) {
                std::fill(Column(w) + top, Column(w) + bottom + 1, 0);
                RowSet& set = live[static_cast<std::size_t>(w)];
                std::fill(set.begin() + static_cast<std::ptrdiff_t>(lo), set.begin() + static_cast<std::ptrdiff_t>(hi) + 1, 0);
            }
        }
        ClearChanged();
        top = kRows;
        bottom = -1;
        population = 0;
    }
    void ClearChanged() {
        for (std::uint32_t m = changedColumns; m != 0; m &= m - 1) {
            const auto w = static_cast<std::size_t>(std::countr_zero(m));
            for (std::size_t i = changedLo; i <= changedHi; ++i) changed[w][i] = changedFirst[w][i] = changedLast[w][i] = 0;
        }
        changedColumns = 0;
        changedLo = kRowWords;
        changedHi = 0;
    }
    // The cell must lie on the plane's steppable part.
    void Set(int x, int y) {
        std::uint64_t& word = At(y, x / 64);
        const std::uint64_t bit = std::uint64_t{1} << (x % 64);
        if ((word & bit) != 0) return;
        word |= bit;
        Put(live[static_cast<std::size_t>(x / 64)], y);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        ++population;
    }
    // The rows' extent from the live sets (of the words in band).
    void FindExtent(Band band = {0, kRowWords - 1}) {
        RowSet any{};
        for (const RowSet& set : live) {
            for (std::size_t i = band.lo; i <= band.hi; ++i) any[i] |= set[i];
        }
        top = kRows;
        bottom = -1;
        for (std::size_t i = band.lo; i <= band.hi; ++i) {
            if (any[i] == 0) continue;
            top = std::min(top, static_cast<int>(64 * i) + std::countr_zero(any[i]));
            bottom = std::max(bottom, static_cast<int>(64 * i) + 63 - std::countl_zero(any[i]));
        }
    }
    // After bits changed by hand within [top, bottom].
    void Recount() {
        population = 0;
        for (int w = 0; w < kWords; ++w) {
            RowSet& set = live[static_cast<std::size_t>(w)];
            set.fill(0);
            for (int y = top; y <= bottom; ++y) {
                if (const std::uint64_t v = At(y, w); v != 0) {
                    Put(set, y);
                    population += std::popcount(v);
                }
            }
        }
        FindExtent();
    }
    void CopyFrom(const BitPlane& other) {
        Clear();
        if (other.Empty()) return;
        for (int w = 0; w < kWords; ++w) {
            std::copy(other.Column(w) + other.top, other.Column(w) + other.bottom + 1, Column(w) + other.top);
        }
        live = other.live;
        top = other.top;
        bottom = other.bottom;
        population = other.population;
    }
    bool operator==(const BitPlane& other) const {
        if (population != other.population || top != other.top || bottom != other.bottom) return false;
        if (Empty()) return true;
        for (int w = 0; w < kWords; ++w) {
            if (!std::equal(Column(w) + top, Column(w) + bottom + 1, other.Column(w) + top)) return false;
        }
        return true;
    }
    Box LiveBox() const {
        Box box;
        if (Empty()) return box;
        int w0 = 0, w1 = kWords - 1;
        while (None(live[static_cast<std::size_t>(w0)])) ++w0;
        while (None(live[static_cast<std::size_t>(w1)])) --w1;
        int x0 = 64, x1 = -1;
        for (int y = top; y <= bottom; ++y) {
            if (const std::uint64_t v = At(y, w0); v != 0) x0 = std::min(x0, std::countr_zero(v));
            if (const std::uint64_t v = At(y, w1); v != 0) x1 = std::max(x1, 63 - std::countl_zero(v));
        }
        return {64 * w0 + x0, top, 64 * w1 + x1, bottom};
    }
    // Rows of column w that the next generation must compute: near a
    // change in it, or in the edge cell of a column beside it.
    RowSet Needed(int w, Band band) const {
        const auto c = static_cast<std::size_t>(w);
        const auto near = [&](std::size_t i) { return changed[c][i] | changedFirst[c + 1][i] | changedLast[c - 1][i]; };
        RowSet need;  // only the band's words are set or read
        std::uint64_t before = 0, at = band.lo <= band.hi ? near(band.lo) : 0;
        for (std::size_t i = band.lo; i <= band.hi; ++i) {
            const std::uint64_t after = i < band.hi ? near(i + 1) : 0;
            need[i] = at | (at << 1) | (at >> 1) | (before >> 63) | (after << 63);
            before = at;
            at = after;
        }
        return need;
    }
};

// Where a step's computed words came out live.
struct StepExtent {
    int top = kRows, bottom = -1;
    std::uint32_t columns = 0;

    void Note(std::uint32_t liveLanes, int y, int w) {
        if (liveLanes == 0) return;
        top = std::min(top, y + std::countr_zero(liveLanes));
        bottom = std::max(bottom, y + 31 - std::countl_zero(liveLanes));
        columns |= 1u << w;
    }
};

BitKernel WidestKernel() {
#if defined(GROVE_BIT_SOUP_WIDE)
    if (__builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
        __builtin_cpu_supports("avx512vl") != 0) {
        return BitKernel::Avx512;
    }
    if (__builtin_cpu_supports("avx2") != 0) return BitKernel::Avx2;
#endif
    return BitKernel::Portable;
}

// The rule on 64 cells of a row at once: bit-sliced counts where it reads
// only the centre and the count, else cell by cell from its 512 blocks.
class BitRule {
public:
    BitRule(const RuleRef& rule, BitKernel widest) : sliced_(SliceRule::Of(rule)) {
        for (std::uint32_t block = 0; block < 512; ++block) {
            table_[block] = static_cast<std::uint8_t>(OnTwoStateBlock(rule, block) & 1);
        }
        if (sliced_) kernel_ = std::min(widest, WidestKernel());
    }

    // The kernel of its steps: eight rows of a column at a time with
    // 256- or 512-bit operations where the rule reads only the centre and
    // the count and the processor has them, else a word at a time.
    BitKernel Kernel() const { return kernel_; }
    const SliceRule& Sliced() const { return *sliced_; }

    // a, b, c: the words west, at and east of the cells, in the rows above,
    // at and below.
    std::uint64_t Next(const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* c) const {
        if (!sliced_) return ByTable(a, b, c);
        std::uint64_t a0, a1, b0, b1, c0, c1;
        Horizontal(a, a0, a1);
        Horizontal(b, b0, b1);
        Horizontal(c, c0, c1);
        std::array<std::uint64_t, 4> n;
        AddRowCounts(a0, a1, b0, b1, c0, c1, n);
        return sliced_->Next(n[0], n[1], n[2], n[3], b[1]);
    }

private:
    static void Horizontal(const std::uint64_t* row, std::uint64_t& ones, std::uint64_t& twos) {
        const std::uint64_t c = row[1];
        const std::uint64_t l = (c << 1) | (row[0] >> 63), r = (c >> 1) | (row[2] << 63);
        const std::uint64_t lc = l ^ c;
        ones = lc ^ r;
        twos = (l & c) | (lc & r);
    }
    // Cells x-1, x, x+1 of a row, west in bit 0.
    static std::uint32_t Three(const std::uint64_t* row, int i) {
        if (i == 0) return static_cast<std::uint32_t>((row[0] >> 63) | ((row[1] & 3) << 1));
        if (i == 63) return static_cast<std::uint32_t>(((row[1] >> 62) & 3) | ((row[2] & 1) << 2));
        return static_cast<std::uint32_t>((row[1] >> (i - 1)) & 7);
    }
    std::uint64_t ByTable(const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* c) const {
        std::uint64_t out = 0;
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t block = Three(a, i) | (Three(b, i) << 3) | (Three(c, i) << 6);
            out |= std::uint64_t{table_[block]} << i;
        }
        return out;
    }

    std::optional<SliceRule> sliced_;
    std::array<std::uint8_t, 512> table_{};
    BitKernel kernel_ = BitKernel::Portable;
};

// Where `to` (the generation before `from`) takes the new words of rows
// y.. (lanes of them, bit i for row y+i): its live and changed sets.
void Record(BitPlane& to, int w, int y, std::uint32_t lanes, std::uint32_t liveLanes, std::uint32_t changedLanes,
            std::uint32_t firstLanes, std::uint32_t lastLanes) {
    const auto c = static_cast<std::size_t>(w);
    Put8(to.live[c], y, lanes, liveLanes);
    if (changedLanes == 0) return;
    Put8(to.changed[c], y, changedLanes, changedLanes);
    if (firstLanes != 0) Put8(to.changedFirst[c], y, firstLanes, firstLanes);
    if (lastLanes != 0) Put8(to.changedLast[c], y, lastLanes, lastLanes);
    to.changedColumns |= 1u << w;
    to.changedLo = std::min(to.changedLo, static_cast<std::size_t>(y / 64));
    to.changedHi = std::max(to.changedHi, std::min<std::size_t>(kRowWords - 1, static_cast<std::size_t>((y + 7) / 64)));
}

// Every row live or changed in `from`, or live in `to` (the generation
// before it), and the rows beside them: all a step reads or writes.
Band BandOf(const BitPlane& from, const BitPlane& to) {
    const int top = std::min(from.top, to.top), bottom = std::max(from.bottom, to.bottom);
    if (bottom < top) return {};
    return {static_cast<std::size_t>(std::max(0, (top - 1) / 64)),
            static_cast<std::size_t>(std::min(kRowWords - 1, (bottom + 1) / 64))};
}

// Columns whose needed rows may be non-empty: beside a changed column.
std::uint32_t ColumnsToStep(const BitPlane& from) {
    const std::uint32_t c = from.changedColumns;
    return (c | (c << 1) | (c >> 1)) & kSteppable;
}

bool RowLive(const BitPlane& plane, int y) {
    for (int w = 1; w < kWords - 1; ++w) {
        if (((plane.live[static_cast<std::size_t>(w)][static_cast<std::size_t>(y / 64)] >> (y % 64)) & 1) != 0) {
            return true;
        }
    }
    return false;
}

// The totals of `to` once its words are in. Rows not computed kept their
// cells, so its live rows lie within from's and the computed live rows.
// False when cells come near the plane's edge: outside it nothing is
// computed, so a cell there may have lost its neighbours (words not
// computed were clear of it before).
bool Finish(BitPlane& to, const BitPlane& from, std::int64_t delta, const StepExtent& extent) {
    to.population = from.population + delta;
    int top = std::min(from.top, extent.top), bottom = std::max(from.bottom, extent.bottom);
    while (top <= bottom && !RowLive(to, top)) ++top;
    while (bottom >= top && !RowLive(to, bottom)) --bottom;
    to.top = top <= bottom ? top : kRows;
    to.bottom = top <= bottom ? bottom : -1;
    constexpr std::uint32_t kEdgeColumns = (1u << 1) | (1u << (kWords - 2));
    return to.Empty() || (to.top >= 4 && to.bottom <= kRows - 10 && (extent.columns & kEdgeColumns) == 0);
}

// The first row of the next eight to compute in word i of need, taking
// them (the last maybe in the next word) out of it.
int TakeChunk(RowSet& need, std::size_t i, Band band) {
    const int y = static_cast<int>(64 * i) + std::countr_zero(need[i]);
    need[i] &= ~(std::uint64_t{0xff} << (y % 64));
    if (y % 64 > 56 && i + 1 <= band.hi) need[i + 1] &= ~(std::uint64_t{0xff} >> (64 - y % 64));
    return y;
}

#if defined(GROVE_BIT_SOUP_WIDE)
[[gnu::target("avx2")]] inline __m256i Load4(const std::uint64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2")]] inline std::uint32_t LaneSigns(__m256i v) {
    return static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(v)));
}

[[gnu::target("avx2")]] inline std::uint32_t NonZeroLanes(__m256i v) {
    return ~LaneSigns(_mm256_cmpeq_epi64(v, _mm256_setzero_si256())) & 0xfu;
}

// Each cell's count of itself and its row neighbours, as two bit planes,
// for four rows of a column (west and east: the same rows beside it).
[[gnu::target("avx2")]] inline void Horizontal4(__m256i c, __m256i west, __m256i east, __m256i& ones, __m256i& twos) {
    const __m256i l = _mm256_or_si256(_mm256_slli_epi64(c, 1), _mm256_srli_epi64(west, 63));
    const __m256i r = _mm256_or_si256(_mm256_srli_epi64(c, 1), _mm256_slli_epi64(east, 63));
    const __m256i lc = _mm256_xor_si256(l, c);
    ones = _mm256_xor_si256(lc, r);
    twos = _mm256_or_si256(_mm256_and_si256(l, c), _mm256_and_si256(lc, r));
}

struct WideTerm {
    __m256i bits[4], live, dead;
};

// Cells set in each 64-bit lane.
[[gnu::target("avx2")]] inline __m256i LaneCounts(__m256i v) {
    const __m256i nibbles = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1,
                                             2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i counts = _mm256_add_epi8(_mm256_shuffle_epi8(nibbles, _mm256_and_si256(v, low)),
                                           _mm256_shuffle_epi8(nibbles, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
    return _mm256_sad_epu8(counts, _mm256_setzero_si256());
}

// Rows y..y+3 of a column, from the columns west and east of it too.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Next4(const WideTerm* terms, int termCount,
                                                                 const std::uint64_t* centreColumn,
                                                                 const std::uint64_t* westColumn,
                                                                 const std::uint64_t* eastColumn, int y) {
    __m256i h[3][2];
    for (int k = 0; k < 3; ++k) {
        const int at = y - 1 + k;
        Horizontal4(Load4(centreColumn + at), Load4(westColumn + at), Load4(eastColumn + at), h[k][0], h[k][1]);
    }
    const __m256i a0 = h[0][0], a1 = h[0][1], b0 = h[1][0], b1 = h[1][1], c0 = h[2][0], c1 = h[2][1];
    const __m256i x0 = _mm256_xor_si256(a0, b0), n0 = _mm256_xor_si256(x0, c0);
    const __m256i carry = _mm256_or_si256(_mm256_and_si256(a0, b0), _mm256_and_si256(x0, c0));
    const __m256i x1 = _mm256_xor_si256(a1, b1), s1 = _mm256_xor_si256(x1, c1);
    const __m256i carry1 = _mm256_or_si256(_mm256_and_si256(a1, b1), _mm256_and_si256(x1, c1));
    const __m256i n1 = _mm256_xor_si256(s1, carry), k = _mm256_and_si256(s1, carry);
    const __m256i n2 = _mm256_xor_si256(carry1, k), n3 = _mm256_and_si256(carry1, k);
    const __m256i centre = Load4(centreColumn + y);
    __m256i v = _mm256_setzero_si256();
    for (int j = 0; j < termCount; ++j) {
        const WideTerm& t = terms[j];
        const __m256i differ =
            _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(n0, t.bits[0]), _mm256_xor_si256(n1, t.bits[1])),
                            _mm256_or_si256(_mm256_xor_si256(n2, t.bits[2]), _mm256_xor_si256(n3, t.bits[3])));
        const __m256i wanted = _mm256_or_si256(_mm256_and_si256(centre, t.live), _mm256_andnot_si256(centre, t.dead));
        v = _mm256_or_si256(v, _mm256_andnot_si256(differ, wanted));
    }
    return v;
}

// As Step, for rules of the centre and the count, rows y..y+7 of a column
// at once.
[[gnu::target("avx2")]] bool StepWide(const SliceRule& rule, const BitPlane& from, BitPlane& to) {
    WideTerm terms[10];
    for (int j = 0; j < rule.termCount; ++j) {
        const SliceTerm& t = rule.terms[static_cast<std::size_t>(j)];
        for (std::size_t b = 0; b < 4; ++b) terms[j].bits[b] = _mm256_set1_epi64x(static_cast<long long>(t.bits[b]));
        terms[j].live = _mm256_set1_epi64x(static_cast<long long>(t.live));
        terms[j].dead = _mm256_set1_epi64x(static_cast<long long>(t.dead));
    }
    const std::uint32_t columns = ColumnsToStep(from);
    const Band band = BandOf(from, to);
    to.ClearChanged();
    // Cells gained and lost, by lane, summed at the end.
    __m256i gained = _mm256_setzero_si256(), lost = _mm256_setzero_si256();
    StepExtent extent;
    for (std::uint32_t cm = columns; cm != 0; cm &= cm - 1) {
        const int w = std::countr_zero(cm);
        RowSet need = from.Needed(w, band);
        const std::uint64_t* centreColumn = from.Column(w);
        const std::uint64_t* westColumn = from.Column(w - 1);
        const std::uint64_t* eastColumn = from.Column(w + 1);
        std::uint64_t* out = to.Column(w);
        for (std::size_t i = band.lo; i <= band.hi; ++i) {
            while (need[i] != 0) {
                const int y = TakeChunk(need, i, band);
                const __m256i v0 = Next4(terms, rule.termCount, centreColumn, westColumn, eastColumn, y);
                const __m256i v1 = Next4(terms, rule.termCount, centreColumn, westColumn, eastColumn, y + 4);
                const __m256i old0 = Load4(centreColumn + y), old1 = Load4(centreColumn + y + 4);
                const __m256i d0 = _mm256_xor_si256(v0, old0), d1 = _mm256_xor_si256(v1, old1);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y), v0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y + 4), v1);
                const std::uint32_t changedLanes = NonZeroLanes(d0) | (NonZeroLanes(d1) << 4);
                const std::uint32_t liveLanes = NonZeroLanes(v0) | (NonZeroLanes(v1) << 4);
                extent.Note(liveLanes, y, w);
                if (changedLanes == 0) {
                    Record(to, w, y, 0xffu, liveLanes, 0, 0, 0);
                    continue;
                }
                const std::uint32_t firstLanes =
                    LaneSigns(_mm256_slli_epi64(d0, 63)) | (LaneSigns(_mm256_slli_epi64(d1, 63)) << 4);
                const std::uint32_t lastLanes = LaneSigns(d0) | (LaneSigns(d1) << 4);
                Record(to, w, y, 0xffu, liveLanes, changedLanes, firstLanes & changedLanes, lastLanes & changedLanes);
                gained = _mm256_add_epi64(gained, _mm256_add_epi64(LaneCounts(_mm256_andnot_si256(old0, d0)),
                                                                   LaneCounts(_mm256_andnot_si256(old1, d1))));
                lost = _mm256_add_epi64(lost, _mm256_add_epi64(LaneCounts(_mm256_and_si256(old0, d0)),
                                                               LaneCounts(_mm256_and_si256(old1, d1))));
            }
        }
    }
    alignas(32) std::int64_t g[4], l[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(g), gained);
    _mm256_store_si256(reinterpret_cast<__m256i*>(l), lost);
    return Finish(to, from, g[0] + g[1] + g[2] + g[3] - (l[0] + l[1] + l[2] + l[3]), extent);
}

// As StepWide, the eight rows in one 512-bit register; the adders and the
// rule's terms as three-input logic. (GCC 12 takes the intrinsics' own
// undefined start values for uninitialised variables.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
[[gnu::target("avx512f,avx512bw,avx512vl")]] inline __m512i Load8(const std::uint64_t* p) { return _mm512_loadu_si512(p); }

[[gnu::target("avx512f,avx512bw,avx512vl")]] inline void Horizontal8(__m512i c, __m512i west, __m512i east, __m512i& ones, __m512i& twos) {
    const __m512i l = _mm512_or_si512(_mm512_slli_epi64(c, 1), _mm512_srli_epi64(west, 63));
    const __m512i r = _mm512_or_si512(_mm512_srli_epi64(c, 1), _mm512_slli_epi64(east, 63));
    ones = _mm512_ternarylogic_epi64(l, c, r, 0x96);  // l ^ c ^ r
    twos = _mm512_ternarylogic_epi64(l, c, r, 0xe8);  // at least two of them
}

[[gnu::target("avx512f,avx512bw,avx512vl")]] inline __m512i LaneCounts8(__m512i v) {
    const __m512i nibbles = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4));
    const __m512i low = _mm512_set1_epi8(0x0f);
    const __m512i counts = _mm512_add_epi8(_mm512_shuffle_epi8(nibbles, _mm512_and_si512(v, low)),
                                           _mm512_shuffle_epi8(nibbles, _mm512_and_si512(_mm512_srli_epi16(v, 4), low)));
    return _mm512_sad_epu8(counts, _mm512_setzero_si512());
}

[[gnu::target("avx512f,avx512bw,avx512vl")]] bool StepWide512(const SliceRule& rule, const BitPlane& from, BitPlane& to) {
    struct Term {
        __m512i bits[4], live, dead;
    } terms[10];
    for (int j = 0; j < rule.termCount; ++j) {
        const SliceTerm& t = rule.terms[static_cast<std::size_t>(j)];
        for (std::size_t b = 0; b < 4; ++b) terms[j].bits[b] = _mm512_set1_epi64(static_cast<long long>(t.bits[b]));
        terms[j].live = _mm512_set1_epi64(static_cast<long long>(t.live));
        terms[j].dead = _mm512_set1_epi64(static_cast<long long>(t.dead));
    }
    const __m512i firstBit = _mm512_set1_epi64(1), lastBit = _mm512_set1_epi64(static_cast<long long>(1ULL << 63));
    const std::uint32_t columns = ColumnsToStep(from);
    const Band band = BandOf(from, to);
    to.ClearChanged();
    __m512i gained = _mm512_setzero_si512(), lost = _mm512_setzero_si512();
    StepExtent extent;
    for (std::uint32_t cm = columns; cm != 0; cm &= cm - 1) {
        const int w = std::countr_zero(cm);
        RowSet need = from.Needed(w, band);
        const std::uint64_t* centreColumn = from.Column(w);
        const std::uint64_t* westColumn = from.Column(w - 1);
        const std::uint64_t* eastColumn = from.Column(w + 1);
        std::uint64_t* out = to.Column(w);
        for (std::size_t i = band.lo; i <= band.hi; ++i) {
            while (need[i] != 0) {
                const int y = TakeChunk(need, i, band);
                __m512i h[3][2];
                for (int k = 0; k < 3; ++k) {
                    const int at = y - 1 + k;
                    Horizontal8(Load8(centreColumn + at), Load8(westColumn + at), Load8(eastColumn + at), h[k][0],
                                h[k][1]);
                }
                const __m512i n0 = _mm512_ternarylogic_epi64(h[0][0], h[1][0], h[2][0], 0x96);
                const __m512i carry = _mm512_ternarylogic_epi64(h[0][0], h[1][0], h[2][0], 0xe8);
                const __m512i s1 = _mm512_ternarylogic_epi64(h[0][1], h[1][1], h[2][1], 0x96);
                const __m512i carry1 = _mm512_ternarylogic_epi64(h[0][1], h[1][1], h[2][1], 0xe8);
                const __m512i n1 = _mm512_xor_si512(s1, carry), k = _mm512_and_si512(s1, carry);
                const __m512i n2 = _mm512_xor_si512(carry1, k), n3 = _mm512_and_si512(carry1, k);
                const __m512i old = Load8(centreColumn + y);
                __m512i v = _mm512_setzero_si512();
                for (int j = 0; j < rule.termCount; ++j) {
                    const Term& t = terms[j];
                    const __m512i differ = _mm512_or_si512(
                        _mm512_ternarylogic_epi64(n0, t.bits[0], _mm512_xor_si512(n1, t.bits[1]), 0xbe),
                        _mm512_ternarylogic_epi64(n2, t.bits[2], _mm512_xor_si512(n3, t.bits[3]), 0xbe));
                    const __m512i wanted = _mm512_ternarylogic_epi64(old, t.live, t.dead, 0xca);  // old ? live : dead
                    v = _mm512_ternarylogic_epi64(v, differ, wanted, 0xf2);                      // v | (~differ & wanted)
                }
                _mm512_storeu_si512(out + y, v);
                const __m512i d = _mm512_xor_si512(v, old);
                const auto changedLanes = static_cast<std::uint32_t>(_mm512_test_epi64_mask(d, d));
                const auto liveLanes = static_cast<std::uint32_t>(_mm512_test_epi64_mask(v, v));
                extent.Note(liveLanes, y, w);
                if (changedLanes == 0) {
                    Record(to, w, y, 0xffu, liveLanes, 0, 0, 0);
                    continue;
                }
                Record(to, w, y, 0xffu, liveLanes, changedLanes, _mm512_test_epi64_mask(d, firstBit),
                       _mm512_test_epi64_mask(d, lastBit));
                gained = _mm512_add_epi64(gained, LaneCounts8(_mm512_andnot_si512(old, d)));
                lost = _mm512_add_epi64(lost, LaneCounts8(_mm512_and_si512(old, d)));
            }
        }
    }
    alignas(64) std::int64_t g[8], l[8];
    _mm512_store_si512(g, gained);
    _mm512_store_si512(l, lost);
    std::int64_t delta = 0;
    for (int lane = 0; lane < 8; ++lane) delta += g[lane] - l[lane];
    return Finish(to, from, delta, extent);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// One generation from `from` into `to`, which holds the generation before
// `from`: only words near a change are computed, the rest already agree.
// False when the result comes near the plane's edge (and so may have lost
// cells past it).
bool Step(const BitRule& rule, const BitPlane& from, BitPlane& to) {
#if defined(GROVE_BIT_SOUP_WIDE)
    if (rule.Kernel() == BitKernel::Avx512) return StepWide512(rule.Sliced(), from, to);
    if (rule.Kernel() == BitKernel::Avx2) return StepWide(rule.Sliced(), from, to);
#endif
    const std::uint32_t columns = ColumnsToStep(from);
    const Band band = BandOf(from, to);
    to.ClearChanged();
    std::int64_t delta = 0;
    StepExtent extent;
    for (std::uint32_t cm = columns; cm != 0; cm &= cm - 1) {
        const int w = std::countr_zero(cm);
        const RowSet need = from.Needed(w, band);
        for (std::size_t i = band.lo; i <= band.hi; ++i) {
            for (std::uint64_t m = need[i]; m != 0; m &= m - 1) {
                const int y = static_cast<int>(64 * i) + std::countr_zero(m);
                std::uint64_t rows[3][3];
                for (int k = 0; k < 3; ++k) {
                    for (int j = 0; j < 3; ++j) rows[k][j] = from.At(y - 1 + k, w - 1 + j);
                }
                const std::uint64_t v = rule.Next(rows[0], rows[1], rows[2]), old = rows[1][1];
                to.At(y, w) = v;
                extent.Note(v != 0 ? 1 : 0, y, w);
                const std::uint64_t d = v ^ old;
                Record(to, w, y, 1, v != 0 ? 1 : 0, d != 0 ? 1 : 0, static_cast<std::uint32_t>(d & 1),
                       static_cast<std::uint32_t>(d >> 63));
                delta += std::popcount(v) - std::popcount(old);
            }
        }
    }
    return Finish(to, from, delta, extent);
}

// Two planes stepped in turn, each the generation before the other.
struct Universe {
    std::array<BitPlane, 2> planes;
    int at = 0;

    BitPlane& Now() { return planes[static_cast<std::size_t>(at)]; }
    const BitPlane& Now() const { return planes[static_cast<std::size_t>(at)]; }
    BitPlane& Other() { return planes[static_cast<std::size_t>(1 - at)]; }
    void Clear() {
        planes[0].Clear();
        planes[1].Clear();
    }
    // After cells of Now() were set or erased by hand: every live word
    // counts as changed, against an empty generation before.
    void Touched() {
        Other().Clear();
        BitPlane& now = Now();
        now.ClearChanged();
        for (int w = 0; w < kWords; ++w) {
            const auto c = static_cast<std::size_t>(w);
            if (None(now.live[c])) continue;
            now.changed[c] = now.live[c];
            for (int y = now.top; y <= now.bottom; ++y) {
                if ((now.At(y, w) & 1) != 0) Put(now.changedFirst[c], y);
                if ((now.At(y, w) >> 63) != 0) Put(now.changedLast[c], y);
            }
            now.changedColumns |= 1u << w;
            now.changedLo = 0;
            now.changedHi = kRowWords - 1;
        }
    }
    void CopyFrom(const BitPlane& plane) {
        Clear();
        Now().CopyFrom(plane);
        Touched();
    }
    bool Step(const BitRule& rule) {
        const bool ok = census::Step(rule, Now(), Other());
        at = 1 - at;
        return ok;
    }
};

// Cells of a plane that are within reach of each other, as bit rows over
// the rows [y0, y1] (kWords words each).
struct Part {
    int y0 = 0, y1 = -1;
    int w0 = 0, w1 = kWords - 1;  // the columns it may have cells in
    std::vector<std::uint64_t> rows;
    Box box;
    std::int64_t cells = 0;

    std::uint64_t At(int y, int w) const {
        return y < y0 || y > y1 ? 0 : rows[static_cast<std::size_t>((y - y0) * kWords + w)];
    }
};

// Bits within two columns of a set bit, across word edges.
std::uint64_t Widen2(const std::uint64_t* row, int w) {
    const std::uint64_t c = row[w], west = w > 0 ? row[w - 1] : 0, east = w + 1 < kWords ? row[w + 1] : 0;
    return c | (c << 1) | (c << 2) | (c >> 1) | (c >> 2) | (west >> 63) | (west >> 62) | (east << 63) | (east << 62);
}

// The plane's cells grouped by growth: a part is every cell reached from
// its first by steps of at most two cells in each direction.
// FindParts' working rows, kept between calls all zero.
struct PartScratch {
    std::vector<std::uint64_t> left, part, wide;
};

std::vector<Part> FindParts(const BitPlane& plane, std::size_t limit, PartScratch& scratch) {
    std::vector<Part> parts;
    if (plane.Empty()) return parts;
    const int top = plane.top, bottom = plane.bottom;
    const auto span = static_cast<std::size_t>(bottom - top + 1);
    // Only the columns with cells are read.
    int c0 = 0, c1 = kWords - 1;
    while (None(plane.live[static_cast<std::size_t>(c0)])) ++c0;
    while (None(plane.live[static_cast<std::size_t>(c1)])) --c1;
    for (auto* buffer : {&scratch.left, &scratch.part, &scratch.wide}) {
        if (buffer->size() < span * kWords) buffer->resize(span * kWords);
    }
    std::vector<std::uint64_t>& left = scratch.left;
    std::vector<std::uint64_t>& part = scratch.part;
    std::vector<std::uint64_t>& wide = scratch.wide;
    for (int w = c0; w <= c1; ++w) {
        for (int y = top; y <= bottom; ++y) left[static_cast<std::size_t>((y - top) * kWords + w)] = plane.At(y, w);
    }
    const auto at = [&](int y, int w) { return static_cast<std::size_t>((y - top) * kWords + w); };
    int scan = top;
    while (parts.size() <= limit) {
        while (scan <= bottom && std::all_of(&left[at(scan, c0)], &left[at(scan, c1)] + 1,
                                             [](std::uint64_t v) { return v == 0; })) {
            ++scan;
        }
        if (scan > bottom) break;
        int w0 = c0;
        while (left[at(scan, w0)] == 0) ++w0;
        // part is all zero here: each part found clears its words below.
        part[at(scan, w0)] = left[at(scan, w0)] & (~left[at(scan, w0)] + 1);
        int py0 = scan, py1 = scan, pw0 = w0, pw1 = w0;
        while (true) {
            const int gy0 = std::max(top, py0 - 2), gy1 = std::min(bottom, py1 + 2);
            const int gw0 = std::max(c0, pw0 - 1), gw1 = std::min(c1, pw1 + 1);
            for (int y = py0; y <= py1; ++y) {
                for (int w = gw0; w <= gw1; ++w) wide[at(y, w)] = Widen2(&part[at(y, 0)], w);
            }
            bool grew = false;
            int ny0 = py0, ny1 = py1, nw0 = pw0, nw1 = pw1;
            for (int y = gy0; y <= gy1; ++y) {
                for (int w = gw0; w <= gw1; ++w) {
                    std::uint64_t reach = 0;
                    for (int k = std::max(py0, y - 2); k <= std::min(py1, y + 2); ++k) reach |= wide[at(k, w)];
                    const std::uint64_t got = reach & left[at(y, w)];
                    if (got != part[at(y, w)]) {
                        grew = true;
                        part[at(y, w)] = got;
                    }
                    if (got != 0) {
                        ny0 = std::min(ny0, y);
                        ny1 = std::max(ny1, y);
                        nw0 = std::min(nw0, w);
                        nw1 = std::max(nw1, w);
                    }
                }
            }
            // Rows of wide written this round outside the part are stale
            // next round only where the part did not reach; clear them.
            for (int y = py0; y <= py1; ++y) {
                for (int w = gw0; w <= gw1; ++w) wide[at(y, w)] = 0;
            }
            py0 = ny0;
            py1 = ny1;
            pw0 = nw0;
            pw1 = nw1;
            if (!grew) break;
        }
        Part p;
        p.y0 = py0;
        p.y1 = py1;
        p.w0 = pw0;
        p.w1 = pw1;
        p.rows.assign(static_cast<std::size_t>(py1 - py0 + 1) * kWords, 0);
        for (int y = py0; y <= py1; ++y) {
            for (int w = pw0; w <= pw1; ++w) {
                const std::uint64_t v = part[at(y, w)];
                if (v == 0) continue;
                part[at(y, w)] = 0;
                p.rows[static_cast<std::size_t>((y - py0) * kWords + w)] = v;
                left[at(y, w)] &= ~v;
                p.cells += std::popcount(v);
                p.box.Add(64 * w + std::countr_zero(v), y);
                p.box.Add(64 * w + 63 - std::countl_zero(v), y);
            }
        }
        parts.push_back(std::move(p));
    }
    // Cut short, it leaves cells in left.
    if (parts.size() > limit) std::fill(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(span * kWords), 0);
    return parts;
}

// A pattern as the key of what it does: its size, then its rows from its
// box's left edge, 64 cells to a word.
struct Pattern {
    std::string key;
    Box box;
};

std::uint64_t BitsFrom(const std::uint64_t* row, std::int64_t x) {
    const auto w = static_cast<int>(x / 64), s = static_cast<int>(x % 64);
    const std::uint64_t low = row[w] >> s;
    return s == 0 || w + 1 >= kWords ? low : low | (row[w + 1] << (64 - s));
}

// The cells of plane within part (all of the part's rows when part is the
// plane's own), keyed.
Pattern PatternOf(const BitPlane& plane, const Part& part) {
    Pattern p;
    std::array<std::uint64_t, kWords> masked{};
    for (int y = part.y0; y <= part.y1; ++y) {
        for (int w = part.w0; w <= part.w1; ++w) {
            if (const std::uint64_t v = plane.At(y, w) & part.At(y, w); v != 0) {
                p.box.Add(64 * w + std::countr_zero(v), y);
                p.box.Add(64 * w + 63 - std::countl_zero(v), y);
            }
        }
    }
    if (p.box.Empty()) return p;
    const auto width = static_cast<std::uint32_t>(p.box.Width()), height = static_cast<std::uint32_t>(p.box.Height());
    p.key.append(reinterpret_cast<const char*>(&width), 4);
    p.key.append(reinterpret_cast<const char*>(&height), 4);
    for (auto y = static_cast<int>(p.box.y0); y <= p.box.y1; ++y) {
        for (int w = part.w0; w <= part.w1; ++w) masked[static_cast<std::size_t>(w)] = plane.At(y, w) & part.At(y, w);
        for (std::int64_t x = p.box.x0; x <= p.box.x1; x += 64) {
            std::uint64_t v = BitsFrom(masked.data(), x);
            if (const std::int64_t rest = p.box.x1 - x + 1; rest < 64) v &= (std::uint64_t{1} << rest) - 1;
            p.key.append(reinterpret_cast<const char*>(&v), 8);
        }
    }
    return p;
}

// The whole plane as one part.
Part WholeOf(const BitPlane& plane) {
    Part p;
    p.y0 = plane.top;
    p.y1 = plane.bottom;
    p.rows.assign(static_cast<std::size_t>(std::max(0, plane.bottom - plane.top + 1)) * kWords, ~std::uint64_t{0});
    return p;
}

// The cells of a key at the origin, row-major.
Cells CellsOf(const std::string& key) {
    std::uint32_t width = 0, height = 0;
    std::memcpy(&width, key.data(), 4);
    std::memcpy(&height, key.data() + 4, 4);
    const std::size_t words = (width + 63) / 64;
    Cells cells;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::size_t k = 0; k < words; ++k) {
            std::uint64_t v = 0;
            std::memcpy(&v, key.data() + 8 + (y * words + k) * 8, 8);
            while (v != 0) {
                const int b = std::countr_zero(v);
                v &= v - 1;
                cells.push_back({static_cast<std::int64_t>(64 * k) + b, y, 1});
            }
        }
    }
    return cells;
}

void Erase(BitPlane& plane, const Part& part) {
    for (int y = part.y0; y <= part.y1; ++y) {
        for (int w = part.w0; w <= part.w1; ++w) plane.At(y, w) &= ~part.At(y, w);
    }
    plane.Recount();
}

void OrInto(BitPlane& into, const BitPlane& from) {
    if (from.Empty()) return;
    const auto lo = static_cast<std::size_t>(from.top / 64), hi = static_cast<std::size_t>(from.bottom / 64);
    for (int w = 1; w < kWords - 1; ++w) {
        const auto c = static_cast<std::size_t>(w);
        for (int y = from.top; y <= from.bottom; ++y) into.At(y, w) |= from.At(y, w);
        for (std::size_t i = lo; i <= hi; ++i) into.live[c][i] |= from.live[c][i];
    }
    {
        into.top = std::min(into.top, from.top);
        into.bottom = std::max(into.bottom, from.bottom);
    }
}

struct Motion {
    bool moves = false;
    std::int64_t dx = 0, dy = 0, period = 1;
};

struct Body {
    Box box;
    Motion motion;
};

// As the generic runner judges it: a spaceship c is clear of o when it lies
// beyond o by margin on an axis along which they do not draw closer, or
// flies with o.
bool Clear(const Body& c, const Body& o, std::int64_t margin) {
    const std::int64_t pc = c.motion.moves ? c.motion.period : 1, po = o.motion.moves ? o.motion.period : 1;
    const std::int64_t odx = o.motion.moves ? o.motion.dx : 0, ody = o.motion.moves ? o.motion.dy : 0;
    const std::int64_t rx = c.motion.dx * po - odx * pc, ry = c.motion.dy * po - ody * pc;
    return (c.box.x0 > o.box.x1 + margin && rx >= 0) || (c.box.x1 < o.box.x0 - margin && rx <= 0) ||
           (c.box.y0 > o.box.y1 + margin && ry >= 0) || (c.box.y1 < o.box.y0 - margin && ry <= 0) ||
           (o.motion.moves && odx * pc == c.motion.dx * po && ody * pc == c.motion.dy * po);
}

}  // namespace

struct BitSoupRunner::State {
    State(const RuleRef& ref, BitKernel widest) : rule(ref, widest) {}

    BitRule rule;
    Universe soup, rest, alone;
    BitPlane start, ever;
    std::vector<std::int64_t> mass;
    std::int64_t removed = 0;
    std::vector<FoundObject> escaped;
    PartScratch scratch;
    std::unordered_map<std::string, Motion> motions;
    // What a spaceship part is named as: apart in some phase, its parts.
    std::unordered_map<std::string, std::optional<std::vector<FoundObject>>> ships;
    // What the generic runner makes of a pattern alone; empty optional
    // when it does not settle.
    std::unordered_map<std::string, std::optional<std::vector<FoundObject>>> named;

};

namespace {

enum class Verdict { NotYet, Settled, Fallback };

}  // namespace

bool BitSoupRunner::Suits(const RuleRef& rule, const SoupOptions& soup) {
    if (rule.fn == nullptr || rule.traits.readsGeneration || rule.traits.readsPosition || !rule.traits.quiescent) {
        return false;
    }
    if (soup.states != std::vector<int>{1} || rule.stateCount < 2) return false;
    const auto [w, h] = SoupSize(soup);
    if (w > kMaxSoupSide || h > kMaxSoupSide) return false;
    if (OnTwoStateBlock(rule, 0) != 0) return false;
    for (std::uint32_t block = 0; block < 512; ++block) {
        if (static_cast<std::uint32_t>(OnTwoStateBlock(rule, block)) > 1) return false;
    }
    return true;
}

BitSoupRunner::BitSoupRunner(const RuleRef& rule, const RuleSymmetry& symmetry, const SoupLimits& limits,
                             BitKernel widest)
    : generic_(rule, symmetry, limits), limits_(limits), state_(std::make_unique<State>(rule, widest)) {}

BitKernel BitSoupRunner::Kernel() const { return state_->rule.Kernel(); }

BitSoupRunner::~BitSoupRunner() = default;

SoupOutcome BitSoupRunner::RunGeneric(const Grid& soup) {
    auto stop = stopFlag_;
    return generic_.Run(FromGrid(soup), [&stop] { return stop && stop(); });
}

SoupOutcome BitSoupRunner::RunImpl(const Grid& soup) {
    State& s = *state_;
    s.soup.Clear();
    BitPlane& loaded = s.soup.Now();
    s.mass.clear();
    s.removed = 0;
    s.escaped.clear();
    // Centred in a word, so that a small soup starts in as few words as it can.
    const int x0 = kCols / 2 - 32 - soup.width / 2, y0 = kRows / 2 - soup.height / 2;
    for (int y = 0; y < soup.height; ++y) {
        for (int x = 0; x < soup.width; ++x) {
            if (soup.at(x, y) != 0) loaded.Set(x0 + x, y0 + y);
        }
    }
    s.soup.Touched();
    s.mass.push_back(loaded.population);

    // What the generic runner makes of a pattern alone, once per pattern.
    bool unnamed = false;
    const auto named = [&](const std::string& key) -> const std::vector<FoundObject>* {
        auto it = s.named.find(key);
        if (it == s.named.end()) {
            if (s.named.size() >= kMaxRemembered) s.named.clear();
            const SoupOutcome alone = generic_.Run(CellsOf(key));
            it = s.named.emplace(key, alone.settled ? std::optional(alone.objects) : std::nullopt).first;
        }
        if (!it->second) unnamed = true;
        return it->second ? &*it->second : nullptr;
    };
    // Does a small pattern, alone, come back moved (and how), as the
    // generic runner tests it?
    const auto motion = [&](const Pattern& p) -> Motion {
        if (p.box.Width() > kMaxShipSide || p.box.Height() > kMaxShipSide) return {};
        if (const auto it = s.motions.find(p.key); it != s.motions.end()) return it->second;
        Motion m;
        const Cells cells = CellsOf(p.key);
        s.alone.Clear();
        for (const Cell& c : cells) {
            s.alone.Now().Set(kCols / 2 + static_cast<int>(c.x), kRows / 2 + static_cast<int>(c.y));
        }
        s.alone.Touched();
        const auto n = static_cast<std::int64_t>(cells.size());
        for (std::int64_t k = 1; k <= std::min(limits_.maxPeriod, kMaxShipTest); ++k) {
            if (!s.alone.Step(s.rule)) break;
            const BitPlane& alone = s.alone.Now();
            if (alone.population > 4 * n + 64 || alone.population == 0) break;
            if (alone.population != n) continue;
            const Pattern now = PatternOf(alone, WholeOf(alone));
            if (now.key != p.key) continue;
            m.dx = now.box.x0 - kCols / 2;
            m.dy = now.box.y0 - kRows / 2;
            m.moves = m.dx != 0 || m.dy != 0;
            m.period = k;
            break;
        }
        if (s.motions.size() >= kMaxRemembered) s.motions.clear();
        s.motions.emplace(p.key, m);
        return m;
    };
    // The parts of the plane and which of them are spaceships clear of all
    // the others by margin.
    struct Survey {
        std::vector<Part> parts;
        std::vector<Body> bodies;
        std::vector<bool> ship;
    };
    const auto survey = [&](const BitPlane& plane, std::int64_t margin) {
        Survey v;
        v.parts = FindParts(plane, kMaxParts, s.scratch);
        v.bodies.resize(v.parts.size());
        v.ship.assign(v.parts.size(), false);
        for (std::size_t i = 0; i < v.parts.size(); ++i) {
            v.bodies[i].box = v.parts[i].box;
            if (v.parts[i].cells <= kMaxShipCells && v.parts[i].box.Width() <= kMaxShipSide &&
                v.parts[i].box.Height() <= kMaxShipSide) {
                v.bodies[i].motion = motion(PatternOf(plane, v.parts[i]));
            }
        }
        for (std::size_t i = 0; i < v.parts.size(); ++i) {
            if (!v.bodies[i].motion.moves) continue;
            bool clear = true;
            for (std::size_t j = 0; j < v.parts.size() && clear; ++j) {
                if (j != i) clear = Clear(v.bodies[i], v.bodies[j], margin);
            }
            v.ship[i] = clear;
        }
        return v;
    };
    // Ships flying together, close in one phase and apart in another, are
    // named apart, as they are wherever they are seen apart.
    const auto shipObjects = [&](const Pattern& p, const Motion& m) -> const std::vector<FoundObject>* {
        auto it = s.ships.find(p.key);
        if (it == s.ships.end()) {
            if (s.ships.size() >= kMaxRemembered) s.ships.clear();
            s.alone.Clear();
            for (const Cell& c : CellsOf(p.key)) {
                s.alone.Now().Set(kCols / 2 + static_cast<int>(c.x), kRows / 2 + static_cast<int>(c.y));
            }
            s.alone.Touched();
            std::vector<Pattern> apart;
            for (std::int64_t k = 0; k < m.period && apart.empty(); ++k) {
                const std::vector<Part> pieces = FindParts(s.alone.Now(), kMaxParts, s.scratch);
                if (pieces.size() > 1) {
                    for (const Part& piece : pieces) apart.push_back(PatternOf(s.alone.Now(), piece));
                }
                if (!s.alone.Step(s.rule)) break;
            }
            std::optional<std::vector<FoundObject>> objects{std::vector<FoundObject>{}};
            if (apart.empty()) apart.push_back(p);
            for (const Pattern& piece : apart) {
                const std::vector<FoundObject>* found = named(piece.key);
                if (found == nullptr) {
                    objects.reset();
                    break;
                }
                objects->insert(objects->end(), found->begin(), found->end());
            }
            it = s.ships.emplace(p.key, std::move(objects)).first;
        }
        if (!it->second) unnamed = true;
        return it->second ? &*it->second : nullptr;
    };
    const auto takeShips = [&](BitPlane& plane, const Survey& v, std::vector<FoundObject>& into) {
        for (std::size_t i = 0; i < v.parts.size(); ++i) {
            if (!v.ship[i]) continue;
            const std::vector<FoundObject>* objects = shipObjects(PatternOf(plane, v.parts[i]), v.bodies[i].motion);
            if (objects != nullptr) into.insert(into.end(), objects->begin(), objects->end());
        }
        for (std::size_t i = 0; i < v.parts.size(); ++i) {
            if (v.ship[i]) Erase(plane, v.parts[i]);
        }
    };

    SoupOutcome out;
    const auto trySettle = [&](std::int64_t period) -> Verdict {
        const Survey v = survey(s.soup.Now(), kNearMargin);
        if (v.parts.size() > kMaxParts) return Verdict::NotYet;
        // A spaceship not yet clear of the rest keeps the whole from
        // repeating in place.
        for (std::size_t i = 0; i < v.parts.size(); ++i) {
            if (v.bodies[i].motion.moves && !v.ship[i]) return Verdict::NotYet;
        }
        s.rest.CopyFrom(s.soup.Now());
        std::vector<FoundObject> ships;
        takeShips(s.rest.Now(), v, ships);
        s.rest.Touched();
        if (unnamed) return Verdict::Fallback;
        s.start.CopyFrom(s.rest.Now());
        s.ever.CopyFrom(s.rest.Now());
        std::int64_t whole = 0;
        for (std::int64_t k = 1; k <= 64 && k * period <= limits_.maxPeriod && whole == 0; ++k) {
            for (std::int64_t i = 0; i < period; ++i) {
                if (!s.rest.Step(s.rule)) return Verdict::NotYet;
                OrInto(s.ever, s.rest.Now());
            }
            if (s.rest.Now() == s.start) whole = k * period;
        }
        if (whole == 0) return Verdict::NotYet;
        // The ships must also clear every phase of what stays.
        Body staying{s.ever.LiveBox(), {}};
        for (std::size_t i = 0; i < v.parts.size(); ++i) {
            if (v.ship[i] && !staying.box.Empty() && !Clear(v.bodies[i], staying, 2)) return Verdict::NotYet;
        }
        const std::vector<Part> parts = FindParts(s.ever, kMaxParts, s.scratch);
        if (parts.size() > kMaxParts) return Verdict::Fallback;
        for (const Part& part : parts) {
            const std::vector<FoundObject>* objects = named(PatternOf(s.start, part).key);
            if (objects == nullptr) return Verdict::Fallback;
            out.objects.insert(out.objects.end(), objects->begin(), objects->end());
        }
        out.objects.insert(out.objects.end(), ships.begin(), ships.end());
        out.objects.insert(out.objects.end(), s.escaped.begin(), s.escaped.end());
        return Verdict::Settled;
    };

    std::int64_t nextCheck = 0, backoff = 4;
    for (std::int64_t age = 0;; ++age) {
        out.generations = age;
        if (s.soup.Now().Empty()) {
            out.settled = true;
            out.objects = s.escaped;
            return out;
        }
        if (age >= nextCheck) {
            if (const std::int64_t p = RecentPeriod(s.mass, limits_.maxPeriod); p > 0) {
                out.objects.clear();
                switch (trySettle(p)) {
                    case Verdict::Settled:
                        out.settled = true;
                        if (!generic_.CountWhereScheduleEnds(FromGrid(soup), s.mass, out.objects)) {
                            out.settled = false;
                            out.behaviour = "stopped";
                        }
                        return out;
                    case Verdict::Fallback:
                        return RunGeneric(soup);
                    case Verdict::NotYet:
                        out.objects.clear();
                        break;
                }
                nextCheck = age + backoff;
                backoff = std::min<std::int64_t>(backoff * 2, 128);
            } else {
                // The population is read for a period every so often, not
                // every generation: a soup settled runs on cheaply meanwhile.
                nextCheck = age + kPeriodCheckEvery;
            }
        }
        if (age % 8 == 0 && age > 0) {
            if (stopFlag_ && stopFlag_()) {
                out.behaviour = "stopped";
                return out;
            }
        }
        if (age % 128 == 0 && age > 0) {
            const Box box = s.soup.Now().LiveBox();
            if (box.x0 < 128 + kEdgeRoom || box.x1 >= kCols - 128 - kEdgeRoom || box.y0 < kEdgeRoom ||
                box.y1 >= kRows - kEdgeRoom) {
                const Survey v = survey(s.soup.Now(), kFarMargin);
                const std::int64_t before = s.soup.Now().population;
                takeShips(s.soup.Now(), v, s.escaped);
                s.soup.Touched();
                if (unnamed) return RunGeneric(soup);
                s.removed += before - s.soup.Now().population;
            }
        }
        if (s.soup.Now().population > limits_.maxPopulation || age >= limits_.maxGenerations) {
            return RunGeneric(soup);
        }
        if (!s.soup.Step(s.rule)) return RunGeneric(soup);
        s.mass.push_back(s.soup.Now().population + s.removed);
    }
}

CensusSoupRunner::CensusSoupRunner(const RuleRef& rule, const RuleSymmetry& symmetry, const SoupLimits& limits,
                                   const SoupOptions& soup) {
    if (BitSoupRunner::Suits(rule, soup)) {
        fast_ = std::make_unique<BitSoupRunner>(rule, symmetry, limits);
    } else {
        generic_ = std::make_unique<SoupRunner>(rule, symmetry, limits);
        generic_->FollowCommunitySchedule(false);
    }
}

}  // namespace grove::census

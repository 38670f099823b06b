#include "engine/tile/bit_grid.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "engine/thread_pool.h"
#include "memory_budget.h"

namespace grove::tile {

namespace {

// One kernel for both widths: plain vector operations, compiled to 256-bit
// instructions in the function that has them and to 128-bit ones elsewhere.
using Wide = std::uint64_t __attribute__((vector_size(32)));
using Narrow = std::uint64_t __attribute__((vector_size(16)));

template <class V>
constexpr std::size_t kLanes = sizeof(V) / sizeof(std::uint64_t);

template <class V>
[[gnu::always_inline]] inline void Load(const std::uint64_t* p, V& v) {
    std::memcpy(&v, p, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline void Store(std::uint64_t* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline void Splat(std::uint64_t s, V& v) {
    for (std::size_t k = 0; k < kLanes<V>; ++k) v[k] = s;
}

// How many of each three neighbouring cells of a row are 1, in two bit
// planes; the row's own cells in centre.
template <class V>
[[gnu::always_inline]] inline void Horizontal(const std::uint64_t* row, V& ones, V& twos, V& centre) {
    V west, east;
    Load(row, centre);
    Load(row - 1, west);
    Load(row + 1, east);
    const V l = (centre << 1) | (west >> 63);
    const V r = (centre >> 1) | (east << 63);
    const V lc = l ^ centre;
    ones = lc ^ r;
    twos = (l & centre) | (lc & r);
}

// The rule from the counts of the rows above (a), at (b) and below (c).
template <class V, bool kLife>
[[gnu::always_inline]] inline void Rule(const V& a0, const V& a1, const V& b0, const V& b1, const V& c0, const V& c1,
                                        const V& centre, const SliceRule& rule, V& out) {
    const V x0 = a0 ^ b0, n0 = x0 ^ c0;
    const V carry = (a0 & b0) | (x0 & c0);
    const V x1 = a1 ^ b1, s1 = x1 ^ c1;
    const V carry1 = (a1 & b1) | (x1 & c1);
    const V n1 = s1 ^ carry, k = s1 & carry;
    const V n2 = carry1 ^ k;
    if constexpr (kLife) {
        // The 3x3 count mod 8 (9 and 8 give nothing either way): 3, or 4
        // with the centre set; the two are where n1 == n0 != n2.
        out = (n0 ^ n2) & ~(n0 ^ n1) & (n0 | centre);
        return;
    }
    const V n3 = carry1 & k;
    V result{};
    for (int j = 0; j < rule.termCount; ++j) {
        const SliceTerm& term = rule.terms[static_cast<std::size_t>(j)];
        V t0, t1, t2, t3, live, dead;
        Splat(term.bits[0], t0);
        Splat(term.bits[1], t1);
        Splat(term.bits[2], t2);
        Splat(term.bits[3], t3);
        Splat(term.live, live);
        Splat(term.dead, dead);
        const V differ = (n0 ^ t0) | (n1 ^ t1) | (n2 ^ t2) | (n3 ^ t3);
        result |= ~differ & ((centre & live) | (~centre & dead));
    }
    out = result;
}

// rows output rows of one column of vectors, from src (the first row's
// vector in the buffer read) into dst; inside keeps the grid's columns.
// With kMeasure, the lanes that differ from what dst held are ORed into
// changed.
template <class V, bool kLife, bool kMeasure, bool kMasked>
[[gnu::always_inline]] inline void StepColumn(const std::uint64_t* src, std::uint64_t* dst, std::size_t stride,
                                              std::int64_t rows, const std::uint64_t* inside, const SliceRule& rule,
                                              V& changed) {
    V a0, a1, b0, b1, above, centre, mask{};
    if constexpr (kMasked) Load(inside, mask);
    Horizontal(src - stride, a0, a1, above);
    Horizontal(src, b0, b1, centre);
    for (std::int64_t i = 0; i < rows; ++i) {
        V c0, c1, below, out;
        Horizontal(src + stride, c0, c1, below);
        Rule<V, kLife>(a0, a1, b0, b1, c0, c1, centre, rule, out);
        if constexpr (kMasked) out &= mask;
        if constexpr (kMeasure) {
            V before;
            Load(dst, before);
            // A torus keeps its wrapped column in the word past the grid's last column.
            if constexpr (kMasked) {
                changed |= (out ^ before) & mask;
            } else {
                changed |= out ^ before;
            }
        }
        Store(dst, out);
        a0 = b0;
        a1 = b1;
        b0 = c0;
        b1 = c1;
        centre = below;
        src += stride;
        dst += stride;
    }
}

struct Band {
    const std::uint64_t* src;
    std::uint64_t* dst;
    std::size_t stride, padded;
    // Words before the first that holds a column past the grid.
    std::size_t whole;
    std::int64_t rows;
    const std::uint64_t* inside;
    const SliceRule* rule;
};

// Every column of vectors of a band; the 64-bit words that changed, counted.
template <class V, bool kLife, bool kMeasure>
[[gnu::always_inline]] inline std::int64_t StepBandAs(const Band& b) {
    std::int64_t changedWords = 0;
    for (std::size_t w = 0; w < b.padded; w += kLanes<V>) {
        V changed{};
        if (w + kLanes<V> <= b.whole) {
            StepColumn<V, kLife, kMeasure, false>(b.src + w, b.dst + w, b.stride, b.rows, b.inside + w, *b.rule,
                                                  changed);
        } else {
            StepColumn<V, kLife, kMeasure, true>(b.src + w, b.dst + w, b.stride, b.rows, b.inside + w, *b.rule,
                                                 changed);
        }
        if constexpr (kMeasure) {
            for (std::size_t k = 0; k < kLanes<V>; ++k) changedWords += changed[k] != 0 ? 1 : 0;
        }
    }
    return changedWords;
}

template <class V>
[[gnu::always_inline]] inline std::int64_t StepBandWith(const Band& b, bool life, bool measure) {
    if (life) return measure ? StepBandAs<V, true, true>(b) : StepBandAs<V, true, false>(b);
    return measure ? StepBandAs<V, false, true>(b) : StepBandAs<V, false, false>(b);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] std::int64_t StepBandWide(const Band& b, bool life, bool measure) {
    return StepBandWith<Wide>(b, life, measure);
}
#else
std::int64_t StepBandWide(const Band& b, bool life, bool measure) { return StepBandWith<Narrow>(b, life, measure); }
#endif

std::int64_t StepBandNarrow(const Band& b, bool life, bool measure) { return StepBandWith<Narrow>(b, life, measure); }

// A thread for each this many cells (some microseconds of work): fewer
// are done before another thread wakes, and a thread woken costs a spin.
constexpr std::int64_t kCellsPerThread = 512 * 512;
// Runs of bands per thread: its own first, then it helps with the others'.
constexpr int kRunsPerThread = 2;

}  // namespace

BitGrid::BitGrid(std::int64_t width, std::int64_t height, bool torus)
    : width_(width),
      height_(height),
      torus_(torus),
      words_(static_cast<std::size_t>((width + 63) / 64)),
      // Whole 256-bit vectors, so that either width steps the same words.
      padded_((words_ + 3) & ~std::size_t{3}),
      stride_(padded_ + 2),
      bands_((height + kBand - 1) / kBand),
      inside_(padded_, 0),
      changed_(static_cast<std::size_t>(bands_), 0) {
    for (std::size_t w = 0; w < words_; ++w) inside_[w] = ~std::uint64_t{0};
    if (width % 64 != 0) inside_[words_ - 1] = (std::uint64_t{1} << (width % 64)) - 1;
    const std::size_t size = stride_ * static_cast<std::size_t>(height + 2);
    for (auto& b : buffers_) b.assign(size, 0);
}

BitGrid::BitGrid(const BitGrid& from, std::int64_t leftWords, std::int64_t top, std::int64_t width,
                 std::int64_t height)
    : BitGrid(width, height, false) {
    current_ = from.current_;
    const auto left = static_cast<std::size_t>(leftWords);
    for (int b = 0; b < 2; ++b) {
        for (std::int64_t y = 0; y < from.height_; ++y) {
            std::memcpy(&buffers_[b][At(y + top, left)], &from.buffers_[b][from.At(y, 0)],
                        from.words_ * sizeof(std::uint64_t));
        }
    }
}

std::uint64_t BitGrid::BytesFor(std::int64_t width, std::int64_t height) {
    const auto words = static_cast<std::uint64_t>((width + 63) / 64 + 6);
    return SaturatingProduct(2 * 8 * words, static_cast<std::uint64_t>(height + 2));
}

std::uint32_t BitGrid::Slice(int back, std::int64_t y, std::int64_t tx) const {
    const auto& buffer = buffers_[current_ ^ back];
    const auto word = static_cast<std::size_t>(tx / 2);
    const std::uint64_t bits = buffer[At(y, word)] & inside_[word];
    return static_cast<std::uint32_t>(bits >> (32 * (tx % 2)));
}

void BitGrid::SetSlice(std::int64_t y, std::int64_t tx, std::uint32_t bits) {
    const auto word = static_cast<std::size_t>(tx / 2);
    const unsigned shift = 32u * static_cast<unsigned>(tx % 2);
    std::uint64_t& w = buffers_[current_][At(y, word)];
    w = (w & ~(std::uint64_t{0xffffffffu} << shift)) | (static_cast<std::uint64_t>(bits) << shift);
    w &= inside_[word];
}

void BitGrid::Seal() { WrapRows(buffers_[current_].data(), 0, height_); }

// On the torus, column -1 is column W-1 and column W is column 0, row -1
// is row H-1 and row H is row 0; past an empty edge the guards stay zero.
void BitGrid::WrapRows(std::uint64_t* buffer, std::int64_t y0, std::int64_t y1) const {
    if (!torus_) return;
    const auto last = static_cast<std::size_t>(width_ - 1);
    const auto past = static_cast<std::size_t>(width_);
    const std::uint64_t pastBit = std::uint64_t{1} << (past % 64);
    for (std::int64_t y = y0; y < y1; ++y) {
        std::uint64_t* row = buffer + At(y, 0);
        const std::uint64_t first = row[0] & 1u;
        const std::uint64_t end = (row[last / 64] >> (last % 64)) & 1u;
        row[-1] = end << 63;
        std::uint64_t& beyond = row[past / 64];
        beyond = (beyond & ~pastBit) | (first != 0 ? pastBit : 0);
    }
    const std::size_t rowBytes = stride_ * sizeof(std::uint64_t);
    if (y0 == 0) std::memcpy(buffer + At(height_, 0) - 1, buffer + At(0, 0) - 1, rowBytes);
    if (y1 == height_) std::memcpy(buffer + At(-1, 0) - 1, buffer + At(height_ - 1, 0) - 1, rowBytes);
}

std::int64_t BitGrid::StepBand(const SliceRule& rule, bool life, bool wide, bool measure, std::int64_t band) {
    const std::int64_t y0 = band * kBand, y1 = std::min(height_, y0 + kBand);
    std::uint64_t* dst = buffers_[current_ ^ 1].data();
    const Band b{buffers_[current_].data() + At(y0, 0),
                 dst + At(y0, 0),
                 stride_,
                 padded_,
                 static_cast<std::size_t>(width_ / 64),
                 y1 - y0,
                 inside_.data(),
                 &rule};
    const std::int64_t changed = wide ? StepBandWide(b, life, measure) : StepBandNarrow(b, life, measure);
    WrapRows(dst, y0, y1);
    return changed;
}

std::int64_t BitGrid::Step(const SliceRule& rule, bool life, bool wide, ThreadPool& pool, bool measure) {
    const auto bands = static_cast<int>(bands_);
    const int threads =
        static_cast<int>(std::clamp<std::int64_t>(width_ * height_ / kCellsPerThread, 1, pool.Threads()));
    if (threads > 1 && bands > 1) {
        // A few runs of bands a thread, the same every generation, so that a
        // thread meets the rows it wrote; a whole number of blocks each, so
        // that each block is counted once.
        const int jobs = std::min(bands, kRunsPerThread * threads);
        const std::function<void(int, int)> job = [&](int j, int) {
            for (int band = bands * j / jobs; band < bands * (j + 1) / jobs; ++band) {
                changed_[static_cast<std::size_t>(band)] = StepBand(rule, life, wide, measure, band);
            }
        };
        pool.ParallelForNear(jobs, threads, job);
    } else {
        for (int band = 0; band < bands; ++band) {
            changed_[static_cast<std::size_t>(band)] = StepBand(rule, life, wide, measure, band);
        }
    }
    current_ ^= 1;
    std::int64_t changed = 0;
    for (const std::int64_t c : changed_) changed += c;
    return measure ? changed : 0;
}

std::int64_t BitGrid::Population() const {
    const auto& buffer = buffers_[current_];
    std::int64_t population = 0;
    for (std::int64_t y = 0; y < height_; ++y) {
        const std::uint64_t* row = buffer.data() + At(y, 0);
        for (std::size_t w = 0; w < words_; ++w) population += std::popcount(row[w] & inside_[w]);
    }
    return population;
}

void BitGrid::ReadRow(std::int64_t y, std::int64_t x, std::int64_t count, std::uint8_t* out) const {
    std::memset(out, 0, static_cast<std::size_t>(count));
    if (y < 0 || y >= height_ || x >= width_) return;
    if (x < 0) {
        // Compared before any sum: x and count come from the caller.
        if (count <= -(x + 1)) return;
        out += -x;
        count += x;
        x = 0;
    }
    const std::int64_t end = x + std::min(count, width_ - x);
    const std::uint64_t* row = buffers_[current_].data() + At(y, 0);
    for (std::int64_t c = x; c < end; ++c) {
        const auto at = static_cast<std::size_t>(c);
        *out++ = static_cast<std::uint8_t>((row[at / 64] >> (at % 64)) & 1u);
    }
}

unsigned BitGrid::Crowded() const {
    const auto& buffer = buffers_[current_];
    const std::int64_t near = std::min<std::int64_t>(32, height_);
    auto anyIn = [&](std::int64_t y0, std::int64_t y1) {
        std::uint64_t any = 0;
        for (std::int64_t y = y0; y < y1; ++y) {
            const std::uint64_t* row = buffer.data() + At(y, 0);
            for (std::size_t w = 0; w < words_; ++w) any |= row[w];
        }
        return any != 0;
    };
    unsigned sides = 0;
    if (anyIn(0, near)) sides |= kTop;
    if (anyIn(height_ - near, height_)) sides |= kBottom;
    std::uint64_t left = 0, right = 0;
    for (std::int64_t y = 0; y < height_; ++y) {
        const std::uint64_t* row = buffer.data() + At(y, 0);
        left |= row[0];
        right |= row[words_ - 1];
    }
    if ((left & 0xffffffffu) != 0) sides |= kLeft;
    if ((right >> 32) != 0) sides |= kRight;
    return sides;
}

}  // namespace grove::tile

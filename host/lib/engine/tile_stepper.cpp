#include "engine/tile_stepper.h"

#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <stdexcept>

namespace grove {

namespace {

constexpr int T = TileStepper::kSide;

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
constexpr std::array<int, 8> kDx{0, 0, -1, 1, -1, 1, -1, 1};
constexpr std::array<int, 8> kDy{-1, 1, 0, 0, -1, -1, 1, 1};
// The region of a tile that its neighbour in that direction reads.
constexpr std::array<std::uint16_t, 8> kToward{kNorth, kSouth, kWest, kEast, kNorthWest, kNorthEast, kSouthWest,
                                               kSouthEast};
// The region of the neighbour in that direction that this tile reads.
constexpr std::array<std::uint16_t, 8> kFacing{kSouth, kNorth, kEast, kWest, kSouthEast, kSouthWest, kNorthEast,
                                               kNorthWest};
constexpr std::array<int, 8> kOpposite{1, 0, 3, 2, 7, 6, 5, 4};

constexpr std::uint8_t kEscape = 0x10;
// Far enough for any run, near enough that tile and cell arithmetic never overflows.
constexpr std::int64_t kFarthest = std::int64_t{1} << 62;
bool Far(std::int64_t v) { return v > kFarthest || v < -kFarthest; }
// Looked-up tiles go to threads in runs of neighbours, a few runs per
// thread: threads working on adjacent tiles share their cache lines.
constexpr int kTilesPerJob = 64;
constexpr int kJobsPerThread = 4;
constexpr int kParallelFrom = 1024;

// Which border regions hold set bits, given the top and bottom rows and
// all rows ORed together.
std::uint16_t RegionsOf(std::uint32_t top, std::uint32_t bottom, std::uint32_t any) {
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
std::uint16_t Regions(const std::array<std::uint32_t, T>& rows) {
    std::uint32_t any = 0;
    for (const auto r : rows) any |= r;
    return RegionsOf(rows[0], rows[T - 1], any);
}

// 8 bits -> 8 bytes of 0/1, little-endian.
constexpr std::array<std::uint64_t, 256> MakeSpread() {
    std::array<std::uint64_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        std::uint64_t w = 0;
        for (unsigned b = 0; b < 8; ++b) w |= static_cast<std::uint64_t>((v >> b) & 1u) << (8 * b);
        t[v] = w;
    }
    return t;
}
constexpr std::array<std::uint64_t, 256> kSpread = MakeSpread();

void UnpackRow(std::uint32_t bits, std::uint8_t* out) {
    for (int k = 0; k < T / 8; ++k) {
        const std::uint64_t w = kSpread[(bits >> (8 * k)) & 0xffu];
        std::memcpy(out + 8 * k, &w, 8);
    }
}

// Row of 0/1 bytes -> bits; false when a byte is above 1.
bool PackRow(const std::uint8_t* in, std::uint32_t& bits) {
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
void Compare(const std::uint8_t* row, const std::uint8_t* before, std::uint32_t& nonZero, std::uint32_t& differs,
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

std::int64_t FloorDiv(std::int64_t v) { return v >> 5; }  // kSide == 32
static_assert(T == 32, "FloorDiv and the 32-bit rows assume 32-cell tiles");

std::int64_t Wrap(std::int64_t v, std::int64_t n) {
    const std::int64_t r = v % n;
    return r < 0 ? r + n : r;
}

std::int32_t Low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// What a missing neighbour reads as.
constexpr std::array<std::uint32_t, T> kNoRows{};

// Input row of a tile: bit j is column j-1, its neighbours' edge cells at
// bits 0 and T+1.
std::uint64_t HaloRow(std::uint32_t centre, std::uint32_t west, std::uint32_t east) {
    return (static_cast<std::uint64_t>(centre) << 1) | static_cast<std::uint64_t>(west >> (T - 1)) |
           (static_cast<std::uint64_t>(east & 1u) << (T + 1));
}

// Rows i and i+1 side by side: row i in the low half.
[[maybe_unused]] std::uint64_t RowPair(const std::uint32_t* row) {
    static_assert(std::endian::native == std::endian::little, "RowPair reads two rows as one little-endian word");
    std::uint64_t both;
    std::memcpy(&both, row, sizeof both);
    return both;
}

// Output columns from..to+1 of a row (from, to even, to <= T-2).
std::uint32_t ColumnSpan(int from, int to) {
    const std::uint32_t upTo = to + 2 >= T ? ~0u : (1u << (to + 2)) - 1u;
    return upTo & ~((1u << from) - 1u);
}

}  // namespace

std::size_t TileStepper::TileMap::Home(std::int64_t tx, std::int64_t ty) const {
    const auto x = static_cast<std::uint64_t>(tx);
    const auto y = static_cast<std::uint64_t>(ty);
    std::uint64_t h = (x * 0x9E3779B97F4A7C15ULL) ^ (y * 0xC2B2AE3D27D4EB4FULL);
    h ^= h >> 29;
    return static_cast<std::size_t>((h * 0xBF58476D1CE4E5B9ULL) >> shift_);
}

TileStepper::Tile* TileStepper::TileMap::Find(std::int64_t tx, std::int64_t ty) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Home(tx, ty);; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.tile == nullptr) return nullptr;
        if (slot.tx == tx && slot.ty == ty) return slot.tile;
    }
}

void TileStepper::TileMap::Insert(Tile* t) {
    if ((count_ + 1) * 2 > slots_.size()) Resize(std::max<std::size_t>(64, slots_.size() * 2));
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Home(t->tx, t->ty);
    while (slots_[i].tile != nullptr) i = (i + 1) & mask;
    slots_[i] = {t->tx, t->ty, t};
    ++count_;
}

void TileStepper::TileMap::Erase(const Tile* t) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Home(t->tx, t->ty);
    while (slots_[i].tile != t) i = (i + 1) & mask;
    // Pull back the entries after the hole that may not be left behind it.
    for (std::size_t j = (i + 1) & mask; slots_[j].tile != nullptr; j = (j + 1) & mask) {
        const std::size_t home = Home(slots_[j].tx, slots_[j].ty);
        if (((j - home) & mask) >= ((j - i) & mask)) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = Slot{};
    --count_;
}

void TileStepper::TileMap::Resize(std::size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    shift_ = 64 - std::countr_zero(size);
    count_ = 0;
    for (const Slot& slot : old) {
        if (slot.tile != nullptr) Insert(slot.tile);
    }
}

TileStepper::TileStepper(const RuleRef& rule, Edge edge, std::int64_t width, std::int64_t height, ThreadPool& pool,
                         std::int64_t generation)
    : rule_(rule),
      edge_(edge),
      width_(edge == Edge::Plane ? 0 : width),
      height_(edge == Edge::Plane ? 0 : height),
      pool_(pool),
      generation_(generation),
      skip_(!rule.traits.readsGeneration),
      drop_(rule.traits.quiescent),
      tabulate_(!rule.traits.readsGeneration && !rule.traits.readsPosition),
      scratch_(static_cast<std::size_t>(pool.Threads())) {
    if (rule_.stateCount < 1 || rule_.stateCount > 256) {
        throw std::invalid_argument("the plug-in reports " + std::to_string(rule_.stateCount) +
                                    " states; grove holds 1 to 256");
    }
    if (edge == Edge::Plane) {
        if (!rule.traits.quiescent) {
            throw std::invalid_argument("the unbounded plane needs a quiescent rule (an empty block stays empty)");
        }
        return;
    }
    if (width_ < 1 || height_ < 1) throw std::invalid_argument("the grid must be at least 1 by 1");
    tilesWide_ = (width_ + T - 1) / T;
    tilesHigh_ = (height_ + T - 1) / T;
    // A rule that makes cells out of nothing needs every tile, always.
    if (!drop_) {
        for (std::int64_t ty = 0; ty < tilesHigh_; ++ty) {
            for (std::int64_t tx = 0; tx < tilesWide_; ++tx) Create(tx, ty);
        }
    }
}

TileStepper::~TileStepper() = default;

CellRect TileStepper::Extent() const {
    if (edge_ == Edge::Plane) return {};
    return {0, 0, width_, height_};
}

bool TileStepper::InGrid(std::int64_t x, std::int64_t y) const {
    return edge_ == Edge::Plane || (x >= 0 && y >= 0 && x < width_ && y < height_);
}

int TileStepper::RowsIn(const Tile& t) const {
    if (edge_ == Edge::Plane) return T;
    return static_cast<int>(std::min<std::int64_t>(T, height_ - t.ty * T));
}

int TileStepper::ColumnsIn(const Tile& t) const {
    if (edge_ == Edge::Plane) return T;
    return static_cast<int>(std::min<std::int64_t>(T, width_ - t.tx * T));
}

TileStepper::Tile* TileStepper::Find(std::int64_t tx, std::int64_t ty) const {
    return map_.Find(tx, ty);
}

bool TileStepper::NeighbourCoords(std::int64_t tx, std::int64_t ty, int direction, std::int64_t& nx,
                                  std::int64_t& ny) const {
    nx = tx + kDx[static_cast<std::size_t>(direction)];
    ny = ty + kDy[static_cast<std::size_t>(direction)];
    switch (edge_) {
        case Edge::Plane: return true;
        case Edge::Empty: return nx >= 0 && ny >= 0 && nx < tilesWide_ && ny < tilesHigh_;
        case Edge::Torus:
            nx = Wrap(nx, tilesWide_);
            ny = Wrap(ny, tilesHigh_);
            return true;
    }
    return false;
}

TileStepper::Tile* TileStepper::Create(std::int64_t tx, std::int64_t ty) {
    Tile* t;
    if (!spare_.empty()) {
        t = spare_.back();
        spare_.pop_back();
        // Anew, without clearing its 2 KB of cells.
        std::destroy_at(t);
        std::construct_at(t);
    } else {
        owned_.push_back(std::make_unique_for_overwrite<Tile>());
        t = owned_.back().get();
    }
    t->tx = tx;
    t->ty = ty;
    if (edge_ != Edge::Plane) {
        t->partial = (tx + 1) * T > width_ || (ty + 1) * T > height_;
        const bool ragged = width_ % T != 0 || height_ % T != 0;
        const bool onEdge = tx == 0 || ty == 0 || tx == tilesWide_ - 1 || ty == tilesHigh_ - 1;
        t->slowHalo = edge_ == Edge::Torus && ragged && onEdge;
    }
    // Under a quiescent rule a new tile is zero now and was zero before, a
    // true history; otherwise it has none and must be computed.
    t->forceDiff = !drop_;
    t->diff = drop_ ? 0 : kEverywhere;
    if (!drop_) Queue(*t);
    t->index = tiles_.size();
    tiles_.push_back(t);
    map_.Insert(t);
    for (int d = 0; d < 8; ++d) {
        std::int64_t nx, ny;
        if (!NeighbourCoords(tx, ty, d, nx, ny)) continue;
        Tile* n = (nx == tx && ny == ty) ? t : Find(nx, ny);
        t->near[static_cast<std::size_t>(d)] = n;
        if (n != nullptr) n->near[static_cast<std::size_t>(kOpposite[static_cast<std::size_t>(d)])] = t;
    }
    return t;
}

void TileStepper::Destroy(Tile* t) {
    for (std::size_t b = 0; b < 2; ++b) {
        population_[b] -= t->population[b];
        nonBinary_[b] -= static_cast<int>(!t->binary[b]);
    }
    for (std::size_t d = 0; d < 8; ++d) {
        Tile* n = t->near[d];
        if (n != nullptr && n != t) n->near[static_cast<std::size_t>(kOpposite[d])] = nullptr;
    }
    map_.Erase(t);
    Tile* last = tiles_.back();
    tiles_[t->index] = last;
    last->index = t->index;
    tiles_.pop_back();
    spare_.push_back(t);
}

void TileStepper::CatchUpBytes(Tile& t, std::size_t buffer) {
    if (!t.bytesBehind[buffer]) return;
    for (std::size_t r = 0; r < T; ++r) UnpackRow(t.bits[buffer][r], &t.cells[buffer][r * T]);
    t.bytesBehind[buffer] = false;
}

void TileStepper::RowCells(const Tile& t, std::size_t buffer, int r, int c, int count, std::uint8_t* out) {
    const auto at = static_cast<std::size_t>(r * T + c);
    if (!t.binary[buffer]) {
        std::memcpy(out, &t.cells[buffer][at], static_cast<std::size_t>(count));
        return;
    }
    const std::uint32_t bits = t.bits[buffer][static_cast<std::size_t>(r)];
    if (count == 1) {
        *out = static_cast<std::uint8_t>((bits >> c) & 1u);
        return;
    }
    alignas(8) std::array<std::uint8_t, T> row;
    UnpackRow(bits, row.data());
    std::memcpy(out, &row[static_cast<std::size_t>(c)], static_cast<std::size_t>(count));
}

void TileStepper::Refresh(Tile& t, int buffer) {
    const auto b = static_cast<std::size_t>(buffer);
    bool binary = true;
    std::int32_t population = 0;
    Rows nonZero{};
    for (int r = 0; r < T; ++r) {
        const std::uint8_t* row = &t.cells[b][static_cast<std::size_t>(r * T)];
        std::uint32_t bits = 0;
        for (int c = 0; c < T; ++c) bits |= static_cast<std::uint32_t>(row[c] != 0) << c;
        std::uint32_t packed;
        binary = PackRow(row, packed) && binary;
        nonZero[static_cast<std::size_t>(r)] = bits;
        population += std::popcount(bits);
    }
    t.bits[b] = nonZero;
    nonBinary_[b] += static_cast<int>(!binary) - static_cast<int>(!t.binary[b]);
    t.binary[b] = binary;
    t.bytesBehind[b] = false;
    population_[b] += population - t.population[b];
    t.population[b] = population;
    t.nonZero[b] = Regions(nonZero);
}

void TileStepper::Queue(Tile& t) {
    if (t.queued) return;
    t.queued = true;
    hot_.push_back(&t);
}

void TileStepper::MarkEdited(Tile& t) {
    t.diff = kEverywhere;
    const auto cur = static_cast<std::size_t>(phase_);
    t.diffRows[cur].fill(~0u);
    t.diffLo[cur] = 0;
    t.diffHi[cur] = T - 1;
    t.diffStep[cur] = steps_;
    t.forceDiff = true;
    Queue(t);
}

void TileStepper::Place(const Grid& grid, std::int64_t x0, std::int64_t y0) {
    if (grid.width <= 0 || grid.height <= 0) return;
    if (Far(x0) || Far(y0)) {
        throw std::out_of_range("a pattern on the plane must lie within 2^62 cells of the origin");
    }
    const std::size_t cur = static_cast<std::size_t>(phase_);
    const std::int64_t tx0 = FloorDiv(x0), tx1 = FloorDiv(x0 + grid.width - 1);
    const std::int64_t ty0 = FloorDiv(y0), ty1 = FloorDiv(y0 + grid.height - 1);
    // The part of the pattern a tile holds: rows gy0..gy1-1, columns
    // gx0..gx1-1 in the engine's coordinates, inside the grid when bounded.
    const std::int64_t xEnd = x0 + grid.width, yEnd = y0 + grid.height;
    for (std::int64_t ty = ty0; ty <= ty1; ++ty) {
        std::int64_t gy0 = std::max(y0, ty * T), gy1 = std::min(yEnd, (ty + 1) * T);
        if (edge_ != Edge::Plane) {
            gy0 = std::max<std::int64_t>(gy0, 0);
            gy1 = std::min(gy1, height_);
        }
        for (std::int64_t tx = tx0; tx <= tx1; ++tx) {
            std::int64_t gx0 = std::max(x0, tx * T), gx1 = std::min(xEnd, (tx + 1) * T);
            if (edge_ != Edge::Plane) {
                gx0 = std::max<std::int64_t>(gx0, 0);
                gx1 = std::min(gx1, width_);
            }
            if (gx0 >= gx1 || gy0 >= gy1) continue;
            const auto run = static_cast<std::size_t>(gx1 - gx0);
            auto source = [&](std::int64_t gy) {
                return &grid.cells[static_cast<std::size_t>(gy - y0) * static_cast<std::size_t>(grid.width) +
                                   static_cast<std::size_t>(gx0 - x0)];
            };
            Tile* t = Find(tx, ty);
            bool any = t != nullptr;
            for (std::int64_t gy = gy0; gy < gy1 && !any; ++gy) {
                const std::uint8_t* row = source(gy);
                any = std::any_of(row, row + run, [](std::uint8_t c) { return c != 0; });
            }
            if (!any) continue;
            if (t == nullptr) t = Create(tx, ty);
            CatchUpBytes(*t, cur);
            for (std::int64_t gy = gy0; gy < gy1; ++gy) {
                const auto at = static_cast<std::size_t>((gy - ty * T) * T + (gx0 - tx * T));
                std::memcpy(&t->cells[cur][at], source(gy), run);
            }
            Refresh(*t, phase_);
            MarkEdited(*t);
        }
    }
}

void TileStepper::Place(const SparsePattern& pattern) {
    const std::size_t cur = static_cast<std::size_t>(phase_);
    std::vector<Tile*> touched;
    ++stamp_;
    for (const CellRun& run : pattern.Runs()) {
        std::int64_t x0 = run.x, x1 = run.x + run.length;
        if (edge_ != Edge::Plane) {
            if (run.y < 0 || run.y >= height_) continue;
            x0 = std::max<std::int64_t>(x0, 0);
            x1 = std::min(x1, width_);
        } else if (Far(run.y) || Far(x0) || Far(x1)) {
            throw std::out_of_range("a pattern on the plane must lie within 2^62 cells of the origin");
        }
        const std::int64_t ty = FloorDiv(run.y);
        for (std::int64_t x = x0; x < x1;) {
            const std::int64_t tx = FloorDiv(x);
            const std::int64_t end = std::min(x1, (tx + 1) * T);
            Tile* t = Find(tx, ty);
            if (t == nullptr) t = Create(tx, ty);
            if (Visit(*t)) {
                CatchUpBytes(*t, cur);
                touched.push_back(t);
            }
            std::memset(&t->cells[cur][static_cast<std::size_t>((run.y - ty * T) * T + (x - tx * T))], run.state,
                        static_cast<std::size_t>(end - x));
            x = end;
        }
    }
    for (Tile* t : touched) {
        Refresh(*t, phase_);
        MarkEdited(*t);
    }
}

SparsePattern TileStepper::ToPattern() const {
    const auto cur = static_cast<std::size_t>(phase_);
    SparsePattern pattern;
    std::array<std::uint8_t, T> row{};
    for (const Tile* t : tiles_) {
        if (t->population[cur] == 0) continue;
        for (int r = 0; r < T; ++r) {
            if (t->binary[cur] && t->bits[cur][static_cast<std::size_t>(r)] == 0) continue;
            RowCells(*t, cur, r, 0, T, row.data());
            for (int c = 0; c < T;) {
                int end = c + 1;
                while (end < T && row[static_cast<std::size_t>(end)] == row[static_cast<std::size_t>(c)]) ++end;
                pattern.Add(t->tx * T + c, t->ty * T + r, end - c, row[static_cast<std::size_t>(c)]);
                c = end;
            }
        }
    }
    return pattern;
}

void TileStepper::Set(std::int64_t x, std::int64_t y, std::uint8_t state) {
    if (!InGrid(x, y) || Far(x) || Far(y)) return;
    const std::int64_t tx = FloorDiv(x), ty = FloorDiv(y);
    Tile* t = Find(tx, ty);
    if (t == nullptr) {
        if (state == 0) return;
        t = Create(tx, ty);
    }
    CatchUpBytes(*t, static_cast<std::size_t>(phase_));
    t->cells[static_cast<std::size_t>(phase_)][static_cast<std::size_t>((y - ty * T) * T + (x - tx * T))] = state;
    Refresh(*t, phase_);
    MarkEdited(*t);
}

std::optional<RangeError> TileStepper::Advance(std::int64_t n) {
    for (std::int64_t i = 0; i < n && !Interrupted(); ++i) {
        if (auto error = Step()) return error;
    }
    return std::nullopt;
}

// A tile that stayed zero for two generations with nothing changing beside
// it is the same as no tile at all.
bool TileStepper::Doomed(const Tile& t) const {
    const auto cur = static_cast<std::size_t>(phase_);
    if (t.population[cur] != 0 || t.forceDiff) return false;
    if (skip_ && (t.population[cur ^ 1] != 0 || t.diff != 0)) return false;
    for (std::size_t d = 0; d < 8; ++d) {
        const Tile* n = t.near[d];
        if (n == nullptr) continue;
        const std::uint16_t facing = skip_ ? n->diff : n->nonZero[cur];
        if ((facing & kFacing[d]) != 0) return false;
    }
    return true;
}

// Only a tile computed in the last generation can have become prunable: one
// left alone since had no change beside it when it was last computed.
void TileStepper::Prune() {
    if (!drop_) return;
    doomed_.clear();
    for (Tile* t : skip_ ? lastActive_ : tiles_) {
        if (Doomed(*t)) doomed_.push_back(t);
    }
    for (Tile* t : doomed_) Destroy(t);
}

// Where a border may feed cells into an absent neighbour, that neighbour is
// made (rules read every generation: every tile, every generation).
void TileStepper::Grow() {
    if (!drop_ || skip_) return;
    const auto cur = static_cast<std::size_t>(phase_);
    // Creating appends to tiles_: only the tiles there at the start.
    const std::size_t count = tiles_.size();
    for (std::size_t i = 0; i < count; ++i) {
        Tile* t = tiles_[i];
        const std::uint16_t feeds = t->nonZero[cur];
        if (feeds == 0) continue;
        for (std::size_t d = 0; d < 8; ++d) {
            if (t->near[d] != nullptr || (feeds & kToward[d]) == 0) continue;
            std::int64_t nx, ny;
            if (NeighbourCoords(t->tx, t->ty, static_cast<int>(d), nx, ny)) Create(nx, ny);
        }
    }
}

// A tile sleeps when its input repeats the one of two generations before:
// its result is then the one already in its other buffer. What a changed
// border feeds into an absent neighbour makes that neighbour.
void TileStepper::Schedule() {
    active_.clear();
    if (!skip_) {
        active_ = tiles_;
        return;
    }
    ++stamp_;
    static_assert(kNorth == 1 && kSouth == 2 && kWest == 4 && kEast == 8 && kNorthWest == 16 &&
                  kNorthEast == 32 && kSouthWest == 64 && kSouthEast == 128);
    const auto cur = static_cast<std::size_t>(phase_);
    auto activate = [&](Tile& t) {
        if (!Visit(t)) return;
        active_.push_back(&t);
        t.inputRows = 0;
    };
    // The input rows (bit i: row i-1) of its own that a tile changed.
    auto ownRows = [&](const Tile& t) {
        const int lo = t.diffLo[cur], hi = t.diffHi[cur];
        return lo > hi ? std::uint64_t{0} : ((std::uint64_t{2} << (hi + 1)) - 1) & ~((std::uint64_t{2} << lo) - 1);
    };
    // A changed border reaches the tiles to the north as their input row
    // below the last (T+1), those to the south as the row above the first
    // (0), those to the west and east in the rows that changed.
    constexpr std::uint64_t kBelowLast = std::uint64_t{1} << (T + 1), kAboveFirst = 1;
    for (Tile* t : hot_) {
        activate(*t);
        // Hot tiles changed in the last generation: their ranges are fresh.
        const std::uint64_t own = ownRows(*t);
        t->inputRows |= own;
        const std::array<std::uint64_t, 8> feeds{kBelowLast, kAboveFirst, own,         own,
                                                 kBelowLast, kBelowLast,  kAboveFirst, kAboveFirst};
        // Bit d of the regions is the one that direction d reads.
        for (unsigned toward = t->diff & 0xffu; toward != 0; toward &= toward - 1) {
            const auto d = static_cast<std::size_t>(std::countr_zero(toward));
            Tile* n = t->near[d];
            if (n == nullptr) {
                std::int64_t nx, ny;
                if (!drop_ || !NeighbourCoords(t->tx, t->ty, static_cast<int>(d), nx, ny)) continue;
                n = Create(nx, ny);
            }
            activate(*n);
            n->inputRows |= feeds[d];
        }
    }
}

std::optional<RangeError> TileStepper::Step() {
    Prune();
    Grow();
    Schedule();
    if (tabulate_ && !tabulated_) {
        // The sliced path needs 512 calls of the rule, the table 262,144.
        BuildSliceTerms();
        if (!sliced_) BuildTable();
        tabulated_ = true;
    }
    for (auto& s : scratch_) {
        s.error.reset();
        s.populationChange = 0;
        s.nonBinaryChange = 0;
        s.called = false;
    }
    const int count = static_cast<int>(active_.size());
    // A tile of rule calls is worth a thread to itself; looked-up tiles are
    // cheap, and waking the other threads costs more than a few of them.
    const int perJob = calledLastStep_       ? 1
                       : count < kParallelFrom ? std::max(1, count)
                                               : std::max(kTilesPerJob, count / (kJobsPerThread * pool_.Threads()));
    const int jobs = (count + perJob - 1) / perJob;
    pool_.ParallelFor(jobs, [&](int job, int thread) {
        Scratch& s = scratch_[static_cast<std::size_t>(thread)];
        const int last = std::min(count, (job + 1) * perJob);
        for (int i = job * perJob; i < last; ++i) Compute(*active_[static_cast<std::size_t>(i)], s);
    });
    std::optional<RangeError> first;
    const auto next = static_cast<std::size_t>(phase_ ^ 1);
    for (auto& s : scratch_) {
        nonBinary_[next] += s.nonBinaryChange;
        if (s.error && (!first || std::pair(s.error->y, s.error->x) < std::pair(first->y, first->x))) first = s.error;
    }
    if (first) {
        // The buffers of the generation before are spent: no tile may sleep
        // on them until it has been computed again.
        population_[next] = 0;
        for (Tile* t : tiles_) {
            MarkEdited(*t);
            population_[next] += t->population[next];
        }
        return first;
    }
    calledLastStep_ = false;
    for (const auto& s : scratch_) {
        population_[next] += s.populationChange;
        calledLastStep_ = calledLastStep_ || s.called;
    }
    hot_.clear();
    for (Tile* t : active_) {
        t->queued = false;
        if (t->diff != 0) Queue(*t);
    }
    lastActive_.swap(active_);
    phase_ ^= 1;
    ++generation_;
    ++steps_;
    stepped_ = true;
    return std::nullopt;
}

void TileStepper::Compute(Tile& t, Scratch& s) {
    if (tabulate_ && !t.slowHalo && !t.partial && (sliced_ ? ComputeBySlices(t, s) : ComputeByTable(t, s))) return;
    s.called = true;
    ComputeByCalls(t, s);
}

void TileStepper::BuildTable() {
    table_.assign(1u << 16, 0);
    const auto limit = static_cast<std::uint32_t>(std::min(rule_.stateCount, 2));
    for (std::uint32_t index = 0; index < (1u << 16); ++index) {
        auto at = [&](int r, int c) { return static_cast<std::int32_t>((index >> (4 * r + c)) & 1u); };
        std::uint8_t entry = 0;
        for (int k = 0; k < 4; ++k) {
            const int r = 1 + k / 2, c = 1 + k % 2;
            const std::int32_t v = rule_.fn(0, 0, 0, at(r - 1, c - 1), at(r - 1, c), at(r - 1, c + 1), at(r, c - 1),
                                            at(r, c), at(r, c + 1), at(r + 1, c - 1), at(r + 1, c), at(r + 1, c + 1));
            if (static_cast<std::uint32_t>(v) >= limit) {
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
    sliced_ = false;
    sliceTermCount_ = 0;
    const auto limit = static_cast<std::uint32_t>(std::min(rule_.stateCount, 2));
    // By centre, then count: -1 not seen yet.
    std::array<std::array<int, 9>, 2> seen;
    for (auto& row : seen) row.fill(-1);
    for (std::uint32_t block = 0; block < (1u << 9); ++block) {
        const std::int32_t v = OnTwoStateBlock(rule_, block);
        if (static_cast<std::uint32_t>(v) >= limit) return;
        const auto centre = static_cast<std::size_t>((block >> 4) & 1u);
        const auto count = static_cast<std::size_t>(std::popcount(block & ~(1u << 4)));
        int& slot = seen[centre][count];
        if (slot != -1 && slot != v) return;
        slot = v;
    }
    // Terms by the count of the whole block, centre included (0..9).
    for (int total = 0; total <= 9; ++total) {
        const bool dead = total <= 8 && seen[0][static_cast<std::size_t>(total)] == 1;
        const bool live = total >= 1 && seen[1][static_cast<std::size_t>(total - 1)] == 1;
        if (!dead && !live) continue;
        SliceTerm& term = sliceTerms_[static_cast<std::size_t>(sliceTermCount_++)];
        for (std::size_t b = 0; b < 4; ++b) term.bits[b] = ((total >> b) & 1) != 0 ? ~std::uint64_t{0} : 0;
        term.live = live ? ~std::uint64_t{0} : 0;
        term.dead = dead ? ~std::uint64_t{0} : 0;
    }
    sliced_ = true;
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
            diffs[d] = fresh ? n->diffRows[cur].data() : kNoRows.data();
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
    if (!NeighbourhoodBinary(t)) return false;
    const bool history = !t.forceDiff && t.binary[next];
    // Output rows r0..r1 are computed.
    int r0 = 0, r1 = T - 1;
    if (history) {
        // Input rows that differ from two generations before, as the
        // schedule found them: no neighbour need be asked.
        const std::uint64_t changed = t.inputRows;
        if (changed == 0) {
            t.diff = 0;
            return true;
        }
        const int lo = std::countr_zero(changed), hi = 63 - std::countl_zero(changed);
        // Output row r reads input rows r..r+2.
        r0 = std::max(0, lo - 2);
        r1 = std::min(T - 1, hi);
    }
    // Rows needing it are committed; a multiple of four rows computed (a
    // row recomputed where nothing changed comes out as it was).
    const int need0 = r0, need1 = r1;
    r1 = r0 + ((r1 - r0) | 3);
    if (r1 > T - 1) {
        r0 -= r1 - (T - 1);
        r1 = T - 1;
    }
    // Per input row, how many of each three neighbouring cells are 1, in
    // two bit planes; bit c is output column c.
    std::array<std::uint32_t, T + 2> ones, twos;
    auto count = [&](int i, std::uint64_t a) {
        const auto ii = static_cast<std::size_t>(i);
        const std::uint64_t b = a >> 1, c = a >> 2, ab = a ^ b;
        ones[ii] = static_cast<std::uint32_t>(ab ^ c);
        twos[ii] = static_cast<std::uint32_t>((a & b) | (ab & c));
    };
    {
        auto rowsOf = [&](std::size_t d) {
            const Tile* n = t.near[d];
            return n != nullptr ? n->bits[cur].data() : kNoRows.data();
        };
        int lo = r0, hi = r1 + 2;
        if (lo == 0) {
            count(0, HaloRow(rowsOf(0)[T - 1], rowsOf(4)[T - 1], rowsOf(5)[T - 1]));
            lo = 1;
        }
        if (hi == T + 1) {
            count(T + 1, HaloRow(rowsOf(1)[0], rowsOf(6)[0], rowsOf(7)[0]));
            hi = T;
        }
        const std::uint32_t* centre = t.bits[cur].data();
        const std::uint32_t* west = rowsOf(2);
        const std::uint32_t* east = rowsOf(3);
        for (int i = lo; i <= hi; ++i) {
            const auto r = static_cast<std::size_t>(i - 1);
            count(i, HaloRow(centre[r], west[r], east[r]));
        }
    }
    Rows out;
    SliceRows(ones.data(), twos.data(), t.bits[cur].data(), r0, r1, out.data());
    if (!history) {
        CommitWhole(t, out, s);
    } else {
        CommitRows(t, out, need0, need1, s);
    }
    return true;
}

// Output rows r0..r1 (whole groups of four) from the horizontal counts of
// input rows r0..r1+2 and the centres.
void TileStepper::SliceRows(const std::uint32_t* ones, const std::uint32_t* twos, const std::uint32_t* centres, int r0,
                            int r1, std::uint32_t* out) const {
    const SliceTerm* terms = sliceTerms_.data();
    const int termCount = sliceTermCount_;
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
    // Only the table path reads differs, cell by cell.
    const bool keepRows = !sliced_;
    Rows& differs = t.diffRows[next];
    if (keepRows) {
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
        if (keepRows) differs[ri] = d;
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

// The tile and a one-cell ring around it, as the rule sees them.
void TileStepper::GatherHalo(const Tile& t, std::uint8_t* halo) const {
    constexpr int P = T + 2;
    const auto cur = static_cast<std::size_t>(phase_);
    if (t.slowHalo) {
        for (int r = -1; r <= T; ++r) {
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
    for (int r = 0; r < T; ++r) {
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
    edgeRow(&halo[0], near[0], near[4], near[5], T - 1);
    edgeRow(&halo[(T + 1) * P], near[1], near[6], near[7], 0);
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

void TileStepper::ComputeByCalls(Tile& t, Scratch& s) {
    constexpr int P = T + 2;
    const auto cur = static_cast<std::size_t>(phase_);
    const auto next = cur ^ 1;
    std::uint8_t* halo = s.halo.data();
    GatherHalo(t, halo);
    const int rows = RowsIn(t), columns = ColumnsIn(t);
    const std::int32_t generation = RuleGeneration(generation_);
    const auto limit = static_cast<std::uint32_t>(rule_.stateCount);
    const std::int64_t x0 = t.tx * T, y0 = t.ty * T;
    std::uint8_t* out = s.out.data();
    std::memset(out, 0, kCells);
    // Locals, so that the byte stores below cannot make them reload.
    const RuleFn fn = rule_.fn;
    const std::int32_t x0Low = Low32(x0);
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* up = &halo[r * P];
        const std::uint8_t* mid = up + P;
        const std::uint8_t* down = mid + P;
        const std::int32_t row = Low32(y0 + r);
        for (int c = 0; c < columns; ++c) {
            const std::int32_t v =
                fn(generation, static_cast<std::int32_t>(static_cast<std::uint32_t>(x0Low) + static_cast<std::uint32_t>(c)),
                   row, up[c], up[c + 1], up[c + 2], mid[c], mid[c + 1], mid[c + 2], down[c], down[c + 1], down[c + 2]);
            if (static_cast<std::uint32_t>(v) >= limit) [[unlikely]] {
                // Cells are visited in row-major order: this is the tile's first.
                const RangeError e{x0 + c, y0 + r, generation_, v, rule_.stateCount};
                if (!s.error || std::pair(e.y, e.x) < std::pair(s.error->y, s.error->x)) s.error = e;
                return;
            }
            out[r * T + c] = static_cast<std::uint8_t>(v);
        }
    }
    Rows nonZero, differs;
    bool binary = true;
    CatchUpBytes(t, next);
    const std::uint8_t* old = t.cells[next].data();
    std::uint32_t high = 0;
    for (int r = 0; r < T; ++r) {
        const auto ri = static_cast<std::size_t>(r);
        Compare(&out[r * T], &old[r * T], nonZero[ri], differs[ri], high);
    }
    binary = high == 0;
    std::memcpy(t.cells[next].data(), out, kCells);
    Commit(t, nonZero, differs, binary, s);
}

void TileStepper::Commit(Tile& t, const Rows& nonZero, const Rows& differs, bool binary, Scratch& s) {
    const auto next = static_cast<std::size_t>(phase_ ^ 1);
    std::int32_t population = 0;
    for (const auto r : nonZero) population += std::popcount(r);
    t.bits[next] = nonZero;
    s.nonBinaryChange += static_cast<int>(!binary) - static_cast<int>(!t.binary[next]);
    t.binary[next] = binary;
    s.populationChange += population - t.population[next];
    t.population[next] = population;
    t.nonZero[next] = Regions(nonZero);
    std::uint16_t diff = Regions(differs);
    t.diffRows[next] = differs;
    // A ragged torus edge does not line up with the regions: any change counts everywhere.
    if (t.forceDiff || ((t.slowHalo || t.partial) && diff != 0)) {
        diff = kEverywhere;
        t.diffRows[next].fill(~0u);
    }
    t.diffLo[next] = 0;
    t.diffHi[next] = T - 1;
    t.diffStep[next] = steps_ + 1;
    t.diff = diff;
    t.forceDiff = false;
}

std::int64_t TileStepper::Population() const {
    return population_[static_cast<std::size_t>(phase_)];
}

std::int64_t TileStepper::ChangedLastGeneration() const {
    if (!stepped_) return -1;
    // Every tile's other buffer holds the generation before, whether it
    // was computed or slept.
    const auto cur = static_cast<std::size_t>(phase_);
    std::int64_t changed = 0;
    for (const Tile* t : tiles_) {
        if (t->binary[0] && t->binary[1]) {
            for (std::size_t r = 0; r < T; ++r) changed += std::popcount(t->bits[cur][r] ^ t->bits[cur ^ 1][r]);
        } else {
            std::array<std::uint8_t, T> now, before;
            for (int r = 0; r < T; ++r) {
                RowCells(*t, cur, r, 0, T, now.data());
                RowCells(*t, cur ^ 1, r, 0, T, before.data());
                for (std::size_t c = 0; c < T; ++c) changed += now[c] != before[c];
            }
        }
    }
    return changed;
}

StateCounts TileStepper::CountStates() const {
    StateCounts counts{};
    std::int64_t cells = 0;
    const auto cur = static_cast<std::size_t>(phase_);
    for (const Tile* t : tiles_) {
        if (t->binary[cur]) {
            counts[1] += t->population[cur];
            counts[0] += kCells - t->population[cur];
        } else {
            for (const auto s : t->cells[cur]) ++counts[s];
        }
        cells += kCells;
    }
    if (edge_ == Edge::Plane) {
        counts[0] = 0;
    } else {
        // Cells of absent tiles and past the grid's edge are zeros.
        counts[0] += width_ * height_ - cells;
    }
    return counts;
}

CellRect TileStepper::LiveBounds() const {
    const auto cur = static_cast<std::size_t>(phase_);
    bool found = false;
    std::int64_t minTx = 0, maxTx = 0, minTy = 0, maxTy = 0;
    for (const Tile* t : tiles_) {
        if (t->population[cur] == 0) continue;
        if (!found) {
            minTx = maxTx = t->tx;
            minTy = maxTy = t->ty;
            found = true;
        }
        minTx = std::min(minTx, t->tx);
        maxTx = std::max(maxTx, t->tx);
        minTy = std::min(minTy, t->ty);
        maxTy = std::max(maxTy, t->ty);
    }
    if (!found) return {};
    // Only the outermost tiles can hold the extreme cells.
    std::int64_t minX = (maxTx + 1) * T, maxX = minTx * T - 1, minY = (maxTy + 1) * T, maxY = minTy * T - 1;
    for (const Tile* t : tiles_) {
        if (t->population[cur] == 0) continue;
        if (t->tx != minTx && t->tx != maxTx && t->ty != minTy && t->ty != maxTy) continue;
        std::uint32_t columns = 0;
        int top = T, bottom = -1;
        for (int r = 0; r < T; ++r) {
            const std::uint32_t bits = t->bits[cur][static_cast<std::size_t>(r)];
            if (bits == 0) continue;
            columns |= bits;
            top = std::min(top, r);
            bottom = r;
        }
        minX = std::min(minX, t->tx * T + std::countr_zero(columns));
        maxX = std::max(maxX, t->tx * T + (T - 1 - std::countl_zero(columns)));
        minY = std::min(minY, t->ty * T + top);
        maxY = std::max(maxY, t->ty * T + bottom);
    }
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

void TileStepper::Read(const CellRect& rect, std::uint8_t* out) const {
    const auto cur = static_cast<std::size_t>(phase_);
    const auto stride = static_cast<std::size_t>(rect.width);
    // A band of rows within one row of tiles at a time, each tile found once.
    for (std::int64_t y = rect.y; y < rect.y + rect.height;) {
        const std::int64_t ty = FloorDiv(y);
        const auto r0 = static_cast<std::size_t>(y - ty * T);
        const auto rows = static_cast<std::size_t>(std::min<std::int64_t>(rect.y + rect.height - y, T - static_cast<std::int64_t>(r0)));
        std::uint8_t* band = out + static_cast<std::size_t>(y - rect.y) * stride;
        for (std::int64_t x = rect.x; x < rect.x + rect.width;) {
            const std::int64_t tx = FloorDiv(x);
            const auto c = static_cast<std::size_t>(x - tx * T);
            const auto run = static_cast<std::size_t>(std::min<std::int64_t>(rect.x + rect.width - x, T - static_cast<std::int64_t>(c)));
            const Tile* t = Find(tx, ty);
            std::uint8_t* to = band + static_cast<std::size_t>(x - rect.x);
            for (std::size_t r = 0; r < rows; ++r, to += stride) {
                if (t != nullptr) {
                    RowCells(*t, cur, static_cast<int>(r0 + r), static_cast<int>(c), static_cast<int>(run), to);
                } else {
                    std::memset(to, 0, run);
                }
            }
            x += static_cast<std::int64_t>(run);
        }
        y += static_cast<std::int64_t>(rows);
    }
}

}  // namespace grove

/*
 * Runs a soup until its population, or failing that a hash of the cells near the origin, repeats,
 * and answers how long to watch it from there. RunToCountingPoint drives a live engine:
 * PopulationCycle reads populations first, and only its answer 0 leads on to the hash loop, which
 * feeds LiveCells into NearHash. CountingPointOfPopulation puts recorded populations through the
 * same template, so both follow one schedule. The engine is advanced in place and is not wound
 * back.
 */
#include "census/trail.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "pattern/sparse_pattern.h"

namespace grove::census {

namespace {

constexpr std::int64_t kTile = 28;
constexpr std::int64_t kHashRadius = 120;
constexpr std::int64_t kHashEvery = 30;
constexpr int kHashReadings = 4000;
// Watched this long when no cycle shows, or the population's cycle differs.
constexpr std::int64_t kLongWatch = 1280;

// Rounds towards minus infinity, so that cells left of or above the origin get tiles of their own:
// FloorDiv(-1, 28) is -1, where plain division gives 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The tile's rows 2..29 hold its cells in bits 2..29; the rest is margin.
std::uint64_t TileHash(const std::array<std::uint32_t, 32>& rows) {
    std::uint64_t h = 0;
    for (std::uint32_t i = 2; i < 30; ++i) {
        // The product wraps at 32 bits before it is widened; a 64-bit product would change the
        // hashes and so their order.
        const std::uint32_t term = i * (rows[i] & 0x3ffffffcU);  // 32-bit on purpose
        h = h * (h + 447840759955ULL) + term;
    }
    return h;
}

// Holds stop by reference, so the function must outlive the Watch.
struct Watch {
    std::int64_t maxPopulation;
    const std::function<bool()>& stop;
};

// Advances n generations; false on a rule error, past the cap or when told
// to stop.
bool Advance(Stepper& engine, std::int64_t n, const Watch& w) {
    // An empty stop never ends the run; a set one is asked only after the generations ran and the
    // cap held.
    return !engine.Advance(n).has_value() && engine.Population() <= w.maxPopulation && !(w.stop && w.stop());
}

// The population read at 8, then 12, then 30 generations apart until it
// repeats long enough. read(n) advances n generations and reads it, or
// gives nullopt (a rule error, or no more readings). The period read, or 0.
template <typename Read>
std::optional<std::int64_t> PopulationCycle(Read read) {
    // depth counts equal readings in a row, security how many are needed. A constant population of
    // 5 differs from the initial 0 at generation 8, skips 12, then matches 15 times at 8 apart:
    // the answer is 8, at generation 140.
    int depth = 0, security = 15;
    std::int64_t previous = 0, period = 8;
    for (int i = 0; i < 1000; ++i) {
        if (i == 25) security = 20;
        if (i == 50) security = 25;
        if (i == 75) security = 30;
        if (i == 200) period = 12;
        if (i == 400) period = 30;
        const std::optional<std::int64_t> now = read(period);
        if (!now) return std::nullopt;
        if (*now == previous) {
            ++depth;
        } else {
            depth = 0;
            if (period < 30) {
                // A changed reading uses up two counts of i and 12 more generations, whose reading
                // is dropped: the next one is compared with the reading before them.
                ++i;
                if (!read(12)) return std::nullopt;
            }
        }
        previous = *now;
        if (depth == security) return period;
    }
    // 0 says that no cycle showed, which callers must keep apart from nullopt, a run broken off.
    return 0;
}

std::optional<std::int64_t> PopulationCycle(Stepper& engine, const Watch& w) {
    return PopulationCycle([&](std::int64_t n) -> std::optional<std::int64_t> {
        if (!Advance(engine, n, w)) return std::nullopt;
        return engine.Population();
    });
}

}  // namespace

Cells LiveCells(const Stepper& engine) {
    Cells cells;
    const SparsePattern pattern = engine.ToPattern();
    for (const CellRun& run : pattern.Runs()) {
        for (std::int64_t i = 0; i < run.length; ++i) cells.push_back({run.x + i, run.y, run.state});
    }
    return cells;
}

std::uint64_t NearHash(const Cells& cells, std::int64_t radius) {
    std::map<std::pair<std::int64_t, std::int64_t>, std::array<std::uint32_t, 32>> tiles;
    for (const Cell& c : cells) {
        // Tile rows are staggered by half a tile per band, to tile the
        // plane in hexagons.
        const std::int64_t band = FloorDiv(c.y, kTile);
        const std::int64_t ax = c.x - band * (kTile / 2);
        const std::int64_t tx = FloorDiv(ax, kTile);
        const std::int64_t tw = -band;
        // Squared distance on the hexagonal grid, the edge excluded: with radius 120 tile (119, 0)
        // counts and (120, 0) does not.
        if (tx * tx + tw * tw - tx * tw >= radius * radius) continue;
        auto& rows = tiles[{tx, tw}];
        // Cell (-1, -1) has band -1 and ax 13, so it sets bit 15 of row 29 in tile (0, 1). The
        // cell's state plays no part.
        rows[static_cast<std::size_t>(c.y - band * kTile + 2)] |= std::uint32_t{1} << (ax - tx * kTile + 2);
    }
    std::uint64_t sum = 0;
    for (const auto& [at, rows] : tiles) {
        // The offset makes negative tile numbers positive, so each keeps to its own 32 bits.
        const std::uint64_t coords = (static_cast<std::uint64_t>(at.first) + 0x80000000ULL) +
                                     ((static_cast<std::uint64_t>(at.second) + 0x80000000ULL) << 32);
        // A wrapping sum, so the order of the tiles does not matter.
        sum += TileHash(rows) * (coords ^ 3141592653589793ULL);
    }
    return sum;
}

std::optional<CountingPoint> CountingPointOfPopulation(const std::vector<std::int64_t>& mass) {
    std::size_t at = 0;
    const std::optional<std::int64_t> cycle = PopulationCycle([&](std::int64_t n) -> std::optional<std::int64_t> {
        at += static_cast<std::size_t>(n);
        if (at >= mass.size()) return std::nullopt;
        return mass[at];
    });
    if (!cycle || *cycle == 0) return std::nullopt;
    // at is the last reading's generation, and one more period is added: 140 and 8 give 148.
    return CountingPoint{static_cast<std::int64_t>(at) + *cycle, *cycle};
}

bool ChangedAfter(const std::vector<std::int64_t>& mass, std::int64_t from, std::int64_t period) {
    const auto n = static_cast<std::int64_t>(mass.size());
    // Starting no earlier than period keeps t - period from going below 0.
    for (std::int64_t t = std::max(from, period); t < n; ++t) {
        if (mass[static_cast<std::size_t>(t)] != mass[static_cast<std::size_t>(t - period)]) return true;
    }
    return false;
}

std::optional<std::int64_t> RunToCountingPoint(Stepper& engine, std::int64_t maxPopulation,
                                               const std::function<bool()>& stop) {
    const Watch w{maxPopulation, stop};
    const std::optional<std::int64_t> cycle = PopulationCycle(engine, w);
    if (!cycle || *cycle > 0) return cycle;
    // Hashes kept rising: a reading equal to one kept is a cycle, one
    // below drops those above it.
    std::vector<std::uint64_t> hashes;
    std::vector<std::int64_t> when;
    std::int64_t generation = 0;
    for (int j = 0; j < kHashReadings; ++j) {
        if (!Advance(engine, kHashEvery, w)) return std::nullopt;
        generation += kHashEvery;
        const std::uint64_t h = NearHash(LiveCells(engine), kHashRadius);
        std::size_t pos = 0;
        while (pos < hashes.size()) {
            // With 5 and 9 kept, a 7 passes 5, drops 9 and is added; a later 5 is a match. The
            // lowest hash of a cycle is not dropped by the others, so its return is noticed.
            if (h > hashes[pos]) {
                ++pos;
            } else if (h < hashes[pos]) {
                hashes.resize(pos);
                when.resize(pos);
                break;
            } else {
                std::int64_t period = generation - when[pos];
                std::int64_t previous = engine.Population();
                // The hash sees only the cells near the origin, so the whole population must also
                // hold for up to 20 periods. These generations move the engine on too.
                for (int i = 0; i < 20; ++i) {
                    if (!Advance(engine, period, w)) return std::nullopt;
                    const std::int64_t now = engine.Population();
                    if (now != previous) {
                        period = std::max(period, kLongWatch);
                        break;
                    }
                    previous = now;
                }
                return period;
            }
        }
        hashes.push_back(h);
        when.push_back(generation);
    }
    if (!Advance(engine, kLongWatch, w)) return std::nullopt;
    return kLongWatch;
}

}  // namespace grove::census

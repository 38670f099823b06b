/*
 * Advances a pattern one generation at a time and remembers a hash of each grid's live cells, cut
 * to their bounding box, with the box's place and the generation. The first hash met again gives
 * the period, and the difference between the two places gives the shift. On a torus the cut starts
 * after the widest empty stretch of columns and rows, and shifts are measured the short way round.
 * The search also ends when the pattern dies, a limit is reached, it is cancelled or a step fails,
 * and Describe puts the outcome into words.
 */
#include "view/identify.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace grove {
namespace {

std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 32);
}

// The size is mixed in first, so that the same bytes laid out as 2 by 3 and as 3 by 2 hash
// differently.
std::uint64_t HashCells(const std::vector<std::uint8_t>& cells, std::int64_t width, std::int64_t height) {
    std::uint64_t h = Mix(Mix(0x243f6a8885a308d3ULL, static_cast<std::uint64_t>(width)),
                          static_cast<std::uint64_t>(height));
    std::size_t i = 0;
    for (; i + 8 <= cells.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, &cells[i], 8);
        h = Mix(h, word);
    }
    // The last cells, at most seven, do not fill a word and are gathered one by one.
    std::uint64_t tail = 0;
    for (; i < cells.size(); ++i) tail = (tail << 8) | cells[i];
    return Mix(h, tail);
}

struct Seen {
    std::int64_t generation;
    std::int64_t x;
    std::int64_t y;
};

// Where the live cells of a cyclic line begin and how long they run: after
// the longest stretch of empty places, so that a pattern across the seam
// reads as one piece.
std::pair<std::int64_t, std::int64_t> CyclicSpan(const std::vector<bool>& occupied) {
    const auto n = static_cast<std::int64_t>(occupied.size());
    std::int64_t bestGap = 0;
    std::int64_t bestEnd = 0;  // one past the gap
    std::int64_t gap = 0;
    // Two turns let a gap across the seam count as one stretch. With n = 6 and live places 2 and
    // 3, places 4, 5, 0 and 1 make a gap of 4 ending before 2, so the span is {2, 2}.
    for (std::int64_t i = 0; i < 2 * n; ++i) {
        if (!occupied[static_cast<std::size_t>(i % n)]) {
            ++gap;
            // The cap at n matters on an empty line, where the second turn would count the gap on
            // to 2n and make the length negative. A full line has no gap and gives {0, n}.
            if (gap > bestGap && gap <= n) {
                bestGap = gap;
                bestEnd = (i + 1) % n;
            }
        } else {
            gap = 0;
        }
    }
    return {bestEnd, n - bestGap};
}

// The torus's live cells cut out from where their wrapped box begins; box
// receives its place and size.
void ReadWrapped(const Stepper& engine, std::vector<std::uint8_t>& grid, std::vector<std::uint8_t>& cells,
                 CellRect& box) {
    const CellRect extent = engine.Extent();
    grid.resize(static_cast<std::size_t>(extent.width * extent.height));
    engine.Read(extent, grid.data());
    std::vector<bool> columns(static_cast<std::size_t>(extent.width));
    std::vector<bool> rows(static_cast<std::size_t>(extent.height));
    for (std::int64_t y = 0; y < extent.height; ++y) {
        for (std::int64_t x = 0; x < extent.width; ++x) {
            if (grid[static_cast<std::size_t>(y * extent.width + x)] != 0) {
                columns[static_cast<std::size_t>(x)] = true;
                rows[static_cast<std::size_t>(y)] = true;
            }
        }
    }
    const auto [x0, width] = CyclicSpan(columns);
    const auto [y0, height] = CyclicSpan(rows);
    box = {x0, y0, width, height};
    cells.resize(static_cast<std::size_t>(width * height));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            // The box may run past the right or bottom edge, so both coordinates are taken modulo
            // the extent.
            cells[static_cast<std::size_t>(y * width + x)] =
                grid[static_cast<std::size_t>(((y0 + y) % extent.height) * extent.width + (x0 + x) % extent.width)];
        }
    }
}

// The shortest way round a cycle of n from a to b.
std::int64_t CyclicDifference(std::int64_t b, std::int64_t a, std::int64_t n) {
    // The remainder of a negative number is negative or zero in C++, hence the added n. With n =
    // 10, going from 9 to 1 gives -8, then 2. Going from 1 to 9 gives 8, more than half, so -2.
    std::int64_t d = ((b - a) % n + n) % n;
    return d > n / 2 ? d - n : d;
}

// Periods until a ship moving d per period on a cycle of n is back in place.
std::int64_t Laps(std::int64_t d, std::int64_t n) { return n / std::gcd(n, std::abs(d)); }

}  // namespace

std::string Identity::Describe() const {
    const std::string caveat = note.empty() ? "" : " (" + note + ")";
    switch (kind) {
        case Kind::DiesOut: return "dies out at generation " + std::to_string(since);
        case Kind::NotFound:
            return "no repeat within " + std::to_string(generationsRun) + " generations" + caveat;
        case Kind::Repeats: break;
    }
    std::string text;
    // A shift is tested before the period, so a pattern that moves in every generation is a
    // spaceship of period 1, not a still life.
    if (dx != 0 || dy != 0) {
        text = "spaceship, period " + std::to_string(period) + ", moving (" + std::to_string(dx) + ", " +
               std::to_string(dy) + ") per period";
        if (wrapPeriod > 0) text += " (back in place every " + std::to_string(wrapPeriod) + " generations on this torus)";
    } else if (period == 1) {
        text = "still life";
    } else {
        text = "oscillator, period " + std::to_string(period);
    }
    return text + ", from generation " + std::to_string(since) + caveat;
}

Identity Identify(Stepper& engine, const IdentifyLimits& limits) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(limits.seconds));
    const bool torus = engine.edge() == Edge::Torus;
    const CellRect extent = engine.Extent();
    std::unordered_map<std::uint64_t, Seen> seen;
    std::vector<std::uint8_t> cells;
    std::vector<std::uint8_t> grid;
    Identity result;
    const std::int64_t first = engine.Generation();
    for (std::int64_t run = 0;; ++run) {
        result.generationsRun = run;
        // Death is checked before the cells are read, so the code below has a box with at least
        // one live cell.
        if (engine.Population() == 0) {
            result.kind = Identity::Kind::DiesOut;
            result.since = engine.Generation();
            return result;
        }
        CellRect box;
        if (torus) {
            ReadWrapped(engine, grid, cells, box);
        } else {
            box = engine.LiveBounds();
            cells.resize(static_cast<std::size_t>(box.width * box.height));
            engine.Read(box, cells.data());
        }
        const std::uint64_t key = HashCells(cells, box.width, box.height);
        // An existing entry is left as it was, so it holds the first sighting: a grid seen at
        // generation 7 and again at 9 has period 2, from generation 7.
        const auto [it, fresh] = seen.try_emplace(key, Seen{engine.Generation(), box.x, box.y});
        if (!fresh) {
            result.kind = Identity::Kind::Repeats;
            result.period = engine.Generation() - it->second.generation;
            result.dx = box.x - it->second.x;
            result.dy = box.y - it->second.y;
            if (torus) {
                result.dx = CyclicDifference(box.x, it->second.x, extent.width);
                result.dy = CyclicDifference(box.y, it->second.y, extent.height);
                if (result.dx != 0 || result.dy != 0) {
                    // The ship is back when both axes have come full circle. Period 4 with shift
                    // (1, 1) on a 64 by 48 torus needs lcm(64, 48) = 192 periods, 768 generations.
                    // An axis without shift counts one lap.
                    result.wrapPeriod = result.period * std::lcm(Laps(result.dx, extent.width), Laps(result.dy, extent.height));
                }
            }
            result.since = it->second.generation;
            return result;
        }
        // Limits are tested after the look, so a limit of n generations compares n + 1 grids, the
        // start included.
        if (run >= limits.generations || Clock::now() >= deadline) break;
        if (limits.cancelled != nullptr && *limits.cancelled) {
            result.note = "stopped";
            break;
        }
        if (engine.Advance(1)) break;
    }
    // Each break arrives here with kind still NotFound; since then tells where the search began.
    result.since = first;
    return result;
}

}  // namespace grove

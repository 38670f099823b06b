/*
 * Runs a pattern until it dies out, repeats or reaches a limit, and puts the outcome into words.
 * Identify advances the caller's engine in place: on the plane UntilWatch looks for the repeat,
 * while a bounded grid is searched by hashing its live box each generation. Plane results are then
 * named by running their cells alone in a Namer. For a pattern of several pieces the order
 * matters: OwnMotion first corrects the motion of pieces that seem to stand still,
 * StandingTogether then joins neighbours into machines, and Name comes last. Describe turns the
 * finished Identity into text, with like pieces counted together.
 */
#include "view/identify.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "census/cells.h"
#include "census/code.h"
#include "census/lab.h"
#include "run/until.h"

namespace grove {
namespace {

// Folds v into h so that the order of the values matters: the same words in another order are
// meant to give another hash.
std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 32);
}

// The size goes in first because the same bytes can fill boxes of different shape, such as 2 by 3
// and 3 by 2. Whole words are loaded with memcpy, which needs no alignment; their value depends on
// the machine's byte order, so hashes are comparable only between runs on like machines.
std::uint64_t HashCells(const std::vector<std::uint8_t>& cells, std::int64_t width, std::int64_t height) {
    std::uint64_t h = Mix(Mix(0x243f6a8885a308d3ULL, static_cast<std::uint64_t>(width)),
                          static_cast<std::uint64_t>(height));
    std::size_t i = 0;
    for (; i + 8 <= cells.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, &cells[i], 8);
        h = Mix(h, word);
    }
    // Takes the last 0 to 7 bytes. A tail of zeros is not ambiguous, since the size already fixes
    // how many bytes there were.
    std::uint64_t tail = 0;
    for (; i < cells.size(); ++i) tail = (tail << 8) | cells[i];
    return Mix(h, tail);
}

// The first sighting of a box's contents: when it was, and where the box began.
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
    // For 8 places with 0, 1 and 7 occupied, the gap is 2..6: bestGap is 5, bestEnd is 7, and the
    // result is {7, 3}, a span that runs 7, 0, 1.
    std::int64_t bestGap = 0;
    std::int64_t bestEnd = 0;  // one past the gap
    std::int64_t gap = 0;
    // Two rounds let a gap that crosses the seam be counted whole. The test gap <= n stops an
    // empty line from counting twice; it yields {0, 0}.
    for (std::int64_t i = 0; i < 2 * n; ++i) {
        if (!occupied[static_cast<std::size_t>(i % n)]) {
            ++gap;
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
    // Both buffers belong to the caller and keep their storage from one generation to the next.
    // Old contents do no harm, as each is filled completely.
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
    // Columns and rows are measured separately, so the box can wrap in one direction, in both or
    // in neither. Its corner counts from the extent's own corner.
    const auto [x0, width] = CyclicSpan(columns);
    const auto [y0, height] = CyclicSpan(rows);
    box = {x0, y0, width, height};
    cells.resize(static_cast<std::size_t>(width * height));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            cells[static_cast<std::size_t>(y * width + x)] =
                grid[static_cast<std::size_t>(((y0 + y) % extent.height) * extent.width + (x0 + x) % extent.width)];
        }
    }
}

// The shortest way round a cycle of n from a to b.
std::int64_t CyclicDifference(std::int64_t b, std::int64_t a, std::int64_t n) {
    // The remainder of a negative number is negative in C++, hence the added n. On a cycle of 10,
    // from 9 to 1 gives 2, and from 1 to 9 gives 8, which becomes -2. Exactly half way round stays
    // positive.
    std::int64_t d = ((b - a) % n + n) % n;
    return d > n / 2 ? d - n : d;
}

// Periods until a ship moving d per period on a cycle of n is back in place.
std::int64_t Laps(std::int64_t d, std::int64_t n) { return n / std::gcd(n, std::abs(d)); }

// Pieces larger or slower than this go unnamed: their codes would be long
// and running them alone costly.
constexpr std::size_t kNameMostCells = 10000;
constexpr std::int64_t kNameLongestPeriod = 4096;

std::int64_t PopulationOf(const std::vector<CellRun>& runs) {
    std::int64_t n = 0;
    for (const CellRun& r : runs) n += r.length;
    return n;
}

// The cells of runs, row-major; none when there are more than can be named.
census::Cells CellsOf(const std::vector<CellRun>& runs) {
    census::Cells cells;
    // Counted from the runs before any cell is expanded, so a huge pattern costs little here. Name
    // and OwnMotion take the empty list as a piece to leave unnamed.
    if (PopulationOf(runs) > static_cast<std::int64_t>(kNameMostCells)) return cells;
    for (const CellRun& r : runs) {
        for (std::int64_t i = 0; i < r.length; ++i) cells.push_back({r.x + i, r.y, r.state});
    }
    // Machines joined by StandingTogether carry their runs piece after piece, not in row order,
    // and Includes relies on this order.
    std::sort(cells.begin(), cells.end(), census::RowMajor);
    return cells;
}

// The defaults describe a piece that was never tried: no code, and not reported as depending on
// its surroundings.
struct Naming {
    std::string code;
    bool alone = true;
    bool emits = false;
};

// Every cell of part is in whole, in the same state; both row-major.
bool Includes(const census::Cells& whole, const census::Cells& part) {
    // The position in whole never moves back, because part ascends too; one pass over both lists
    // is enough.
    std::size_t i = 0;
    for (const census::Cell& c : part) {
        while (i < whole.size() && census::RowMajor(whole[i], c)) ++i;
        // A cell present at the same place but in another state counts as missing.
        if (i == whole.size() || !(whole[i] == c)) return false;
    }
    return true;
}

// Names pieces as the census names objects: from their phases run alone
// on the plane. A piece that comes back leaving cells behind is a gun;
// shapes seen before are not run again.
class Namer {
public:
    // The rule is held by reference and must outlive the Namer.
    Namer(const RuleRef& rule, std::vector<int> states) : rule_(rule), states_(std::move(states)), lab_(rule) {}

    Naming Name(const census::Cells& cells, std::int64_t generation, std::int64_t period, std::int64_t dx,
                std::int64_t dy) {
        // The default Naming returned here is not cached; the test is cheaper than building the
        // key.
        if (cells.empty() || cells.size() > kNameMostCells || period < 1 || period > kNameLongestPeriod) return {};
        // The shift is part of the key, because the same shape and period with another motion gets
        // another class and code.
        const std::string key =
            std::to_string(dx) + ' ' + std::to_string(dy) + ' ' + ShapeKey(cells, generation, period);
        const auto known = names_.find(key);
        if (known != names_.end()) return known->second;
        // Failures are stored as well, so a piece that could not be named is not run a second
        // time.
        return names_[key] = NameNew(cells, generation, period, dx, dy);
    }

    // A piece seen in the same place each period may be one of a stream
    // of ships, each taking the place of the one before: run alone, such a
    // piece comes back moved within the period. Its own period and shift
    // then, else period with no shift.
    std::tuple<std::int64_t, std::int64_t, std::int64_t> OwnMotion(const census::Cells& cells, std::int64_t generation,
                                                                   std::int64_t period) {
        // With a period of 1 there is no generation in between at which the piece could have
        // moved.
        if (period < 2 || cells.empty() || cells.size() > kNameMostCells) return {period, 0, 0};
        const census::Box box = census::BoxOf(cells);
        const std::string key = ShapeKey(cells, generation, period);
        const auto known = motions_.find(key);
        if (known != motions_.end()) return known->second;
        std::tuple<std::int64_t, std::int64_t, std::int64_t> motion{period, 0, 0};
        const auto most = static_cast<std::int64_t>(cells.size()) * 4 + 1000;
        // Index q holds the cells q generations on, with the start at 0. The run stops one short
        // of the period, where the piece is already known to be back in place.
        const std::vector<census::Cells> phases = lab_.Run(cells, generation, period - 1, most);
        // The first match wins, which gives the shortest period. A glider seen in one place every
        // 60 generations matches at q = 4, one cell along each axis, so its motion becomes period
        // 4 with that shift.
        for (std::size_t q = 1; q < phases.size(); ++q) {
            const census::Box moved = census::BoxOf(phases[q]);
            const std::int64_t dx = moved.x0 - box.x0, dy = moved.y0 - box.y0;
            if ((dx != 0 || dy != 0) && census::EqualShifted(phases[q], cells, dx, dy)) {
                motion = {static_cast<std::int64_t>(q), dx, dy};
                break;
            }
        }
        return motions_[key] = motion;
    }

private:
    // The cells relative to their box, with the period; and the generation
    // for a rule that reads it, since then the shape alone does not say what it does.
    std::string ShapeKey(const census::Cells& cells, std::int64_t generation, std::int64_t period) const {
        const census::Box box = census::BoxOf(cells);
        // Two cells side by side in state 1 with period 1 give "1 0,0,1 1,0,1" wherever they lie.
        // Equal shapes must arrive in equal order to share a key, which CellsOf ensures by
        // sorting.
        std::string key = std::to_string(period);
        for (const census::Cell& c : cells) {
            key += ' ' + std::to_string(c.x - box.x0) + ',' + std::to_string(c.y - box.y0) + ',' + std::to_string(c.state);
        }
        if (rule_.traits.readsGeneration) key += " @" + std::to_string(generation);
        return key;
    }

    // Runs the piece alone for one period and compares the end with the start. A match gets a
    // code; otherwise the piece is marked as not repeating alone, and perhaps as a gun.
    Naming NameNew(const census::Cells& cells, std::int64_t generation, std::int64_t period,
                   std::int64_t dx, std::int64_t dy) {
        const auto most = static_cast<std::int64_t>(cells.size()) * 4 + 1000;
        std::vector<census::Cells> phases = lab_.Run(cells, generation, period, most);
        // A full run has period + 1 phases, the start included. With fewer there is no final phase
        // to compare.
        if (static_cast<std::int64_t>(phases.size()) <= period) return {"", false};
        if (!census::EqualShifted(phases.back(), phases.front(), dx, dy)) {
            // Back in place with more besides: a gun, which has no object code.
            const bool emits = dx == 0 && dy == 0 && Includes(phases.back(), phases.front());
            return {"", false, emits};
        }
        Naming naming;
        // The last phase is the first one again, perhaps shifted. Period 2 yields three phases, of
        // which two are distinct and go into the code.
        phases.pop_back();
        // The shift is tested before the period, so a ship of period 1 is not taken for a still
        // life.
        const census::ObjectClass cls = dx != 0 || dy != 0 ? census::ObjectClass::Spaceship
                                        : period == 1      ? census::ObjectClass::StillLife
                                                           : census::ObjectClass::Oscillator;
        // Looks through all the phases, since a state above 1 may appear later that the start does
        // not have.
        bool twoStates = true;
        for (const census::Cells& phase : phases) {
            for (const census::Cell& c : phase) twoStates = twoStates && c.state <= 1;
        }
        // Worked out at the first piece that needs a code and kept, since the rule and the states
        // stay the same for this Namer.
        if (!symmetry_) symmetry_ = census::FindRuleSymmetry(rule_, states_);
        naming.code = census::CanonicalCode(phases, cls, twoStates ? symmetry_->twoStates : symmetry_->manyStates);
        return naming;
    }

    const RuleRef& rule_;
    std::vector<int> states_;
    census::Lab lab_;
    std::optional<census::RuleSymmetry> symmetry_;
    std::unordered_map<std::string, Naming> names_;
    std::unordered_map<std::string, std::tuple<std::int64_t, std::int64_t, std::int64_t>> motions_;
};

// Periods of many pieces can have a common multiple past any count: it
// stops at 2^40, far past what is named.
std::int64_t CommonPeriod(std::int64_t a, std::int64_t b) {
    // Both periods must be at least 1. For 4 and 6 the gcd is 2, step is 2 and the result 12.
    // Comparing step with kMost / b before multiplying keeps the product from overflowing, and a
    // capped result exceeds kNameLongestPeriod, so Name leaves that machine unnamed.
    constexpr std::int64_t kMost = std::int64_t{1} << 40;
    const std::int64_t step = a / std::gcd(a, b);
    return step > kMost / b ? kMost : std::min(kMost, step * b);
}

// The period finder's pieces are what lies within its reach of each
// other; a gun is several of them (its blocks apart from its shuttles).
// Pieces that stand still and lie within their periods' reach of each
// other are one machine to name, with the least common period.
std::vector<PieceMotion> StandingTogether(const std::vector<PieceMotion>& pieces) {
    // Has to stay equal to kPieceReach in run/until.cpp.
    constexpr std::int64_t kReach = 2;  // as the period finder groups cells
    std::vector<std::size_t> standing;
    std::vector<PieceMotion> out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Moving pieces are passed on unchanged and come first in the result; the machines follow
        // them.
        if (pieces[i].dx == 0 && pieces[i].dy == 0) standing.push_back(i);
        else out.push_back(pieces[i]);
    }
    // The order by left edge is what allows the inner loop below to stop early.
    std::sort(standing.begin(), standing.end(), [&](std::size_t a, std::size_t b) { return pieces[a].box.x < pieces[b].box.x; });
    std::int64_t longest = 0;
    for (const std::size_t i : standing) longest = std::max(longest, pieces[i].period);
    // Indexed by place in pieces, not in standing, so the entries of moving pieces go unused.
    std::vector<std::size_t> parent(pieces.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    const auto find = [&](std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (std::size_t a = 0; a < standing.size(); ++a) {
        const CellRect& p = pieces[standing[a]].box;
        for (std::size_t b = a + 1; b < standing.size(); ++b) {
            const CellRect& q = pieces[standing[b]].box;
            // Later boxes start no further left, and no pair reaches further than the longest
            // period allows, so none of them can join p.
            if (q.x - (p.x + p.width) > kReach + longest) break;
            const std::int64_t reach = kReach + std::max(pieces[standing[a]].period, pieces[standing[b]].period);
            // The gap is negative where the boxes overlap and 0 where they touch. With boxes at x
            // = 0 and x = 5, both 2 wide, it is 3: two still lifes have a reach of 3 and stay
            // apart, but beside a period of 30 the reach is 32 and they join if gapY allows it.
            const std::int64_t gapX = std::max(q.x - (p.x + p.width), p.x - (q.x + q.width));
            const std::int64_t gapY = std::max(q.y - (p.y + p.height), p.y - (q.y + q.height));
            // Joining is transitive: two pieces out of each other's reach still end up in one
            // machine through a third between them.
            if (gapX < reach && gapY < reach) parent[find(standing[b])] = find(standing[a]);
        }
    }
    std::unordered_map<std::size_t, std::size_t> machine;
    for (const std::size_t i : standing) {
        // The map keeps an index into out rather than a pointer, because out may move its elements
        // as it grows.
        const auto [it, fresh] = machine.try_emplace(find(i), out.size());
        if (fresh) {
            out.push_back(pieces[i]);
            continue;
        }
        PieceMotion& m = out[it->second];
        const CellRect& b = pieces[i].box;
        // The far edges are taken before the corner moves, since the old width counts from the old
        // corner. Boxes at x = 0, 2 wide, and x = 10, 3 wide, give x1 = 13 and a width of 13.
        const std::int64_t x1 = std::max(m.box.x + m.box.width, b.x + b.width);
        const std::int64_t y1 = std::max(m.box.y + m.box.height, b.y + b.height);
        m.box.x = std::min(m.box.x, b.x);
        m.box.y = std::min(m.box.y, b.y);
        m.box.width = x1 - m.box.x;
        m.box.height = y1 - m.box.y;
        m.period = CommonPeriod(m.period, pieces[i].period);
        m.runs.insert(m.runs.end(), pieces[i].runs.begin(), pieces[i].runs.end());
    }
    return out;
}

// Lists the live states present, ascending; state 0 is left out.
std::vector<int> StatesOf(const SparsePattern& cells) {
    std::vector<bool> present(256);
    for (const CellRun& r : cells.Runs()) present[r.state] = true;
    std::vector<int> states;
    for (int s = 1; s < 256; ++s) {
        if (present[static_cast<std::size_t>(s)]) states.push_back(s);
    }
    return states;
}

std::string MotionText(std::int64_t period, std::int64_t dx, std::int64_t dy) {
    if (dx != 0 || dy != 0) {
        return "spaceship, period " + std::to_string(period) + ", moving (" + std::to_string(dx) + ", " +
               std::to_string(dy) + ") per period";
    }
    return period == 1 ? "still life" : "oscillator, period " + std::to_string(period);
}

// Pieces alike (code, motion and whether alone), the most common first.
struct PieceGroup {
    // The first piece met of its kind; its figures stand for the whole group in the text.
    IdentifiedPiece piece;
    std::int64_t count = 0;
};

std::vector<PieceGroup> GroupPieces(const std::vector<IdentifiedPiece>& pieces) {
    std::map<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t, bool, bool, std::int64_t>, std::size_t> index;
    std::vector<PieceGroup> groups;
    for (const IdentifiedPiece& p : pieces) {
        // Unnamed pieces are told apart by their size.
        const auto key = std::make_tuple(p.code, p.period, p.dx, p.dy, p.alone, p.emits, p.code.empty() ? p.population : 0);
        const auto [it, fresh] = index.try_emplace(key, groups.size());
        if (fresh) groups.push_back({p, 0});
        ++groups[it->second].count;
    }
    // Pieces that do not repeat alone, guns among them, go ahead of the rest whatever their count,
    // so one gun is listed before twelve gliders. Ties keep the order in which the kinds were
    // first met.
    std::stable_sort(groups.begin(), groups.end(), [](const PieceGroup& a, const PieceGroup& b) {
        return a.piece.alone != b.piece.alone ? !a.piece.alone : a.count > b.count;
    });
    return groups;
}

std::string PieceText(const IdentifiedPiece& p) {
    const std::string cells = std::to_string(p.population) + " cells";
    // Comes first because a gun has no code and would otherwise read as a plain piece.
    if (p.emits) return "a gun of " + cells + ", period " + std::to_string(p.period) + ", emitting cells";
    std::string text = p.code.empty() ? "a piece of " + cells : p.code;
    text += ", " + MotionText(p.period, p.dx, p.dy);
    return p.alone ? text : text + ", repeating only beside the rest";
}

// Declared here because Identify stands outside the unnamed namespace and calls both before their
// definitions.
Identity IdentifyOnGrid(Stepper& engine, const IdentifyLimits& limits);
Identity IdentifyOnPlane(Stepper& engine, const RuleRef& rule, const IdentifyLimits& limits);

}  // namespace

// The meaning of since depends on the kind: the generation of death, the first appearance of what
// repeats, or, when nothing was found, where growth passed the limit.
std::string Identity::Describe() const {
    const std::string caveat = note.empty() ? "" : " (" + note + ")";
    switch (kind) {
        case Kind::DiesOut: return "dies out at generation " + std::to_string(since);
        case Kind::NotFound:
            // A positive grewPast marks a search ended by the cell limit rather than by time, a
            // stop or a failed step.
            if (grewPast > 0) {
                return "grew past " + std::to_string(grewPast) + " cells by generation " + std::to_string(since) +
                       " without repeating, as a whole or as pieces moving apart" + caveat;
            }
            return "no repeat within " + std::to_string(generationsRun) +
                   " generations, as a whole or as pieces moving apart" + caveat;
        case Kind::Pieces: {
            std::string text = "periodic as " + std::to_string(pieces.size()) + " pieces moving apart, from generation " +
                               std::to_string(since) + caveat + ":";
            const std::vector<PieceGroup> groups = GroupPieces(pieces);
            constexpr std::size_t kShown = 8;
            for (std::size_t i = 0; i < groups.size() && i < kShown; ++i) {
                text += "\n  " + std::to_string(groups[i].count) + " x " + PieceText(groups[i].piece);
            }
            if (groups.size() > kShown) text += "\n  ... and " + std::to_string(groups.size() - kShown) + " kinds more";
            return text;
        }
        case Kind::Repeats: break;
    }
    std::string text = MotionText(period, dx, dy);
    // Set only for a pattern that shifts on a torus: its shape returns after period, its place
    // after wrapPeriod.
    if (wrapPeriod > 0) text += " (back in place every " + std::to_string(wrapPeriod) + " generations on this torus)";
    text += ", from generation " + std::to_string(since) + caveat;
    return code.empty() ? text : text + ": " + code;
}

// A bounded grid gets no code: its search is not given the rule, and Namer runs pieces on the
// plane.
Identity Identify(Stepper& engine, const RuleRef& rule, const IdentifyLimits& limits) {
    return engine.edge() == Edge::Plane ? IdentifyOnPlane(engine, rule, limits) : IdentifyOnGrid(engine, limits);
}

namespace {

// The period finder of --until period, one generation at a time.
Identity IdentifyOnPlane(Stepper& engine, const RuleRef& rule, const IdentifyLimits& limits) {
    Identity result;
    const std::int64_t first = engine.Generation();
    // The constructor already looks at the start, so an empty pattern skips the loop.
    UntilWatch watch(Until::Period, engine);
    while (!watch.Done()) {
        result.generationsRun = engine.Generation() - first;
        // Set on each pass so that the early returns below carry it; the growth limit replaces it
        // with the current generation.
        result.since = first;
        if (engine.Population() > limits.cells) {
            result.grewPast = limits.cells;
            result.since = engine.Generation();
            return result;
        }
        // Tested after the watch has looked, so a limit of 100 allows 100 steps and 101 looks, the
        // start included.
        if (result.generationsRun >= limits.generations) return result;
        if (limits.cancelled != nullptr && *limits.cancelled) {
            result.note = "stopped";
            return result;
        }
        if (engine.Advance(1)) return result;
        watch.Generation(engine, 1);
    }
    // Needed again because the loop ends right after a step, before its own count is brought up to
    // date.
    result.generationsRun = engine.Generation() - first;
    const Repeat& found = *watch.Found();
    result.since = found.began;
    if (found.what == "extinct") {
        result.kind = Identity::Kind::DiesOut;
        result.since = found.generation;
        return result;
    }
    const SparsePattern now = engine.ToPattern();
    Namer namer(rule, StatesOf(now));
    if (found.what == "pieces") {
        result.kind = Identity::Kind::Pieces;
        std::vector<PieceMotion> pieces = found.pieces;
        for (PieceMotion& m : pieces) {
            // Has to happen before StandingTogether: a ship from a stream gets its shift here and
            // so is not merged into the gun that it passes.
            if (m.dx == 0 && m.dy == 0) std::tie(m.period, m.dx, m.dy) = namer.OwnMotion(CellsOf(m.runs), engine.Generation(), m.period);
        }
        for (const PieceMotion& m : StandingTogether(pieces)) {
            const Naming naming = namer.Name(CellsOf(m.runs), engine.Generation(), m.period, m.dx, m.dy);
            // The population comes from the runs, so it is right even for a piece too large to
            // expand into cells.
            result.pieces.push_back({m.box, m.period, m.dx, m.dy, PopulationOf(m.runs), naming.code, naming.alone,
                                     naming.emits});
        }
        return result;
    }
    result.kind = Identity::Kind::Repeats;
    result.period = found.period;
    result.dx = found.dx;
    result.dy = found.dy;
    // Only the code is kept, since a whole pattern has no neighbours to depend on.
    result.code = namer.Name(CellsOf(now.Runs()), engine.Generation(), found.period, found.dx, found.dy).code;
    return result;
}

// A bounded grid: the live cells' box, wrapped on a torus, hashed each generation.
Identity IdentifyOnGrid(Stepper& engine, const IdentifyLimits& limits) {
    const bool torus = engine.edge() == Edge::Torus;
    const CellRect extent = engine.Extent();
    std::unordered_map<std::uint64_t, Seen> seen;
    std::vector<std::uint8_t> cells;
    std::vector<std::uint8_t> grid;
    Identity result;
    const std::int64_t first = engine.Generation();
    for (std::int64_t run = 0;; ++run) {
        result.generationsRun = run;
        // Comes before the box is read, so the code below has at least one live cell to enclose.
        if (engine.Population() == 0) {
            result.kind = Identity::Kind::DiesOut;
            result.since = engine.Generation();
            return result;
        }
        if (engine.Population() > limits.cells) {
            result.grewPast = limits.cells;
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
        // The place is not part of the key, so a shifted repeat matches too. An existing entry is
        // left as it was, which makes the period the distance to the first sighting.
        const auto [it, fresh] = seen.try_emplace(key, Seen{engine.Generation(), box.x, box.y});
        if (!fresh) {
            result.kind = Identity::Kind::Repeats;
            result.period = engine.Generation() - it->second.generation;
            result.dx = box.x - it->second.x;
            result.dy = box.y - it->second.y;
            if (torus) {
                // Replaces the plain difference, which is wrong across the seam: from x = 98 to x
                // = 1 on a width of 100 is -97 plainly, but 3 the short way round.
                result.dx = CyclicDifference(box.x, it->second.x, extent.width);
                result.dy = CyclicDifference(box.y, it->second.y, extent.height);
                if (result.dx != 0 || result.dy != 0) {
                    // Both axes must be home at once, hence the lcm. A shift of (4, 0) on a torus
                    // of 10 by 6 takes 5 laps across and 1 down, so wrapPeriod is 5 periods.
                    result.wrapPeriod = result.period * std::lcm(Laps(result.dx, extent.width), Laps(result.dy, extent.height));
                }
            }
            result.since = it->second.generation;
            return result;
        }
        if (run >= limits.generations) break;
        if (limits.cancelled != nullptr && *limits.cancelled) {
            result.note = "stopped";
            break;
        }
        if (engine.Advance(1)) break;
    }
    // Reached only through the breaks, when no repeat was found; the returns inside the loop set
    // their own value.
    result.since = first;
    return result;
}

}  // namespace
}  // namespace grove

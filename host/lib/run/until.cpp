#include "run/until.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace grove {

namespace {

std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

// A 64-bit hash of the runs relative to (x0, y0), with the box's size.
std::uint64_t HashRuns(const CellRun* runs, std::size_t count, std::int64_t x0, std::int64_t y0,
                       const CellRect& box, std::uint64_t seed) {
    std::uint64_t h = Mix(seed ^ static_cast<std::uint64_t>(box.width) ^ (static_cast<std::uint64_t>(box.height) << 32));
    for (std::size_t i = 0; i < count; ++i) {
        const CellRun& r = runs[i];
        h = Mix(h ^ (static_cast<std::uint64_t>(r.x - x0) + seed));
        h = Mix(h ^ (static_cast<std::uint64_t>(r.y - y0) * 31 + static_cast<std::uint64_t>(r.length) * 0x9E37 + r.state));
    }
    return h;
}

// Cells within this distance (in both directions) belong to one piece.
constexpr std::int64_t kPieceReach = 2;
// How far back a piece's earlier self is looked for: its longest period.
constexpr std::int64_t kPieceMemory = 512;

// Groups runs into pieces: runs whose cells lie within kPieceReach of each other.
std::vector<std::vector<std::size_t>> Pieces(const std::vector<CellRun>& runs) {
    std::vector<std::size_t> parent(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) parent[i] = i;
    auto find = [&](std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    // Row starts, in order.
    std::vector<std::size_t> rowStart;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i == 0 || runs[i].y != runs[i - 1].y) rowStart.push_back(i);
    }
    rowStart.push_back(runs.size());
    for (std::size_t r = 0; r + 1 < rowStart.size(); ++r) {
        const std::int64_t y = runs[rowStart[r]].y;
        // This row and the rows up to kPieceReach above it.
        for (std::size_t q = r + 1; q-- > 0;) {
            if (y - runs[rowStart[q]].y > kPieceReach) break;
            std::size_t j = rowStart[q];
            for (std::size_t i = rowStart[r]; i < rowStart[r + 1]; ++i) {
                const std::int64_t lo = runs[i].x - kPieceReach, hi = runs[i].x + runs[i].length - 1 + kPieceReach;
                while (j < rowStart[q + 1] && runs[j].x + runs[j].length - 1 < lo) ++j;
                for (std::size_t k = j; k < rowStart[q + 1] && runs[k].x <= hi; ++k) {
                    if (k != i) parent[find(k)] = find(i);
                }
            }
        }
    }
    std::unordered_map<std::size_t, std::size_t> index;
    std::vector<std::vector<std::size_t>> pieces;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto [it, fresh] = index.try_emplace(find(i), pieces.size());
        if (fresh) pieces.emplace_back();
        pieces[it->second].push_back(i);
    }
    return pieces;
}

// A piece's reach along the axes x, y, x+y and x-y (inclusive), and its
// speed along them.
struct Reach {
    std::array<std::int64_t, 4> lo, hi;
};

Reach ReachOf(const std::vector<CellRun>& runs) {
    Reach r{};
    r.lo.fill(INT64_MAX);
    r.hi.fill(INT64_MIN);
    for (const CellRun& c : runs) {
        const std::int64_t x1 = c.x + c.length - 1;
        const std::array<std::int64_t, 4> lo{c.x, c.y, c.x + c.y, c.x - c.y}, hi{x1, c.y, x1 + c.y, x1 - c.y};
        for (std::size_t i = 0; i < 4; ++i) {
            r.lo[i] = std::min(r.lo[i], lo[i]);
            r.hi[i] = std::max(r.hi[i], hi[i]);
        }
    }
    return r;
}

// Two pieces never meet: along some axis one lies beyond the other and
// either draws away from it, or lies beyond what both can reach within
// their periods and does not draw nearer. Pieces that move together keep
// their places to each other.
bool MovingApart(const PieceMotion& a, const Reach& ra, const PieceMotion& b, const Reach& rb) {
    if (a.dx * b.period == b.dx * a.period && a.dy * b.period == b.dy * a.period) return true;
    const std::array<std::int64_t, 4> va{a.dx, a.dy, a.dx + a.dy, a.dx - a.dy}, vb{b.dx, b.dy, b.dx + b.dy, b.dx - b.dy};
    for (std::size_t i = 0; i < 4; ++i) {
        // A diagonal coordinate moves two a generation where x or y moves one.
        const std::int64_t scale = i < 2 ? 1 : 2;
        const std::int64_t near = kPieceReach * scale, far = (kPieceReach + a.period + b.period) * scale;
        // Speeds, each scaled by the other's period.
        const std::int64_t sa = va[i] * b.period, sb = vb[i] * a.period;
        const std::int64_t gapAB = rb.lo[i] - ra.hi[i], gapBA = ra.lo[i] - rb.hi[i];
        if ((gapAB > far && sa <= sb) || (gapBA > far && sb <= sa)) return true;
        if ((gapAB > near && sa < sb) || (gapBA > near && sb < sa)) return true;
    }
    return false;
}

}  // namespace

Until ParseUntil(const std::string& text) {
    for (const Until u : {Until::Extinct, Until::Still, Until::Period}) {
        if (text == UntilName(u)) return u;
    }
    throw std::invalid_argument("unknown --until \"" + text + "\" (extinct, still or period)");
}

const char* UntilName(Until until) {
    switch (until) {
        case Until::Extinct: return "extinct";
        case Until::Still: return "still";
        case Until::Period: return "period";
    }
    return "?";
}

UntilWatch::UntilWatch(Until until, const Stepper& engine) : until_(until) { Look(engine, false); }

void UntilWatch::Generation(const Stepper& engine, std::int64_t) {
    if (!found_) Look(engine, true);
}

void UntilWatch::Look(const Stepper& engine, bool stepped) {
    const std::int64_t generation = engine.Generation();
    const bool empty = engine.Population() == 0;
    if (empty) {
        // Empty stays empty only for a quiescent rule; otherwise it is just one more grid.
        if (until_ == Until::Extinct || engine.edge() == Edge::Plane) {
            found_ = Repeat{"extinct", generation, generation, 0, 0, 0, {}};
            return;
        }
    }
    if (until_ == Until::Extinct) return;
    // An engine that knows nothing changed saves the look at the cells.
    if (until_ == Until::Still && stepped && engine.ChangedLastGeneration() == 0) {
        found_ = Repeat{"still", generation, generation - 1, 1, 0, 0, {}};
        return;
    }

    const SparsePattern cells = engine.ToPattern();
    const std::vector<CellRun>& runs = cells.Runs();
    const bool plane = engine.edge() == Edge::Plane;
    const CellRect box = plane ? cells.LiveBox() : engine.Extent();
    const Key key{HashRuns(runs.data(), runs.size(), box.x, box.y, box, 0x9e3779b97f4a7c15ULL),
                  HashRuns(runs.data(), runs.size(), box.x, box.y, box, 0x2545f4914f6cdd1dULL)};
    const Seen now{generation, box.x, box.y};

    if (until_ == Until::Still) {
        if (previous_ && previous_->first == key && previous_->second.x == now.x && previous_->second.y == now.y) {
            found_ = Repeat{"still", generation, previous_->second.generation, 1, 0, 0, {}};
        }
        previous_ = {key, now};
        return;
    }
    const auto [it, fresh] = seen_.try_emplace(key, now);
    if (!fresh) {
        const Seen& first = it->second;
        const std::int64_t period = generation - first.generation;
        const std::int64_t dx = now.x - first.x;
        const std::int64_t dy = now.y - first.y;
        const bool still = period == 1 && dx == 0 && dy == 0;
        found_ = Repeat{empty ? "extinct" : still ? "still" : "period", generation, first.generation, period, dx,
                        dy, {}};
        return;
    }
    if (plane) LookAtPieces(cells, generation);
}

// Each piece is matched with the latest earlier sighting of its shape that
// it could have moved from (at most a cell a generation). When every piece
// has one, and no two can ever meet, for two of the longest periods in a
// row, the pattern is periodic as pieces.
void UntilWatch::LookAtPieces(const SparsePattern& cells, std::int64_t generation) {
    const std::vector<CellRun>& runs = cells.Runs();
    std::vector<PieceMotion> motions;
    std::vector<Reach> reaches;
    std::vector<std::pair<Key, CellRect>> found;
    std::vector<Key> placedNow;
    bool allRepeat = true;
    std::vector<CellRun> own;
    const auto groups = Pieces(runs);
    for (const auto& members : groups) {
        own.clear();
        for (const std::size_t i : members) own.push_back(runs[i]);
        std::int64_t x0 = own.front().x, x1 = x0 + own.front().length;
        for (const CellRun& r : own) {
            x0 = std::min(x0, r.x);
            x1 = std::max(x1, r.x + r.length);
        }
        const CellRect box{x0, own.front().y, x1 - x0, own.back().y - own.front().y + 1};
        const Key shape{HashRuns(own.data(), own.size(), box.x, box.y, box, 0x9e3779b97f4a7c15ULL),
                        HashRuns(own.data(), own.size(), box.x, box.y, box, 0x2545f4914f6cdd1dULL)};
        found.emplace_back(shape, box);
        reaches.push_back(ReachOf(own));
        PieceMotion m{box, 0, 0, 0, {}};
        // The same shape in the same place: a still life, an oscillator, or
        // a stream of ships that follow one another.
        const Key placed{shape.a ^ Mix(static_cast<std::uint64_t>(box.x) * 0x9E3779B97F4A7C15ULL + 1),
                         shape.b ^ Mix(static_cast<std::uint64_t>(box.y) * 0xC2B2AE3D27D4EB4FULL + 2)};
        placedNow.emplace_back(placed);
        const auto here = placedSightings_.find(placed);
        const auto anywhere = sightings_.find(shape);
        if (here != placedSightings_.end() && generation - here->second <= kPieceMemory) {
            m = PieceMotion{box, generation - here->second, 0, 0, {}};
        } else if (anywhere != sightings_.end()) {
            for (auto s = anywhere->second.rbegin(); s != anywhere->second.rend(); ++s) {
                const std::int64_t p = generation - s->generation;
                if (p > kPieceMemory) break;
                if (std::abs(box.x - s->x) <= p && std::abs(box.y - s->y) <= p) {
                    m = PieceMotion{box, p, box.x - s->x, box.y - s->y, {}};
                    break;
                }
            }
        }
        allRepeat = allRepeat && m.period > 0;
        motions.push_back(m);
    }
    if (placedSightings_.size() > (std::size_t{1} << 20)) placedSightings_.clear();
    for (const Key& k : placedNow) placedSightings_[k] = generation;
    for (const auto& [shape, box] : found) {
        auto& list = sightings_[shape];
        list.push_back({generation, box.x, box.y});
        while (list.front().generation < generation - kPieceMemory) list.pop_front();
    }
    std::int64_t longest = 0;
    for (std::size_t i = 0; allRepeat && i < motions.size(); ++i) {
        longest = std::max(longest, motions[i].period);
        for (std::size_t j = i + 1; allRepeat && j < motions.size(); ++j) allRepeat = MovingApart(motions[i], reaches[i], motions[j], reaches[j]);
    }
    piecewiseRun_ = allRepeat && motions.size() > 1 ? piecewiseRun_ + 1 : 0;
    if (piecewiseRun_ > 2 * longest) {
        // Only a result keeps each piece's cells: they cost nothing while looking.
        for (std::size_t p = 0; p < motions.size(); ++p) {
            for (const std::size_t i : groups[p]) motions[p].runs.push_back(runs[i]);
        }
        found_ = Repeat{"pieces", generation, generation - piecewiseRun_ + 1, 0, 0, 0, std::move(motions)};
    }
}

}  // namespace grove

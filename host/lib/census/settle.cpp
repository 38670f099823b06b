#include "census/settle.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>

#include "census/growth.h"
#include "census/split.h"
#include "census/trail.h"

namespace grove::census {

namespace {

// Past this live box (cells) the census stops reading it every so often.
constexpr std::int64_t kMaxBoxArea = std::int64_t{1} << 26;

// The shift that takes a onto b when they have the same shape, judged by
// their first cells.
std::pair<std::int64_t, std::int64_t> ShiftBetween(const Cells& from, const Cells& to) {
    if (from.empty() || to.empty()) return {0, 0};
    return {to.front().x - from.front().x, to.front().y - from.front().y};
}

// Both lists must hold their cells in the same order, since the shift comes from the first cell of
// each. dx and dy are written even when the answer is false, and mean something only when it is
// true.
bool SameShape(const Cells& from, const Cells& to, std::int64_t& dx, std::int64_t& dy) {
    std::tie(dx, dy) = ShiftBetween(from, to);
    return EqualShifted(to, from, dx, dy);
}

}  // namespace

struct SoupRunner::Soup {
    std::unique_ptr<Stepper> engine;
    std::int64_t start = 0;           // the engine's generation at the soup's start
    std::vector<std::int64_t> mass;   // population plus cells taken out, per generation
    std::int64_t removed = 0;
    std::vector<FoundObject> escaped;
    bool ruleError = false;

    std::int64_t Age() const { return engine->Generation() - start; }
    bool Step() {
        if (engine->Advance(1)) {
            ruleError = true;
            return false;
        }
        mass.push_back(engine->Population() + removed);
        return true;
    }
};

std::int64_t RecentPeriod(const std::vector<std::int64_t>& mass, std::int64_t maxPeriod) {
    // Cycles of the population's period compared before the pattern itself is.
    constexpr std::int64_t kPopulationCycles = 3;
    const auto n = static_cast<std::int64_t>(mass.size());
    for (std::int64_t p = 1; p <= maxPeriod && kPopulationCycles * p + 8 <= n; ++p) {
        bool same = true;
        for (std::int64_t i = 0; i < (kPopulationCycles - 1) * p + 8 && same; ++i) {
            same = mass[static_cast<std::size_t>(n - 1 - i)] == mass[static_cast<std::size_t>(n - 1 - i - p)];
        }
        if (same) return p;
    }
    return 0;
}

SoupRunner::SoupRunner(const RuleRef& rule, const RuleSymmetry& symmetry, const SoupLimits& limits)
    : lab_(rule), symmetry_(symmetry), limits_(limits) {}

namespace {

// Windows of readings (each three times over) in which a yl code is looked
// for; a code found in a smaller one is the same in a larger.
constexpr std::array<std::int64_t, 3> kGrowthWindows{64, 256, 1024};
// Before this age a population that grows in steps may still be a passing
// reaction.
constexpr std::int64_t kEarliestGrowthCode = 1024;
// Growth is judged at doublings of the age up to 4 * this, then this often:
// an explosion stepped on to the next doubling would cost many times the
// soup so far, its cells growing with the age.
constexpr std::int64_t kGrowthCheckEvery = 128;

std::int64_t NextGrowthCheck(std::int64_t check) {
    return check < 4 * kGrowthCheckEvery ? 2 * check : check + kGrowthCheckEvery;
}

// The yl code of the mass in the windows that fit, or "".
std::string LinearCode(const std::vector<std::int64_t>& mass, std::int64_t maxPeriod, std::int64_t upTo) {
    for (const std::int64_t window : kGrowthWindows) {
        const std::int64_t w = std::min(window, maxPeriod + 1);
        if (3 * w > upTo) break;
        if (std::string code = LinearGrowthCode(mass, w); !code.empty()) return code;
        if (w < window) break;
    }
    return "";
}

// What a soup stopped at a cap is: a growth code, or fallback when its
// population does not grow.
std::string CodeAtCap(const std::vector<std::int64_t>& mass, std::int64_t maxPeriod, const char* fallback) {
    if (std::string code = LinearCode(mass, maxPeriod, static_cast<std::int64_t>(mass.size())); !code.empty()) {
        return code;
    }
    std::string code = GrowthClassCode(mass);
    return code.empty() ? fallback : code;
}

// A growth code for a soup that clearly grows by now, or "". Between
// doublings of the age only growth faster than linear is named: slower is
// cheap to step on, and a puffer of long period needs a yl window that the
// age may not fit yet.
std::string EarlyCode(const std::vector<std::int64_t>& mass, std::int64_t maxPeriod, bool betweenDoublings) {
    const auto age = static_cast<std::int64_t>(mass.size()) - 1;
    if (age >= kEarliestGrowthCode) {
        if (std::string code = LinearCode(mass, maxPeriod, age / 2); !code.empty()) return code;
    }
    const Explosion explosion = HowItExplodes(mass);
    if (explosion == Explosion::None) return "";
    // How fast a burst grows says little about how it would go on.
    std::string code = explosion == Explosion::Burst ? "" : GrowthClassCode(mass);
    if (betweenDoublings && explosion != Explosion::Burst && code != "zz_EXPLOSIVE" && code != "zz_QUADRATIC") return "";
    return code.empty() ? "zz_EXPLOSIVE" : code;
}

}  // namespace

SoupOutcome SoupRunner::RunImpl(const Cells& start) {
    Soup soup;
    soup.engine = lab_.Start(start, 0);
    soup.start = soup.engine->Generation();
    soup.mass.push_back(soup.engine->Population());
    SoupOutcome out;
    std::int64_t nextCheck = 0, backoff = 4, nextGrowthCheck = 64;
    auto finish = [&](const std::string* behaviour) {
        out.settled = behaviour == nullptr;
        if (behaviour != nullptr) {
            out.behaviour = *behaviour;
            out.objects.clear();
        }
        out.generations = soup.Age();
        lab_.Recycle(std::move(soup.engine));
        return out;
    };
    // Linear growth still leaves objects behind, and they count.
    auto unsettled = [&](const std::string& behaviour) {
        std::vector<FoundObject> left;
        const bool growing = followSchedule_ && behaviour.starts_with("yl");
        if (growing) left = CountAtScheduleEnd(start, true).value_or(left);
        // Cut short, the soup is not counted at all.
        if (growing && stopFlag_ && stopFlag_()) {
            const std::string stopped = "stopped";
            return finish(&stopped);
        }
        finish(&behaviour);
        out.objects = std::move(left);
        return out;
    };
    auto atCap = [&](const char* fallback) { return unsettled(CodeAtCap(soup.mass, limits_.maxPeriod, fallback)); };
    while (true) {
        const std::int64_t age = soup.Age();
        if (soup.engine->Population() == 0) {
            out.objects = soup.escaped;
            return finish(nullptr);
        }
        if (age >= nextCheck) {
            if (const std::int64_t p = RecentPeriod(soup.mass, limits_.maxPeriod); p > 0) {
                if (TrySettle(soup, p, out)) {
                    if (!CountWhereScheduleEnds(start, soup.mass, out.objects)) return unsettled("stopped");
                    return finish(nullptr);
                }
                if (soup.ruleError) return unsettled("rule error");
                nextCheck = soup.Age() + backoff;
                backoff = std::min<std::int64_t>(backoff * 2, 128);
            }
        }
        if (age % 8 == 0 && age > 0 && stopFlag_ && stopFlag_()) return unsettled("stopped");
        if (age >= nextGrowthCheck) {
            const bool betweenDoublings = (nextGrowthCheck & (nextGrowthCheck - 1)) != 0;
            nextGrowthCheck = NextGrowthCheck(nextGrowthCheck);
            if (std::string code = EarlyCode(soup.mass, limits_.maxPeriod, betweenDoublings); !code.empty()) {
                return unsettled(code);
            }
        }
        if (age % 128 == 0 && age > 0) {
            const CellRect box = soup.engine->LiveBounds();
            const std::int64_t area = box.width * box.height;
            if (area > kMaxBoxArea) return atCap("population cap");
            const auto [w, h] = std::pair(start.empty() ? 1 : BoxOf(start).Width(), BoxOf(start).Height());
            if (area > 4 * (w + 2 * kFarMargin) * (h + 2 * kFarMargin)) RemoveEscapers(soup, kFarMargin, false);
        }
        if (soup.engine->Population() > limits_.maxPopulation) return atCap("population cap");
        if (soup.Age() >= limits_.maxGenerations) return atCap("chaotic");
        if (!soup.Step()) return unsettled("rule error");
    }
}

bool SoupRunner::TrySettle(Soup& soup, std::int64_t period, SoupOutcome& out) {
    RemoveEscapers(soup, kNearMargin, true);
    const Cells first = ReadCells(*soup.engine);
    if (first.empty()) {
        out.objects = soup.escaped;
        return true;
    }
    // A soup is judged at the generation cap as it is then: checking that
    // it settled stops there too.
    auto step = [&] { return soup.Age() < limits_.maxGenerations && soup.Step(); };
    // The pattern's own period is a multiple of its population's.
    std::int64_t whole = 0, dx = 0, dy = 0;
    const Box firstBox = BoxOf(first);
    for (std::int64_t k = 1; k <= 64 && k * period <= limits_.maxPeriod; ++k) {
        for (std::int64_t i = 0; i < period; ++i) {
            if (!step()) return false;
        }
        // The box and population first: reading the cells costs the box.
        const CellRect box = soup.engine->LiveBounds();
        if (box.width != firstBox.Width() || box.height != firstBox.Height() ||
            soup.engine->Population() != static_cast<std::int64_t>(first.size())) {
            continue;
        }
        if (SameShape(first, ReadCells(*soup.engine), dx, dy)) {
            whole = k * period;
            break;
        }
    }
    if (whole == 0) return false;
    // A second cycle, the same again.
    const Cells second = ReadCells(*soup.engine);
    std::vector<Cells> phases{second};
    for (std::int64_t i = 0; i < whole; ++i) {
        if (!step()) return false;
        phases.push_back(ReadCells(*soup.engine));
    }
    std::int64_t dx2 = 0, dy2 = 0;
    if (!SameShape(second, phases.back(), dx2, dy2) || dx2 != dx || dy2 != dy) return false;
    out.objects = Split(phases, soup.engine->Generation() - whole);
    out.objects.insert(out.objects.end(), soup.escaped.begin(), soup.escaped.end());
    return true;
}

namespace {

// Past this many remembered shapes the memory starts again.
constexpr std::size_t kMaxRemembered = 1 << 16;
// Generations a cluster is watched alone to see whether it is a spaceship.
constexpr std::int64_t kMaxShipTest = 256;

}  // namespace

std::vector<Cells> SoupRunner::RunAlone(const Cells& cells, std::int64_t generation, std::int64_t n,
                                        std::int64_t maxPopulation) {
    // A result can be reused only if it does not depend on when the run starts, hence the test on
    // readsGeneration.
    const bool remember = !lab_.rule().traits.readsGeneration && !cells.empty() && BoxOf(cells).Width() < 65536 &&
                          BoxOf(cells).Height() < 65536;
    if (!remember) return lab_.Run(cells, generation, n, maxPopulation);
    const std::string key = ShapeKey(cells, n);
    const Box box = BoxOf(cells);
    auto it = runs_.find(key);
    if (it == runs_.end()) {
        if (runs_.size() >= kMaxRemembered) runs_.clear();
        // Stored as run from the origin at generation 0, so that the same shape anywhere and at
        // any time finds it. The phases are moved back to the caller's place below.
        std::vector<Cells> run = lab_.Run(Shifted(cells, -box.x0, -box.y0), 0, n, maxPopulation);
        it = runs_.emplace(key, std::move(run)).first;
    }
    std::vector<Cells> out;
    out.reserve(it->second.size());
    for (const Cells& phase : it->second) out.push_back(Shifted(phase, box.x0, box.y0));
    return out;
}

bool SoupRunner::RemembersMotionOf(const Cells& cells) const {
    return !lab_.rule().traits.readsGeneration && BoxOf(cells).Width() < 65536 && BoxOf(cells).Height() < 65536;
}

const SoupRunner::Motion* SoupRunner::KnownMotion(const Cells& cells) const {
    if (!RemembersMotionOf(cells)) return nullptr;
    const auto it = motions_.find(ShapeKey(cells, 0));
    return it != motions_.end() ? &it->second : nullptr;
}

const SoupRunner::Motion& SoupRunner::TestMotion(const Cells& cells, std::int64_t generation) {
    const bool remember = RemembersMotionOf(cells);
    std::string key;
    if (remember) {
        key = ShapeKey(cells, 0);
        if (const auto it = motions_.find(key); it != motions_.end()) return it->second;
    }
    Motion motion;
    const Box box = BoxOf(cells);
    const Cells start = Shifted(cells, -box.x0, -box.y0);
    auto alone = lab_.Start(start, generation);
    const auto cap = 4 * static_cast<std::int64_t>(cells.size()) + 64;
    for (std::int64_t k = 1; k <= std::min(limits_.maxPeriod, kMaxShipTest); ++k) {
        if (alone->Advance(1) || alone->Population() > cap || alone->Population() == 0) break;
        // Back to its shape only with its population: read the cells then.
        if (alone->Population() != static_cast<std::int64_t>(start.size())) continue;
        std::int64_t dx = 0, dy = 0;
        if (SameShape(start, ReadCells(*alone), dx, dy)) {
            motion.moves = dx != 0 || dy != 0;
            motion.dx = dx;
            motion.dy = dy;
            if (motion.moves) motion.phases = lab_.Run(start, generation, k, cap);
            break;
        }
    }
    lab_.Recycle(std::move(alone));
    if (!remember) {
        scratchMotion_ = std::move(motion);
        return scratchMotion_;
    }
    if (motions_.size() >= kMaxRemembered) motions_.clear();
    return motions_.emplace(key, std::move(motion)).first->second;
}

void SoupRunner::RemoveEscapers(Soup& soup, std::int64_t margin, bool settled) {
    const Cells cells = ReadCells(*soup.engine);

    std::vector<Position> positions;
    positions.reserve(cells.size());
    for (const Cell& c : cells) positions.emplace_back(c.x, c.y);
    int count = 0;
    const std::vector<int> label = GroupsWithinReach(positions, 2, count);
    if (count > 4000) return;
    std::vector<Cells> clusters(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < cells.size(); ++i) clusters[static_cast<std::size_t>(label[i])].push_back(cells[i]);
    const std::int64_t generation = soup.engine->Generation();
    struct Candidate {
        Box box;
        // Watched alone (tested), or never: too big, or big and near the rest.
        bool watched = false;
        bool tested = false;
        bool moves = false;
        std::int64_t period = 1, dx = 0, dy = 0;
        std::vector<FoundObject> ships;
    };
    std::vector<Candidate> candidates(clusters.size());
    for (std::size_t i = 0; i < clusters.size(); ++i) candidates[i].box = BoxOf(clusters[i]);
    // While the rest may still be in chaos, only small clusters or ones
    // already clear of everything are worth watching alone.
    std::vector<Box> before(clusters.size() + 1), after(clusters.size() + 1);
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        before[i + 1] = before[i];
        before[i + 1].Add(candidates[i].box);
    }
    for (std::size_t i = clusters.size(); i-- > 0;) {
        after[i] = after[i + 1];
        after[i].Add(candidates[i].box);
    }
    std::vector<std::size_t> unwatched;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        Candidate& c = candidates[i];
        c.watched = clusters[i].size() <= 1000;
        if (c.watched && !settled && clusters[i].size() > 64) {
            Box others = before[i];
            others.Add(after[i + 1]);
            c.watched = others.Empty() || Gap(others, c.box) > margin;
        }
        if (!c.watched) unwatched.push_back(i);
    }
    // Watching alone is the cost: a cluster is watched only once its motion
    // is asked for, which gives the same outcome as watching every one.
    auto motion = [&](std::size_t i) -> const Candidate& {
        Candidate& c = candidates[i];
        if (!c.watched || c.tested) return c;
        c.tested = true;
        const Motion& m = TestMotion(clusters[i], generation);
        if (!m.moves) return c;
        c.moves = true;
        c.period = static_cast<std::int64_t>(m.phases.size()) - 1;
        c.dx = m.dx;
        c.dy = m.dy;
        c.ships = Split(m.phases, generation);
        return c;
    };
    // A spaceship escapes when, against every other cluster, it lies
    // beyond it by margin on an axis along which the two do not draw
    // closer: still clusters stay in their boxes, ships keep their
    // velocities (compared as displacement per generation).
    auto separating = [margin](const Candidate& c, const Candidate& o) {
        const std::int64_t pc = c.moves ? c.period : 1, po = o.moves ? o.period : 1;
        const std::int64_t rx = c.dx * po - (o.moves ? o.dx : 0) * pc;
        const std::int64_t ry = c.dy * po - (o.moves ? o.dy : 0) * pc;
        return (c.box.x0 > o.box.x1 + margin && rx >= 0) || (c.box.x1 < o.box.x0 - margin && rx <= 0) ||
               (c.box.y0 > o.box.y1 + margin && ry >= 0) || (c.box.y1 < o.box.y0 - margin && ry <= 0) ||
               (o.moves && o.dx * pc == c.dx * po && o.dy * pc == c.dy * po);
    };
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        if (!candidates[i].watched) continue;
        // Within margin of a cluster that is never watched (and so never
        // moves) on both axes, nothing escapes, whatever its motion.
        const bool held = std::any_of(unwatched.begin(), unwatched.end(),
                                      [&](std::size_t j) { return Gap(candidates[j].box, candidates[i].box) <= margin; });
        if (held) continue;
        // So too near one already known to stay put.
        bool heldByStill = false;
        for (std::size_t j = 0; j < clusters.size() && !heldByStill; ++j) {
            if (j == i || Gap(candidates[j].box, candidates[i].box) > margin) continue;
            const Candidate& o = candidates[j];
            if (o.tested) {
                heldByStill = !o.moves;
            } else if (const Motion* known = KnownMotion(clusters[j])) {
                heldByStill = !known->moves;
            }
        }
        if (heldByStill) continue;
        const Candidate& c = motion(i);
        if (!c.moves) continue;
        bool away = true;
        for (std::size_t j = 0; j < clusters.size() && away; ++j) {
            if (j != i) away = separating(c, motion(j));
        }
        if (!away) continue;
        soup.escaped.insert(soup.escaped.end(), c.ships.begin(), c.ships.end());
        Erase(*soup.engine, clusters[i]);
        // The mass stays the same: the cells went, and count as removed.
        soup.removed += static_cast<std::int64_t>(clusters[i].size());
    }
}

bool SoupRunner::CountWhereScheduleEnds(const Cells& start, const std::vector<std::int64_t>& mass,
                                        std::vector<FoundObject>& found) {
    if (!followSchedule_) return true;
    const std::optional<CountingPoint> point = CountingPointOfPopulation(mass);
    if (!point || !ChangedAfter(mass, point->generation, point->period)) return true;
    if (auto there = CountAtScheduleEnd(start, false)) found = std::move(*there);
    return !(stopFlag_ && stopFlag_());
}

std::optional<std::vector<FoundObject>> SoupRunner::CountAtScheduleEnd(const Cells& start, bool growing) {
    std::unique_ptr<Stepper> engine = lab_.Start(start, 0);
    const std::int64_t from = engine->Generation();
    const std::optional<std::int64_t> watch = RunToCountingPoint(*engine, limits_.maxPopulation, stopFlag_);
    std::vector<FoundObject> objects;
    if (!watch) {
        lab_.Recycle(std::move(engine));
        return std::nullopt;
    }
    // Parts are what lies within two cells of each other among the cells
    // ever live while watched, so the growing part takes its fresh trail.
    std::unordered_map<Position, int, PositionHash> ever;
    Cells live, before, fresh;
    for (std::int64_t i = 0;; ++i) {
        live = LiveCells(*engine);
        // Most cells stay put: only those not live a generation ago are new.
        fresh.clear();
        std::set_difference(live.begin(), live.end(), before.begin(), before.end(), std::back_inserter(fresh),
                            RowMajor);
        for (const Cell& c : fresh) ever.emplace(Position{c.x, c.y}, 0);
        if (i == *watch || engine->Advance(1)) break;
        std::swap(before, live);
    }
    const std::int64_t generation = engine->Generation() - from;
    lab_.Recycle(std::move(engine));
    std::vector<Position> positions;
    positions.reserve(ever.size());
    for (const auto& [p, unused] : ever) positions.push_back(p);
    std::sort(positions.begin(), positions.end(), [](const Position& a, const Position& b) {
        return std::pair(a.second, a.first) < std::pair(b.second, b.first);
    });
    int count = 0;
    const std::vector<int> label = GroupsWithinReach(positions, 2, count);
    for (std::size_t i = 0; i < positions.size(); ++i) ever[positions[i]] = label[i];
    std::vector<Cells> parts(static_cast<std::size_t>(count));
    for (const Cell& c : live) parts[static_cast<std::size_t>(ever[Position{c.x, c.y}])].push_back(c);
    for (const Cells& part : parts) {
        if (part.empty()) continue;
        const Motion& m = TestMotion(part, generation);
        if (m.moves) {
            const std::vector<FoundObject> ships = Split(m.phases, generation);
            objects.insert(objects.end(), ships.begin(), ships.end());
            continue;
        }
        const auto cap = 4 * static_cast<std::int64_t>(part.size()) + 64;
        std::vector<Cells> run = RunAlone(part, generation, limits_.maxPeriod, cap);
        bool repeats = false;
        for (std::size_t q = 1; q < run.size() && !repeats; ++q) {
            if (run[q] != run[0]) continue;
            repeats = true;
            run.resize(q + 1);
            const std::vector<FoundObject> found = Split(run, generation);
            objects.insert(objects.end(), found.begin(), found.end());
        }
        // A part that never repeats is the growth itself, which its code
        // names; in a soup that settled it is still active.
        if (!repeats && !growing) return std::nullopt;
    }
    return objects;
}

std::vector<FoundObject> SoupRunner::Split(const std::vector<Cells>& phases, std::int64_t generation) {
    const auto period = static_cast<std::int64_t>(phases.size()) - 1;
    const RunAloneFn runAlone = [this](const Cells& cells, std::int64_t at, std::int64_t n, std::int64_t cap) {
        return RunAlone(cells, at, n, cap);
    };
    std::vector<FoundObject> objects;
    for (std::vector<Cells>& run :
         SplitIntoParts(phases, generation, runAlone, lab_.rule().traits.readsGeneration ? nullptr : &splits_)) {
        if (run.empty() || run[0].empty()) continue;
        // Its own period: the first phase that repeats the first one.
        std::size_t own = run.size() - 1;
        for (std::size_t q = 1; q + 1 < run.size(); ++q) {
            std::int64_t dx = 0, dy = 0;
            if (period % static_cast<std::int64_t>(q) == 0 && SameShape(run[0], run[q], dx, dy)) {
                own = q;
                break;
            }
        }
        run.resize(own + 1);
        objects.push_back(Name(run));
    }
    return objects;
}

// phases: one full period and the first phase again.
FoundObject SoupRunner::Name(const std::vector<Cells>& phases) {
    FoundObject found;
    const Cells& first = phases.front();
    // A single phase has no repeat to discount, so it counts as period 1.
    found.period = static_cast<std::int64_t>(phases.size()) - (phases.size() > 1 ? 1 : 0);
    std::tie(found.dx, found.dy) = phases.size() > 1 ? ShiftBetween(first, phases.back()) : std::pair<std::int64_t, std::int64_t>{0, 0};
    // Movement is tested before the period, so a shape that shifts every generation is a spaceship
    // and not a still life.
    found.cls = found.dx != 0 || found.dy != 0 ? ObjectClass::Spaceship
                : found.period == 1             ? ObjectClass::StillLife
                                                : ObjectClass::Oscillator;
    // One cell above state 1 in any phase is enough to select the symmetry for many states.
    bool twoStates = true;
    for (const Cells& phase : phases) {
        for (const Cell& c : phase) twoStates = twoStates && c.state <= 1;
    }
    const std::vector<Cells> cycle(phases.begin(), phases.begin() + found.period);
    int transform = 0;
    found.code = CanonicalCode(cycle, found.cls, twoStates ? symmetry_.twoStates : symmetry_.manyStates, &transform);
    // The displacement in the orientation of the code, so that it does not
    // depend on which soup met the object first.
    const Transform& t = AllTransforms()[static_cast<std::size_t>(transform)];
    // The pair is built in full before either value is assigned. Under a quarter turn with a = 0,
    // b = -1, c = 1, d = 0 the shift (1,2) becomes (-2,1); assigning dx first would feed -2 into
    // the second line.
    std::tie(found.dx, found.dy) = std::pair(t.a * found.dx + t.b * found.dy, t.c * found.dx + t.d * found.dy);
    found.population = static_cast<std::int64_t>(first.size());
    // The smallest phase gives the population, so it does not depend on which phase was seen
    // first: an oscillator alternating between 8 and 6 cells is listed with 6.
    for (const Cells& phase : cycle) found.population = std::min(found.population, static_cast<std::int64_t>(phase.size()));
    return found;
}

}  // namespace grove::census

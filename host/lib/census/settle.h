// One soup, from its start to its objects: run until the whole repeats
// (spaceships that fly away taken out and named on the way), verified over
// a second cycle, then split into objects (split.h) and each named
// (code.h). A soup that does not settle gets its growth code (growth.h) as
// soon as it clearly grows, or at the caps in generations and cells.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "census/cells.h"
#include "census/code.h"
#include "census/lab.h"
#include "census/split.h"

namespace grove::census {

struct SoupLimits {
    std::int64_t maxGenerations = 30000;
    // The longest period looked for, of the whole pattern and of a spaceship.
    std::int64_t maxPeriod = 1000;
    std::int64_t maxPopulation = 50000;
};

struct FoundObject {
    std::string code;
    ObjectClass cls = ObjectClass::StillLife;
    std::int64_t period = 1;
    std::int64_t dx = 0, dy = 0;  // per period
    std::int64_t population = 0;  // of the phase the code describes
};

struct SoupOutcome {
    bool settled = false;
    // For a soup that did not settle: its growth code (yl..., zz_...), or
    // "chaotic" (its population does not grow by the generation cap),
    // "population cap" or "rule error".
    std::string behaviour;
    // A settled soup's objects; for linear growth, what it left behind.
    std::vector<FoundObject> objects;
    std::int64_t generations = 0;
};

// What every soup runner judges a soup by. A spaceship is taken out once
// this far from the rest: near, far enough that a settled remainder cannot
// reach a ship moving away; far, that even a remainder still in chaos is not
// expected to.
inline constexpr std::int64_t kNearMargin = 8;
inline constexpr std::int64_t kFarMargin = 48;
// The smallest period, up to maxPeriod, with which the last readings of the
// population repeat over three cycles (and eight readings more), or 0.
std::int64_t RecentPeriod(const std::vector<std::int64_t>& mass, std::int64_t maxPeriod);

class SoupRunner {
public:
    SoupRunner(const RuleRef& rule, const RuleSymmetry& symmetry, const SoupLimits& limits);

    // Runs cells from generation 0. stop() is asked now and then; when it
    // says so the outcome is unsettled with behaviour "stopped".
    template <typename Stop>
    SoupOutcome Run(const Cells& start, Stop stop) {
        stopFlag_ = [&stop]() { return stop(); };
        SoupOutcome out = RunImpl(start);
        stopFlag_ = nullptr;
        return out;
    }
    SoupOutcome Run(const Cells& start) {
        return Run(start, [] { return false; });
    }

    // Whether soups are counted where the community's census counts them
    // (trail.h). Off where its schedule, replayed, would cost many times
    // the soup: rules the census cannot run as bits.
    void FollowCommunitySchedule(bool on) { followSchedule_ = on; }

    // The objects of a soup that settled with these population readings
    // (one per generation from 0), where the community's census counts
    // them: found is kept unless that is earlier and something changed
    // since (a glider still on its way to what it will meet). False when
    // told to stop meanwhile: the soup is then not counted.
    bool CountWhereScheduleEnds(const Cells& start, const std::vector<std::int64_t>& mass,
                                std::vector<FoundObject>& found);

private:
    struct Soup;
    SoupOutcome RunImpl(const Cells& start);
    bool TrySettle(Soup& soup, std::int64_t period, SoupOutcome& out);
    // settled: the rest looks settled, so every small cluster is worth
    // watching alone.
    void RemoveEscapers(Soup& soup, std::int64_t margin, bool settled);
    std::vector<FoundObject> Split(const std::vector<Cells>& phases, std::int64_t generation);
    // The objects where the community's census counts them (trail.h);
    // growing: apart from the part that grows. nullopt when a part there
    // is still active (that census would run on) or the rule fails.
    std::optional<std::vector<FoundObject>> CountAtScheduleEnd(const Cells& start, bool growing);
    FoundObject Name(const std::vector<Cells>& phases);
    // cells run alone for n generations from generation (phases 0..n, fewer
    // when it grows past maxPopulation); remembered by shape where the rule
    // ignores the generation.
    std::vector<Cells> RunAlone(const Cells& cells, std::int64_t generation, std::int64_t n,
                                std::int64_t maxPopulation);
    // Alone, does cells come back moved within limit generations? Its
    // phases (one period and the first again) when it does.
    struct Motion {
        bool moves = false;
        std::int64_t dx = 0, dy = 0;
        std::vector<Cells> phases;
    };
    const Motion& TestMotion(const Cells& cells, std::int64_t generation);
    // What TestMotion remembers of cells' shape, if it does.
    bool RemembersMotionOf(const Cells& cells) const;
    const Motion* KnownMotion(const Cells& cells) const;

    Lab lab_;
    RuleSymmetry symmetry_;
    SoupLimits limits_;
    bool followSchedule_ = true;
    std::function<bool()> stopFlag_;
    std::unordered_map<std::string, std::vector<Cells>> runs_;
    std::unordered_map<std::string, Motion> motions_;
    SplitMemo splits_;
    Motion scratchMotion_;
};

}  // namespace grove::census

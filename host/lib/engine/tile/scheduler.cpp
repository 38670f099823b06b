// The tile engine's generation: which tiles are pruned, grown, woken and
// computed, on which threads, and how their results are gathered.
#include "engine/tile_stepper.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>

#include "engine/tile/bit_rows.h"

namespace grove {

using namespace tile;

namespace {

// A step shared between threads goes in this many runs of tiles per
// thread: each thread takes its own first, then helps with the others'.
constexpr int kRunsPerThread = 4;
// Workers spin between generations, so waking them costs a few
// microseconds: below this many tiles (some tens of microseconds of work)
// one thread is done sooner.
constexpr int kParallelFrom = 1024;
// Each thread a step takes costs it a wake and a spin after: a step takes
// a thread for each this many tiles (the pool's threads at most).
constexpr int kTilesPerThread = 512;
// Tiles of rule calls: below this many, one thread does them all sooner
// than the others wake (a small torus's seam tiles every generation).
constexpr int kCalledParallelFrom = 8;

// A changed border reaches the tiles to the north as their input row
// below the last (T+1), those to the south as the row above the first
// (0), those to the west and east in the rows that changed.
constexpr std::uint64_t kBelowLast = std::uint64_t{1} << (T + 1), kAboveFirst = 1;

// The input rows (bit i: row i-1) of its own that a tile changed, given its
// range of changed rows.
std::uint64_t OwnRows(int lo, int hi) {
    return lo > hi ? std::uint64_t{0} : ((std::uint64_t{2} << (hi + 1)) - 1) & ~((std::uint64_t{2} << lo) - 1);
}

// What a tile whose own input rows changed feeds into each neighbour.
std::array<std::uint64_t, 8> FeedsOf(std::uint64_t own) {
    return {kBelowLast, kAboveFirst, own, own, kBelowLast, kBelowLast, kAboveFirst, kAboveFirst};
}

}  // namespace

std::optional<RangeError> TileStepper::Advance(std::int64_t n) {
    GenerationAfter(generation_, n);
    for (std::int64_t i = 0; i < n && !Interrupted(); ++i) {
        if (rows_ == nullptr && RowsPay()) EnterRows();
        if (rows_ != nullptr && StepRows()) continue;
        if (Settled()) {
            SkipSettled(n - i);
            break;
        }
        if (auto error = Step()) return error;
    }
    return std::nullopt;
}

// The last step computed no tile and none is due: every step from here on
// would only swap the buffers (still lifes, and period-2 tiles asleep).
bool TileStepper::Settled() const { return skip_ && stepped_ && hot_.empty() && lastActive_.empty(); }

// What n steps that compute nothing would leave.
void TileStepper::SkipSettled(std::int64_t n) {
    active_.clear();
    if (n % 2 != 0) phase_ ^= 1;
    generation_ += n;
    steps_ += static_cast<std::uint64_t>(n);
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
// left alone since had no change beside it when it was last computed. (Of
// those, rules that ignore the generation need look only at the ones that
// came out zero and unchanged.)
void TileStepper::Prune() {
    if (!drop_) return;
    doomed_.clear();
    for (Tile* t : skip_ ? emptied_ : tiles_) {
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
    if (MostlyHot()) {
        ScheduleEvery();
        return;
    }
    ++stamp_;
    static_assert(kNorth == 1 && kSouth == 2 && kWest == 4 && kEast == 8 && kNorthWest == 16 &&
                  kNorthEast == 32 && kSouthWest == 64 && kSouthEast == 128);
    const auto cur = static_cast<std::size_t>(phase_);
    // At most every hot tile and its eight neighbours; made and kept
    // without being cleared.
    const std::size_t most = 9 * hot_.size();
    if (scheduled_.size() < most) scheduled_.resize(std::max(most, 2 * scheduled_.size()));
    Tile** out = scheduled_.data();
    std::size_t count = 0;
    // Without branches: whether a tile was reached already is as good as random.
    auto activate = [&](Tile& t) {
        const bool fresh = t.stamp != stamp_;
        t.stamp = stamp_;
        out[count] = &t;
        count += static_cast<std::size_t>(fresh);
        t.inputRows &= static_cast<std::uint64_t>(fresh) - 1;
    };
    for (Tile* t : hot_) {
        activate(*t);
        // Hot tiles changed in the last generation: their ranges are fresh.
        const std::uint64_t own = OwnRows(t->diffLo[cur], t->diffHi[cur]);
        t->inputRows |= own;
        const std::array<std::uint64_t, 8> feeds = FeedsOf(own);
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
    active_.assign(out, out + count);
}

// Nearly every tile changed (a dense soup): finding the few that may sleep
// costs more than computing them. Not where the threads share the schedule:
// there a pass over the hot tiles on one thread would fetch the others'.
bool TileStepper::MostlyHot() const { return skip_ && hot_.size() * 8 >= tiles_.size() * 7; }

// Every tile, every row, in the order they lie; only the neighbours a hot
// tile's border feeds and that are missing are visited, to be made.
void TileStepper::ScheduleEvery() {
    if (drop_) {
        // The compute pass found them while the tiles were at hand.
        for (Tile* t : frontierValid_ ? frontier_ : hot_) {
            for (unsigned toward = t->diff & 0xffu; toward != 0; toward &= toward - 1) {
                const auto d = static_cast<std::size_t>(std::countr_zero(toward));
                std::int64_t nx, ny;
                if (t->near[d] == nullptr && NeighbourCoords(t->tx, t->ty, static_cast<int>(d), nx, ny)) Create(nx, ny);
            }
        }
    }
    active_ = tiles_;
    everyRow_ = true;
}

// Whether a changed border of t reaches where no tile is.
bool TileStepper::FeedsMissing(const Tile& t) {
    bool missing = false;
    for (std::size_t d = 0; d < 8; ++d) missing |= t.near[d] == nullptr && (t.diff & kToward[d]) != 0;
    return missing;
}

// Schedule on every thread: each takes its share of the hot tiles and
// claims them and the neighbours they reach for its own list (a tile two
// threads reach goes to the first). The neighbours to be made are made
// after, on this thread.
void TileStepper::ScheduleShared(int threads) {
    // Gathered from the jobs' lists after the step.
    active_.clear();
    ++stamp_;
    const auto cur = static_cast<std::size_t>(phase_);
    const int jobs = kRunsPerThread * threads;
    if (jobTiles_.size() < static_cast<std::size_t>(jobs)) jobTiles_.resize(static_cast<std::size_t>(jobs));
    const std::uint64_t stamp = stamp_;
    auto claim = [stamp](Tile& t, std::uint64_t rows, std::vector<Tile*>& active) {
        std::atomic_ref<std::uint64_t> mark(t.stamp);
        if (mark.load(std::memory_order_relaxed) != stamp && mark.exchange(stamp, std::memory_order_relaxed) != stamp) {
            active.push_back(&t);
        }
        std::atomic_ref<std::uint64_t> input(t.inputRows);
        if ((input.load(std::memory_order_relaxed) & rows) != rows) input.fetch_or(rows, std::memory_order_relaxed);
    };
    const std::size_t hot = hot_.size();
    pool_.ParallelForNear(jobs, threads, [&](int job, int) {
        JobTiles& mine = jobTiles_[static_cast<std::size_t>(job)];
        mine.active.clear();
        mine.missing.clear();
        const auto share = static_cast<std::size_t>(job);
        const std::size_t from = hot * share / static_cast<std::size_t>(jobs);
        const std::size_t to = hot * (share + 1) / static_cast<std::size_t>(jobs);
        for (std::size_t i = from; i < to; ++i) {
            Tile& t = *hot_[i];
            const std::uint64_t own = OwnRows(t.diffLo[cur], t.diffHi[cur]);
            claim(t, own, mine.active);
            const std::array<std::uint64_t, 8> feeds = FeedsOf(own);
            for (unsigned toward = t.diff & 0xffu; toward != 0; toward &= toward - 1) {
                const auto d = static_cast<std::size_t>(std::countr_zero(toward));
                Tile* n = t.near[d];
                if (n != nullptr) {
                    claim(*n, feeds[d], mine.active);
                } else if (drop_) {
                    mine.missing.emplace_back(&t, static_cast<int>(d));
                }
            }
        }
    });
    for (int job = 0; job < jobs; ++job) {
        JobTiles& mine = jobTiles_[static_cast<std::size_t>(job)];
        for (const auto& [t, d] : mine.missing) {
            std::int64_t nx, ny;
            if (!NeighbourCoords(t->tx, t->ty, d, nx, ny)) continue;
            Tile* n = t->near[static_cast<std::size_t>(d)];
            if (n == nullptr) n = Create(nx, ny);
            claim(*n, FeedsOf(OwnRows(t->diffLo[cur], t->diffHi[cur]))[static_cast<std::size_t>(d)], mine.active);
        }
    }
}

std::optional<RangeError> TileStepper::Step() {
    if (rowsHold_ > 0) --rowsHold_;
    Prune();
    Grow();
    const auto threadsFor = [&](std::size_t tiles) {
        return static_cast<int>(std::clamp<std::size_t>(tiles / kTilesPerThread, 1,
                                                        static_cast<std::size_t>(pool_.Threads())));
    };
    int threads = threadsFor(hot_.size());
    everyRow_ = false;
    // Scheduled and computed on every thread, each its share: while no tile
    // needs rule calls (a thread each) and there are tiles enough to share.
    const bool shareAll = skip_ && threads > 1 && !calledLastStep_ && hot_.size() >= kParallelFrom;
    if (shareAll) {
        ScheduleShared(threads);
    } else {
        Schedule();
    }
    if (tabulate_ && !sliced_ && !lettered_ && !tabulated_) {
        // 262,144 calls of the rule: only once it is to run.
        BuildTable();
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
    // Looked-up tiles go a share to each thread, the same share as the step
    // before: the list keeps its order, so a thread meets the tiles (and
    // neighbours) it wrote last, still in its own cache. Handed out as they
    // come free, tiles would move between cores every step, and fetching
    // their lines from another core costs more than computing them.
    if (!shareAll) threads = threadsFor(active_.size());
    const bool shared = !shareAll && !calledLastStep_ && count >= kParallelFrom && threads > 1;
    const int runs = kRunsPerThread * threads;
    const int perJob = calledLastStep_ ? (count < kCalledParallelFrom ? std::max(1, count) : 1)
                       : shared        ? (count + runs - 1) / runs
                                       : std::max(1, count);
    const int jobs = shareAll ? runs : (count + perJob - 1) / perJob;
    if (jobTiles_.size() < static_cast<std::size_t>(jobs)) jobTiles_.resize(static_cast<std::size_t>(jobs));
    for (int job = 0; job < jobs; ++job) {
        jobTiles_[static_cast<std::size_t>(job)].hot.clear();
        jobTiles_[static_cast<std::size_t>(job)].emptied.clear();
        jobTiles_[static_cast<std::size_t>(job)].frontier.clear();
    }
    const std::function<void(int, int)> run = [&](int job, int thread) {
        if (job >= jobs) return;
        Scratch& s = scratch_[static_cast<std::size_t>(thread)];
        JobTiles& sorted = jobTiles_[static_cast<std::size_t>(job)];
        Tile* const* tiles = shareAll ? sorted.active.data() : active_.data() + std::min(count, job * perJob);
        const int last = shareAll ? static_cast<int>(sorted.active.size())
                                  : std::min(count, (job + 1) * perJob) - std::min(count, job * perJob);
        for (int i = 0; i < last; ++i) {
            // Tiles and their neighbours lie anywhere in memory: what a
            // coming step reads is asked for while this one computes.
            if (i + 4 < last) Prefetch(*tiles[i + 4]);
            if (i + 2 < last) PrefetchNeighbours(*tiles[i + 2]);
            Tile& t = *tiles[i];
            Compute(t, s);
            // Read by this step only: the next schedule gathers them anew.
            t.inputRows = 0;
            // Sorted while its lines are at hand: hot for the next step, or
            // perhaps prunable.
            t.queued = t.diff != 0;
            if (t.queued) {
                sorted.hot.push_back(&t);
                if (!shareAll && FeedsMissing(t)) sorted.frontier.push_back(&t);
            } else if ((t.population[0] | t.population[1]) == 0) {
                sorted.emptied.push_back(&t);
            }
        }
    };
    if (shareAll || shared) {
        pool_.ParallelForNear(jobs, threads, run);
    } else {
        pool_.ParallelFor(jobs, run);
    }
    std::optional<RangeError> first;
    const auto next = static_cast<std::size_t>(phase_ ^ 1);
    for (auto& s : scratch_) {
        nonBinary_[next] += s.nonBinaryChange;
        if (s.error) KeepFirst(first, *s.error);
    }
    if (first) {
        // The buffers of the generation before are spent: no tile may sleep
        // on them until it has been computed again.
        for (int job = 0; job < jobs; ++job) {
            for (Tile* t : jobTiles_[static_cast<std::size_t>(job)].hot) t->queued = false;
        }
        hot_.clear();
        frontier_.clear();
        frontierValid_ = false;
        population_[next] = 0;
        for (Tile* t : tiles_) {
            MarkEdited(*t);
            population_[next] += t->population[next];
        }
        // They may name tiles this step dropped; every tile is computed next.
        lastActive_.clear();
        emptied_.clear();
        return first;
    }
    calledLastStep_ = false;
    for (const auto& s : scratch_) {
        population_[next] += s.populationChange;
        calledLastStep_ = calledLastStep_ || s.called;
    }
    hot_.clear();
    emptied_.clear();
    frontier_.clear();
    for (int job = 0; job < jobs; ++job) {
        const JobTiles& sorted = jobTiles_[static_cast<std::size_t>(job)];
        hot_.insert(hot_.end(), sorted.hot.begin(), sorted.hot.end());
        emptied_.insert(emptied_.end(), sorted.emptied.begin(), sorted.emptied.end());
        frontier_.insert(frontier_.end(), sorted.frontier.begin(), sorted.frontier.end());
    }
    // Only the one-thread schedule reads them.
    frontierValid_ = !shareAll;
    if (shareAll) {
        active_.clear();
        for (int job = 0; job < jobs; ++job) {
            const JobTiles& mine = jobTiles_[static_cast<std::size_t>(job)];
            active_.insert(active_.end(), mine.active.begin(), mine.active.end());
        }
    }
    lastActive_.swap(active_);
    phase_ ^= 1;
    ++generation_;
    ++steps_;
    stepped_ = true;
    return std::nullopt;
}

void TileStepper::Prefetch(const Tile& t) const {
    const auto cur = static_cast<std::size_t>(phase_);
    __builtin_prefetch(&t);
    __builtin_prefetch(&t.near);
    __builtin_prefetch(&t.bits[cur][0]);
    __builtin_prefetch(&t.bits[cur][T / 2]);
    __builtin_prefetch(&t.bits[cur ^ 1][0]);
    __builtin_prefetch(&t.bits[cur ^ 1][T / 2]);
}

// The rows of the neighbours a step reads: the edge rows of those above and
// below, all of those beside.
void TileStepper::PrefetchNeighbours(const Tile& t) const {
    const auto cur = static_cast<std::size_t>(phase_);
    for (std::size_t d = 0; d < 8; ++d) {
        const Tile* n = t.near[d];
        if (n == nullptr) continue;
        const bool below = kDy[d] > 0, beside = kDy[d] == 0;
        if (beside || below) __builtin_prefetch(&n->bits[cur][0]);
        if (beside || !below) __builtin_prefetch(&n->bits[cur][T - 1]);
    }
}

void TileStepper::Compute(Tile& t, Scratch& s) {
    if (tabulate_ && !t.slowHalo && !t.partial &&
        (sliced_ ? ComputeBySlices(t, s) : lettered_ ? ComputeByLettered(t, s) : ComputeByTable(t, s))) {
        return;
    }
    if (sliced_ && (t.slowHalo || t.partial) && ComputeEdgeBySlices(t, s)) return;
    if (lettered_ && (t.slowHalo || t.partial) && ComputeEdgeByLettered(t, s)) return;
    // Whole tiles of a Generations rule of the count take no calls: not worth a thread each.
    if (!generations_ || t.partial) s.called = true;
    ComputeByCalls(t, s);
}

}  // namespace grove

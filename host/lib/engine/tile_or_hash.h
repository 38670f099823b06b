// Auto on the plane, for a run of known length under a rule the hash engine
// takes: neither engine wins everywhere (hashing pays on repetitive patterns
// such as breeders, rakes and spaceships; tiles on chaotic ones), and only
// running tells them apart. The tile engine runs first; when the rest of the
// run would take the tiles long enough to matter (a growing pattern's rest
// projected from how their pace rises), the hash engine gets a budget of CPU
// time, a share of that, and is given up early when it starts hopelessly
// behind or stops gaining while it loses. Past the budget, tiles made from
// its cells are timed for a few generations (a growing pattern makes the
// tiles' first pace too hopeful) and the faster a generation goes on, the
// hash engine with a new budget. A run long beside the probe is judged at
// the first look; cells of many states (tiles that call the rule) are
// probed briefly. The tiles start on one thread, and take the shared pool
// once a generation is long enough for threads to pay.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/engines.h"
#include "engine/hash_stepper.h"
#include "engine/rule_ref.h"
#include "engine/stepper.h"
#include "engine/thread_pool.h"

namespace grove {

class TileOrHashStepper final : public Stepper {
public:
    struct Tuning {
        // Generations the tiles run before their pace is judged.
        std::int64_t probe = 64;
        // The hash engine is tried only when the tiles' rest would take longer (CPU seconds).
        double worthTryingSeconds = 0.003;
        // Its budget, as a share of the tiles' rest. Its first step, from a
        // cold memo, costs much of what its whole run would: a budget
        // smaller than that loses the trials it would have won by 2-3x.
        double budgetShare = 0.5;
        // A pace at least this share of the last look's counts as steady.
        double steadyShare = 0.9;
        // The hash engine's pace tends to improve as its memo fills, the
        // tiles' to worsen as a pattern grows: they take over from it only
        // when this many times faster a generation.
        double tilesMustBeFaster = 1.5;
        // After a trial lost, the tiles' CPU time (as a multiple of the
        // trial's) before another: a settled pattern's pace no longer rises,
        // yet the hash engine may take its rest far faster.
        double retryAfterTiles = 4.0;
        // A trial at the first look, without waiting for a second, when the
        // tiles' rest is at least this many times their work so far: on a
        // short run a second look can cost as much as the trial saves.
        double firstLookRest = 32.0;
        // The probe for cells of more than two states: tiles that call the
        // rule cost microseconds a generation even on a small pattern, where
        // the hash engine's whole run may cost little more than 64 of them.
        std::int64_t manyStateProbe = 8;
        // The tiles start on one thread and move to the shared pool once a
        // generation takes them this long (CPU seconds): the pool's workers
        // spin about that long between jobs, so that shorter generations
        // keep every one of them spinning for the whole run.
        double threadsPayFrom = 0.2e-3;
    };

    // planned: the generations the run will ask for in all.
    TileOrHashStepper(const RuleRef& rule, const StepperStart& start, ThreadPool& pool, std::int64_t planned,
                      Tuning tuning);
    TileOrHashStepper(const RuleRef& rule, const StepperStart& start, ThreadPool& pool, std::int64_t planned)
        : TileOrHashStepper(rule, start, pool, planned, Tuning{}) {}

    // The engine running now.
    const char* Name() const override { return Current().Name(); }
    Edge edge() const override { return Edge::Plane; }
    CellRect Extent() const override { return {}; }
    std::int64_t Generation() const override { return Current().Generation(); }
    std::optional<RangeError> Advance(std::int64_t n) override;
    std::int64_t Population() const override { return Current().Population(); }
    CellRect LiveBounds() const override { return Current().LiveBounds(); }
    void Read(const CellRect& rect, std::uint8_t* out) const override { Current().Read(rect, out); }
    SparsePattern ToPattern() const override { return Current().ToPattern(); }
    void Set(std::int64_t x, std::int64_t y, std::uint8_t state) override;
    StateCounts CountStates() const override { return Current().CountStates(); }
    std::int64_t ChangedLastGeneration() const override { return Current().ChangedLastGeneration(); }
    RuleTraits Needs() const override { return EngineOf(Algo::Hash).needs; }
    std::optional<NodeFigures> Nodes() const override { return Current().Nodes(); }
    std::vector<EngineShare> Shares() const override { return shares_; }

private:
    enum class Phase { Probing, Tiles, Hash };

    Stepper& Current() const { return phase_ == Phase::Hash ? static_cast<Stepper&>(*hash_) : *tiles_; }
    // Generations an engine ran in a call, and the CPU seconds they took.
    struct Ran {
        std::int64_t generations;
        double seconds;
        double PerGeneration() const { return seconds / static_cast<double>(generations); }
    };
    Ran RunTimed(Stepper& engine, std::int64_t n, std::optional<RangeError>& error);
    // The tiles' part of a call, in pieces with a midway call between them when watched.
    Ran RunTilesInPieces(std::int64_t n, std::optional<RangeError>& error);
    void Credit(const char* engine, std::int64_t generations, double cpuSeconds);
    // A measured pace of the tiles: CPU seconds a generation, and the
    // generation in the middle of the run that measured it.
    struct Pace {
        double perGeneration = 0;
        double at = 0;
    };
    // The tiles ran, ending at generation endedAt: their pace now, the last one before.
    void Measured(const Ran& ran, std::int64_t endedAt);
    // The hash engine's run is measured afresh from here, with a budget of
    // CPU seconds counted from `from`.
    void StartHashBudget(double from, double seconds);
    // How many threads' worth of CPU time the tiles took per second of the
    // clock (at least 1): the hash engine runs on one, so its budget of CPU
    // time is this many times less, or its trial would cost that many
    // times the tiles' rest in waiting.
    double TileThreads() const;
    // A hash engine's first call at this pace or slower is not worth going on with.
    double HopelessPace() const;
    // After a whole call of the hash engine at pace: whether to end its
    // budget now (callBefore: the pace of the call before, 0: none).
    bool NoHopeForHash(double pace, double callBefore) const;
    // Generations the tiles now running have run.
    double TilesRan() const;
    // The most generations the tiles run before their pace is judged again.
    std::int64_t NextLook() const;
    // CPU seconds the tiles would take from here to the end of the run.
    double TilesRest() const;
    // From the tiles, at their last pace, when their rest would take long enough.
    void TryHash();
    // At the end of the hash engine's budget: the tiles' pace over the next
    // generations (at most `most`) decides.
    std::optional<RangeError> Rematch(std::int64_t most);
    // The hash engine lost its trial: the tiles go on.
    void BackToTiles();
    std::unique_ptr<Stepper> TilesOf(const Stepper& engine) const;
    // Tiles on one thread move to the shared pool once their generations
    // take long enough (CPU seconds a generation).
    void ShareTilesIfSlow(double perGeneration);

    RuleRef rule_;
    ThreadPool& pool_;
    std::uint64_t maxMemory_;
    // Whether the cells stay in states 0 and 1, so that the tiles never call the rule.
    bool twoStates_;
    Tuning tuning_;
    std::int64_t end_;  // the generation the run ends at
    Phase phase_ = Phase::Probing;
    // On a small pattern the other threads' waking and spinning between
    // generations costs several times the step (tiles of rule calls go a
    // tile to a thread; bit tiles, once a few dozen are awake): the tiles
    // start on a pool of their own, of one.
    std::unique_ptr<ThreadPool> ownPool_;
    ThreadPool* tilePool_;
    std::unique_ptr<Stepper> tiles_;
    std::unique_ptr<HashStepper> hash_;
    std::int64_t probed_ = 0;
    // Where the tiles now running began.
    std::int64_t tilesFrom_ = 0;
    double probeSeconds_ = 0;
    double warmUpSeconds_ = 0;  // the probe's first, untimed half
    // The tiles' last measured pace, and the one at the look before (0: none yet).
    Pace tilePace_;
    Pace previousPace_;
    // The tiles' pace when the hash engine was last tried (0: never).
    double lastTrialPace_ = 0;
    // When the last trial began, what it cost once lost, and the tiles' CPU time since.
    double trialStarted_ = 0;
    double lastTrialCost_ = 0;
    double tilesSinceTrial_ = 0;
    // The hash engine's run since its last budget: where and when (CPU
    // seconds) its stepping began, and when the budget ends: at the first
    // call after hashUntil_ (a step abandoned midway is work thrown away), or
    // within a step still running at hashStopAt_.
    std::int64_t hashFrom_ = 0;
    double hashSince_ = 0;
    double hashUntil_ = 0;
    double hashStopAt_ = 0;
    // The pace of its last call that ran whole, since then (0: none).
    double lastHashPerGeneration_ = 0;
    // The tiles' CPU and wall-clock seconds so far.
    double tileCpu_ = 0;
    double tileWall_ = 0;
    // Each engine's work, in the order they first ran.
    std::vector<EngineShare> shares_;
};

}  // namespace grove

#include "engine/tile_or_hash.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "engine/cpu_clock.h"
#include "engine/make_stepper.h"

namespace grove {

namespace {

constexpr double kRetrySlowdown = 4.0;
// A call at this share of the pace of the call before or slower has stopped getting faster.
constexpr double kStillLosing = 0.8;
// A first call this many times slower than the tiles: no pattern seen to
// win on hashing began that far behind.
constexpr double kHopelessStart = 6.0;
// A step still running this far past its budget (a share of the budget) is abandoned.
constexpr double kOverrunShare = 0.25;
// The tiles' pace up by this much since the look before: the pattern grows.
constexpr double kGrowing = 1.25;
// Generations of the tiles between two midway calls.
constexpr std::int64_t kMidwayPiece = 64;

TileOrHashStepper::Tuning ForStart(TileOrHashStepper::Tuning tuning, bool twoStates) {
    if (!twoStates) tuning.probe = std::min(tuning.probe, tuning.manyStateProbe);
    return tuning;
}

}  // namespace

TileOrHashStepper::TileOrHashStepper(const RuleRef& rule, const StepperStart& start, ThreadPool& pool,
                                     std::int64_t planned, Tuning tuning)
    : rule_(rule),
      pool_(pool),
      maxMemory_(start.maxMemory),
      twoStates_(StaysTwoState(start, rule)),
      tuning_(ForStart(tuning, twoStates_)),
      end_(GenerationAfter(start.generation, planned)),
      ownPool_(pool.Threads() > 1 ? std::make_unique<ThreadPool>(1) : nullptr),
      tilePool_(ownPool_ ? ownPool_.get() : &pool),
      tiles_(EngineOf(Algo::Tile).make(rule, start, Edge::Plane, *tilePool_)),
      tilesFrom_(start.generation) {}

std::optional<RangeError> TileOrHashStepper::Advance(std::int64_t n) {
    // Aimed at a generation: going back to the tiles may go back in time.
    const std::int64_t target = GenerationAfter(Generation(), n);
    std::optional<RangeError> error;
    while (Generation() < target && !error && !Interrupted()) {
        const Phase was = phase_;
        const std::int64_t before = Generation();
        const std::int64_t left = target - before;
        switch (phase_) {
        case Phase::Probing: {
            // The first half warms the tiles up; the second is timed. The
            // second generation alone (the first makes the tiles) says
            // whether threads pay: a large pattern should not wait out the
            // probe on one.
            const std::int64_t half = tuning_.probe / 2;
            const bool timed = probed_ >= half;
            const std::int64_t upTo = probed_ < 2 ? probed_ + 1 : timed ? tuning_.probe : half;
            const Ran ran = RunTimed(*tiles_, std::min(left, upTo - probed_), error);
            (timed ? probeSeconds_ : warmUpSeconds_) += ran.seconds;
            if (probed_ == 1 && ran.generations > 0 && !error) ShareTilesIfSlow(ran.PerGeneration());
            probed_ += ran.generations;
            if (probed_ >= tuning_.probe && !error) {
                Measured({tuning_.probe - half, probeSeconds_}, tiles_->Generation());
                ShareTilesIfSlow(tilePace_.perGeneration);
                phase_ = Phase::Tiles;
                TryHash();
            }
            break;
        }
        case Phase::Tiles: {
            const Ran ran = RunTilesInPieces(std::min(left, NextLook()), error);
            tilesSinceTrial_ += ran.seconds;
            // A pattern that grows slows the tiles down: judged again after each call.
            if (ran.generations > 0 && !error) {
                Measured(ran, tiles_->Generation());
                ShareTilesIfSlow(tilePace_.perGeneration);
                TryHash();
            }
            break;
        }
        case Phase::Hash: {
            if (hash_->Generation() > hashFrom_ && ProcessCpuSeconds() >= hashUntil_) {
                error = Rematch(left);
                break;
            }
            // Its first call is abandoned once hopeless: a cold memo on a
            // chaotic pattern can take many times its budget for one step.
            // The memo's cost pays over the rest of the run, not just over
            // this call (a run's calls may be a sixteenth of it).
            const bool first = lastHashPerGeneration_ == 0;
            const double paysOver = static_cast<double>(std::max(left, end_ - before));
            if (first) {
                const double hopeless = ProcessCpuSeconds() + HopelessPace() * paysOver;
                hash_->SetCpuDeadline(std::min(hashStopAt_, hopeless));
            }
            hash_->SetMidway(WantsMidway() ? std::function<void()>([this] { Midway(); }) : nullptr);
            const Ran ran = RunTimed(*hash_, left, error);
            if (first) hash_->SetCpuDeadline(hashStopAt_);
            if (ran.generations == left) {
                const double callBefore = std::exchange(lastHashPerGeneration_, ran.PerGeneration());
                const double judged = first ? ran.seconds / paysOver : lastHashPerGeneration_;
                if (NoHopeForHash(judged, callBefore)) hashUntil_ = 0;
            } else if (!error && !Interrupted()) {
                error = Rematch(target - Generation());
            }
            break;
        }
        }
        // A hash engine kept at a rematch may not have moved; the next look
        // without a step hands over to the tiles.
        if (Generation() == before && phase_ == was && phase_ != Phase::Hash) break;
    }
    return error;
}

TileOrHashStepper::Ran TileOrHashStepper::RunTimed(Stepper& engine, std::int64_t n,
                                                   std::optional<RangeError>& error) {
    engine.SetInterrupt(interrupt_);
    const std::int64_t before = engine.Generation();
    const double start = ProcessCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    error = engine.Advance(n);
    const Ran ran{engine.Generation() - before, ProcessCpuSeconds() - start};
    if (&engine != hash_.get()) {
        tileCpu_ += ran.seconds;
        tileWall_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    Credit(engine.Name(), ran.generations, ran.seconds);
    return ran;
}

TileOrHashStepper::Ran TileOrHashStepper::RunTilesInPieces(std::int64_t n, std::optional<RangeError>& error) {
    if (!WantsMidway()) return RunTimed(*tiles_, n, error);
    // Judged as one call, so that the race goes as it would without a watcher.
    Ran whole{0, 0};
    while (whole.generations < n && !error && !Interrupted()) {
        const Ran piece = RunTimed(*tiles_, std::min(kMidwayPiece, n - whole.generations), error);
        whole.generations += piece.generations;
        whole.seconds += piece.seconds;
        if (piece.generations == 0) break;
        if (whole.generations < n) Midway();
    }
    return whole;
}

void TileOrHashStepper::Credit(const char* engine, std::int64_t generations, double cpuSeconds) {
    auto share = std::find_if(shares_.begin(), shares_.end(), [&](const EngineShare& s) { return s.engine == engine; });
    if (share == shares_.end()) share = shares_.insert(shares_.end(), EngineShare{engine});
    share->generations += generations;
    share->cpuSeconds += cpuSeconds;
}

double TileOrHashStepper::TileThreads() const {
    return tileWall_ > 0 ? std::max(1.0, tileCpu_ / tileWall_) : 1.0;
}

void TileOrHashStepper::StartHashBudget(double from, double seconds) {
    hashUntil_ = from + seconds;
    hashStopAt_ = hashUntil_ + seconds * kOverrunShare;
    hash_->SetCpuDeadline(hashStopAt_);
    hashFrom_ = hash_->Generation();
    hashSince_ = ProcessCpuSeconds();
    lastHashPerGeneration_ = 0;
}

void TileOrHashStepper::Measured(const Ran& ran, std::int64_t endedAt) {
    previousPace_ = tilePace_;
    tilePace_ = {ran.PerGeneration(), static_cast<double>(endedAt) - static_cast<double>(ran.generations) / 2};
}

double TileOrHashStepper::HopelessPace() const {
    return std::max(kHopelessStart, tuning_.tilesMustBeFaster) * tilePace_.perGeneration;
}

bool TileOrHashStepper::NoHopeForHash(double pace, double callBefore) const {
    const double tiles = tilePace_.perGeneration;
    if (callBefore == 0) return pace > HopelessPace();
    // Losing and no faster than its call before: its memo is not paying,
    // and waiting out the budget would not change that.
    return pace > kStillLosing * callBefore && pace > tuning_.tilesMustBeFaster * tiles;
}

double TileOrHashStepper::TilesRan() const { return static_cast<double>(tiles_->Generation() - tilesFrom_); }

std::int64_t TileOrHashStepper::NextLook() const {
    // Looks at doubling generation counts: a few per call of any length, so
    // a pattern that grows past the tiles is caught within twice the work
    // they have done so far, not at the end of a call that may be most of the run.
    return std::max(tuning_.probe, static_cast<std::int64_t>(TilesRan()));
}

double TileOrHashStepper::TilesRest() const {
    const double left = static_cast<double>(end_ - Generation());
    const double flat = tilePace_.perGeneration * left;
    // A growing pattern slows the tiles on as it grows: their pace rising
    // as it has since the last look, counted up to twice the flat rest.
    if (previousPace_.perGeneration == 0 || tilePace_.at <= previousPace_.at) return flat;
    // A rise within the noise of two short looks is no growth: squared over
    // the rest it would double a flat rest, and the budget with it.
    if (tilePace_.perGeneration < kGrowing * previousPace_.perGeneration) return flat;
    const double rising =
        (tilePace_.perGeneration - previousPace_.perGeneration) / (tilePace_.at - previousPace_.at);
    return flat + std::clamp(rising * left * left / 2, 0.0, flat);
}

void TileOrHashStepper::TryHash() {
    // Not while the tiles speed up: a settling soup would be judged on its
    // busiest generations (a pattern of still lifes, on the tiles' first
    // steps before they sleep). At the first look, only when the run is long
    // beside the probe: a short one is not worth the trial's fixed cost.
    const double pace = tilePace_.perGeneration;
    const double previous = previousPace_.perGeneration;
    const bool firstLook = previous == 0;
    if (firstLook) {
        // The warm-up half of the probe stands for the look before.
        const double warmUp = warmUpSeconds_ / static_cast<double>(std::max<std::int64_t>(1, tuning_.probe / 2));
        if (lastTrialPace_ > 0 || pace < tuning_.steadyShare * warmUp ||
            TilesRest() < tuning_.firstLookRest * pace * TilesRan()) {
            return;
        }
    }
    if (!firstLook && pace < tuning_.steadyShare * previous) return;
    const double rest = TilesRest();
    // Once more only when the tiles have slowed well past their pace at the
    // last trial: a growing pattern's first budget may end before the hash
    // engine's first step does.
    if (rest < tuning_.worthTryingSeconds) return;
    const bool slowedDown = pace >= kRetrySlowdown * lastTrialPace_;
    if (!slowedDown && tilesSinceTrial_ < tuning_.retryAfterTiles * lastTrialCost_) return;
    lastTrialPace_ = pace;
    // Building the tree is part of the trial's cost, not of the engine's pace.
    const double start = ProcessCpuSeconds();
    trialStarted_ = start;
    const SparsePattern cells = tiles_->ToPattern();
    hash_ = std::make_unique<HashStepper>(rule_, tiles_->Generation(), maxMemory_);
    hash_->Load(cells.Tree());
    Credit(hash_->Name(), 0, ProcessCpuSeconds() - start);
    phase_ = Phase::Hash;
    StartHashBudget(start, rest * tuning_.budgetShare / TileThreads());
}

std::optional<RangeError> TileOrHashStepper::Rematch(std::int64_t most) {
    const std::int64_t hashRan = hash_->Generation() - hashFrom_;
    if (hashRan == 0) {
        // Not one step in its budget: the tiles go on from where they stopped.
        if (!tiles_) {
            tiles_ = TilesOf(*hash_);
            tilesFrom_ = tiles_->Generation();
        }
        BackToTiles();
        return std::nullopt;
    }
    // Its cost comes first (a cold memo): its last whole call says more of what is to come.
    const double hashPerGeneration = lastHashPerGeneration_ > 0
                                         ? lastHashPerGeneration_
                                         : (ProcessCpuSeconds() - hashSince_) / static_cast<double>(hashRan);
    // Tiles made from its cells are timed from here: a pattern that grows
    // slows them down, so their first pace says little about this one.
    std::unique_ptr<Stepper> tiles = TilesOf(*hash_);
    const std::int64_t tilesFrom = tiles->Generation();
    std::optional<RangeError> error;
    // Timed after a warm-up, as at the probe: fresh tiles start all awake,
    // and their first generations ran 7x their pace (a Cordership gun),
    // which kept a hash engine three times slower.
    const std::int64_t timedFor = std::min({tuning_.probe, most, end_ - tiles->Generation()});
    RunTimed(*tiles, timedFor / 2, error);
    const Ran ran = error ? Ran{0, 0} : RunTimed(*tiles, timedFor - timedFor / 2, error);
    if (ran.generations > 0) Measured(ran, tiles->Generation());
    if (!error && ran.generations > 0 && hashPerGeneration < tuning_.tilesMustBeFaster * tilePace_.perGeneration) {
        StartHashBudget(ProcessCpuSeconds(), TilesRest() * tuning_.budgetShare / TileThreads());
        tiles_.reset();
        return std::nullopt;
    }
    tiles_ = std::move(tiles);
    tilesFrom_ = tilesFrom;
    BackToTiles();
    return error;
}

void TileOrHashStepper::BackToTiles() {
    hash_.reset();
    phase_ = Phase::Tiles;
    lastTrialCost_ = ProcessCpuSeconds() - trialStarted_;
    tilesSinceTrial_ = 0;
}

void TileOrHashStepper::Set(std::int64_t x, std::int64_t y, std::uint8_t state) {
    // Tiles left behind would not know of the edit.
    if (phase_ == Phase::Hash) tiles_.reset();
    Current().Set(x, y, state);
}

std::unique_ptr<Stepper> TileOrHashStepper::TilesOf(const Stepper& engine) const {
    const SparsePattern cells = engine.ToPattern();
    StepperStart start;
    start.pattern = &cells;
    start.generation = engine.Generation();
    return EngineOf(Algo::Tile).make(rule_, start, Edge::Plane, *tilePool_);
}

void TileOrHashStepper::ShareTilesIfSlow(double perGeneration) {
    if (tilePool_ == &pool_ || perGeneration < tuning_.threadsPayFrom) return;
    tilePool_ = &pool_;
    tiles_ = TilesOf(*tiles_);
}

}  // namespace grove

#include "engine/tile_or_hash.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/cpu_clock.h"

namespace grove {

TileOrHashStepper::TileOrHashStepper(const RuleRef& rule, const StepperStart& start, ThreadPool& pool,
                                     std::int64_t planned, Tuning tuning)
    : rule_(rule),
      pool_(pool),
      maxMemory_(start.maxMemory),
      tuning_(tuning),
      end_(start.generation + planned),
      tiles_(EngineOf(Algo::Tile).make(rule, start, Edge::Plane, pool)) {
    if (const char* t = std::getenv("GROVE_TUNE")) std::sscanf(t, "%lf,%lf,%ld", &tuning_.budgetShare, &tuning_.worthTryingSeconds, &tuning_.probe);  // TEMP
}

std::optional<RangeError> TileOrHashStepper::Advance(std::int64_t n) {
    // Aimed at a generation: going back to the tiles may go back in time.
    const std::int64_t target = Generation() + n;
    std::optional<RangeError> error;
    while (Generation() < target && !error && !Interrupted()) {
        const Phase was = phase_;
        const std::int64_t before = Generation();
        const std::int64_t left = target - before;
        switch (phase_) {
        case Phase::Probing: {
            // The first half warms the tiles up; the second is timed.
            const std::int64_t half = tuning_.probe / 2;
            const bool timed = probed_ >= half;
            const double start = ProcessCpuSeconds();
            const std::int64_t ran = RunTiles(std::min(left, (timed ? tuning_.probe : half) - probed_), error);
            if (timed) probeSeconds_ += ProcessCpuSeconds() - start;
            probed_ += ran;
            if (probed_ >= tuning_.probe && !error) TryHash();
            break;
        }
        case Phase::Tiles:
            RunTiles(left, error);
            break;
        case Phase::Hash:
            if (RunHash(left, error) < left && !error && !Interrupted()) error = Rematch(target - Generation());
            break;
        }
        if (Generation() == before && phase_ == was) break;
    }
    return error;
}

std::int64_t TileOrHashStepper::RunTiles(std::int64_t n, std::optional<RangeError>& error) {
    tiles_->SetInterrupt(interrupt_);
    const std::int64_t before = tiles_->Generation();
    error = tiles_->Advance(n);
    return tiles_->Generation() - before;
}

std::int64_t TileOrHashStepper::RunHash(std::int64_t n, std::optional<RangeError>& error) {
    hash_->SetInterrupt(interrupt_);
    const std::int64_t before = hash_->Generation();
    error = hash_->Advance(n);
    return hash_->Generation() - before;
}

void TileOrHashStepper::TryHash() {
    tilePerGeneration_ = probeSeconds_ / static_cast<double>(tuning_.probe - tuning_.probe / 2);
    if (tilePerGeneration_ * static_cast<double>(end_ - tiles_->Generation()) < tuning_.worthTryingSeconds) {
        phase_ = Phase::Tiles;
        return;
    }
    // Building the tree is part of the trial's cost.
    const double start = ProcessCpuSeconds();
    const SparsePattern cells = tiles_->ToPattern();
    hash_ = std::make_unique<HashStepper>(rule_, tiles_->Generation(), maxMemory_);
    hash_->Load(cells.Tree());
    phase_ = Phase::Hash;
    GiveHashBudget(tilePerGeneration_, start);
}

void TileOrHashStepper::GiveHashBudget(double tilePerGeneration, double since) {
    hashFrom_ = hash_->Generation();
    hashSince_ = since;
    const double rest = tilePerGeneration * static_cast<double>(end_ - hashFrom_);
    hash_->SetCpuDeadline(hashSince_ + rest * tuning_.budgetShare);
}

std::optional<RangeError> TileOrHashStepper::Rematch(std::int64_t most) {
    const std::int64_t hashRan = hash_->Generation() - hashFrom_;
    const double hashPerGeneration = (ProcessCpuSeconds() - hashSince_) / static_cast<double>(std::max<std::int64_t>(1, hashRan));
    if (hashRan == 0 || hashPerGeneration >= tilePerGeneration_) {
        // Slower than the tiles were: they go on from where they stopped.
        if (!tiles_) tiles_ = TilesOf(*hash_);
        hash_.reset();
        phase_ = Phase::Tiles;
        return std::nullopt;
    }
    // Faster than the tiles were; a growing pattern may have slowed them
    // since, so they are timed again from here.
    std::unique_ptr<Stepper> tiles = TilesOf(*hash_);
    tiles->SetInterrupt(interrupt_);
    const std::int64_t from = tiles->Generation();
    const double start = ProcessCpuSeconds();
    std::optional<RangeError> error = tiles->Advance(std::min({tuning_.probe, most, end_ - from}));
    const std::int64_t tileRan = tiles->Generation() - from;
    if (tileRan > 0) tilePerGeneration_ = (ProcessCpuSeconds() - start) / static_cast<double>(tileRan);
    if (!error && tileRan > 0 && hashPerGeneration < tilePerGeneration_) {
        GiveHashBudget(tilePerGeneration_, ProcessCpuSeconds());
        return std::nullopt;
    }
    tiles_ = std::move(tiles);
    hash_.reset();
    phase_ = Phase::Tiles;
    return error;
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
    return EngineOf(Algo::Tile).make(rule_, start, Edge::Plane, pool_);
}

}  // namespace grove

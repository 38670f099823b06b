/*
 * Runs small groups of cells alone on the plane and keeps at most two emptied engines for later
 * runs. Start takes a spare or builds an engine, Run steps it and records the phases, and Recycle
 * clears it. A spare must hold no cells, because Start only adds to it.
 */
#include "census/lab.h"

#include "engine/make_stepper.h"

namespace grove::census {

namespace {

// Clearing costs the live box; past this a fresh engine is cheaper.
constexpr std::int64_t kMaxClearArea = 1 << 16;

}  // namespace

Lab::Lab(const RuleRef& rule) : rule_(rule) {}

std::unique_ptr<Stepper> Lab::Start(const Cells& cells, std::int64_t generation) {
    // Reuse does not set the generation, so a rule that reads it gets a new engine each time.
    if (!rule_.traits.readsGeneration && !spare_.empty()) {
        auto engine = std::move(spare_.back());
        spare_.pop_back();
        for (const Cell& c : cells) engine->Set(c.x, c.y, c.state);
        return engine;
    }
    const Box box = BoxOf(cells);
    const Grid grid = cells.empty() ? Grid(1, 1) : ToGrid(cells);
    StepperStart start;
    start.grid = &grid;
    start.x = cells.empty() ? 0 : box.x0;
    start.y = cells.empty() ? 0 : box.y0;
    start.generation = generation;
    return MakeStepper(Algo::Auto, rule_, start, Edge::Plane, pool_);
}

void Lab::Recycle(std::unique_ptr<Stepper> engine) {
    if (rule_.traits.readsGeneration || spare_.size() >= 2) return;
    const CellRect box = engine->LiveBounds();
    if (box.width * box.height > kMaxClearArea) return;
    Erase(*engine, ReadCells(*engine));
    spare_.push_back(std::move(engine));
}

std::vector<Cells> Lab::Run(const Cells& cells, std::int64_t generation, std::int64_t n,
                            std::int64_t maxPopulation) {
    std::vector<Cells> phases{cells};
    auto engine = Start(cells, generation);
    for (std::int64_t k = 0; k < n; ++k) {
        // The break precedes the push, so a failed or overgrown generation is left out and the
        // result has fewer than n + 1 phases.
        if (engine->Advance(1) || engine->Population() > maxPopulation) break;
        phases.push_back(ReadCells(*engine));
    }
    Recycle(std::move(engine));
    return phases;
}

}  // namespace grove::census

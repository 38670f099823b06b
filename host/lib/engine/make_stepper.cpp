#include "engine/make_stepper.h"

#include <algorithm>
#include <stdexcept>

#include "engine/tile_or_hash.h"

namespace grove {

namespace {

// Measured: on bounded grids up to 512x512 of many states the tile engine
// is 0-50% slower than the plain loop (chaos never sleeps and gains no
// table); from about a million cells sleeping and threads win.
constexpr std::int64_t kTilesPayFromCells = std::int64_t{1} << 20;
// Live cells per node of a tree that repeats itself: a metapixel pattern
// has over a thousand; a random soup, one node for each 8x8 block at
// least, never reaches 48.
constexpr std::int64_t kRepetitiveCellsPerNode = 64;

bool TilesPay(const StartShape& shape) {
    return shape.twoStates || (shape.height > 0 && shape.width >= kTilesPayFromCells / shape.height);
}

}  // namespace

namespace {

// Every 3x3 block of 0s and 1s gives 0 or 1 (asked only of rules that
// ignore the generation and the position).
bool KeepsTwoStates(const RuleRef& rule) {
    for (std::uint32_t block = 0; block < 512; ++block) {
        const std::int32_t next = OnTwoStateBlock(rule, block);
        if (next != 0 && next != 1) return false;
    }
    return true;
}

}  // namespace

namespace {

bool StaysTwoState(bool twoStateStart, const RuleRef& rule) {
    return twoStateStart && !rule.traits.readsGeneration && !rule.traits.readsPosition && KeepsTwoStates(rule);
}

}  // namespace

namespace {

bool OnlyZeroAndOne(const Grid& cells) {
    return std::all_of(cells.cells.begin(), cells.cells.end(), [](std::uint8_t c) { return c <= 1; });
}

}  // namespace

StartShape ShapeOf(const Grid& start, const RuleRef& rule, std::int64_t width, std::int64_t height) {
    return {width > 0 ? width : start.width, height > 0 ? height : start.height,
            StaysTwoState(OnlyZeroAndOne(start), rule)};
}

bool StaysTwoState(const StepperStart& start, const RuleRef& rule) {
    const bool twoStateStart = start.pattern != nullptr ? start.pattern->OnlyZeroAndOne()
                               : start.grid != nullptr  ? OnlyZeroAndOne(*start.grid)
                                                        : true;
    return StaysTwoState(twoStateStart, rule);
}

StartShape ShapeOf(const SparsePattern& start, const RuleRef& rule, std::int64_t width, std::int64_t height) {
    StartShape shape{width, height, StaysTwoState(start.OnlyZeroAndOne(), rule)};
    // Measured: a macrocell pattern of a million cells or a box past 2^16 a
    // side (a metapixel galaxy: 173 s on tiles for 1024 generations, 0.25 s
    // hashed) is the kind whose author meant it for the hash engine; but a
    // million cells that share no squares (a soup saved as macrocell, a node
    // for every few cells) take the hash engine minutes where tiles take
    // seconds, and go to the race.
    if (start.IsTree()) {
        const CellRect box = start.LiveBox();
        const std::int64_t population = start.Population();
        shape.hashPays = std::max(box.width, box.height) > (std::int64_t{1} << 16) ||
                         (population >= (std::int64_t{1} << 20) &&
                          population / kRepetitiveCellsPerNode >= static_cast<std::int64_t>(start.Tree().nodes.size()));
    }
    return shape;
}

namespace {

std::string Needing(const EngineEntry& engine, const std::string& what) {
    return std::string("the ") + engine.name + " engine needs " + what;
}

// Refuses a rule whose traits the engine cannot take for granted, naming the trait.
void CheckNeeds(const EngineEntry& engine, const RuleTraits& traits) {
    if (traits.readsGeneration && !engine.needs.readsGeneration) {
        throw std::invalid_argument(Needing(engine, "a rule that ignores the generation") +
                                    ", and this rule reads it (reads_generation); state --traits generation=no if "
                                    "it does not");
    }
    if (traits.readsPosition && !engine.needs.readsPosition) {
        throw std::invalid_argument(Needing(engine, "a rule that ignores the cell's position") +
                                    ", and this rule reads it (reads_position); state --traits position=no if it "
                                    "does not");
    }
    if (!traits.quiescent && engine.needs.quiescent) {
        throw std::invalid_argument(Needing(engine, "a quiescent rule (an empty block stays empty)") +
                                    ", and this rule is not known to be one (quiescent); state --traits "
                                    "quiescent=yes if it is");
    }
}

bool Takes(const EngineEntry& engine, const RuleTraits& traits) {
    return (!traits.readsGeneration || engine.needs.readsGeneration) &&
           (!traits.readsPosition || engine.needs.readsPosition) && (traits.quiescent || !engine.needs.quiescent);
}

}  // namespace

Algo ResolveAlgo(Algo algo, const RuleTraits& traits, Edge edge, const std::optional<StartShape>& shape) {
    if (edge == Edge::Plane && !traits.quiescent) {
        throw std::invalid_argument(
            "the unbounded plane needs a quiescent rule (an empty block stays empty), and this rule is not known to be "
            "one; state it with --traits quiescent=yes if it is");
    }
    if (algo == Algo::Auto) {
        // Tiles are the only way onto the plane, and pay where a result may
        // be reused (the rule ignores the generation) and there is a table
        // to look up or room to sleep; otherwise every cell is computed
        // anyway and the plain loop is as fast.
        if (edge == Edge::Plane) {
            return shape && shape->hashPays && Takes(EngineOf(Algo::Hash), traits) ? Algo::Hash : Algo::Tile;
        }
        if (traits.readsGeneration) return Algo::Dense;
        return !shape || TilesPay(*shape) ? Algo::Tile : Algo::Dense;
    }
    const EngineEntry& engine = EngineOf(algo);
    CheckNeeds(engine, traits);
    if (!engine.Runs(edge)) throw std::invalid_argument(engine.edgeRefusal);
    return algo;
}

std::unique_ptr<Stepper> MakeStepper(Algo algo, const RuleRef& rule, const StepperStart& start, Edge edge,
                                     ThreadPool& pool) {
    const Grid* grid = start.pattern == nullptr ? start.grid : nullptr;
    const std::int64_t width = start.width > 0 || grid == nullptr ? start.width : grid->width;
    const std::int64_t height = start.height > 0 || grid == nullptr ? start.height : grid->height;
    // Only Auto weighs the start, and only on a bounded grid.
    std::optional<StartShape> shape;
    if (algo == Algo::Auto && grid != nullptr && edge != Edge::Plane) shape = ShapeOf(*grid, rule, width, height);
    if (algo == Algo::Auto && grid == nullptr && start.pattern != nullptr) {
        shape = ShapeOf(*start.pattern, rule, width, height);
    }
    const Algo resolved = ResolveAlgo(algo, rule.traits, edge, shape);
    if (start.planned > 0 && AutoTriesHash(algo, resolved, rule.traits, edge)) {
        return std::make_unique<TileOrHashStepper>(rule, start, pool, start.planned);
    }
    return EngineOf(resolved).make(rule, start, edge, pool);
}

bool AutoTriesHash(Algo requested, Algo resolved, const RuleTraits& traits, Edge edge) {
    return requested == Algo::Auto && resolved == Algo::Tile && edge == Edge::Plane &&
           Takes(EngineOf(Algo::Hash), traits);
}

}  // namespace grove

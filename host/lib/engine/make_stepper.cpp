#include "engine/make_stepper.h"

#include <algorithm>
#include <stdexcept>

#include "engine/dense_stepper.h"
#include "engine/tile_stepper.h"
#include "engine/hash_stepper.h"

namespace grove {

namespace {

// A side beyond which a dense grid would not fit in memory anyway.
constexpr std::int64_t kMaxDenseSide = 1 << 16;
// Measured: on bounded grids up to 512x512 of many states the tile engine
// is 0-50% slower than the plain loop (chaos never sleeps and gains no
// table); from about a million cells sleeping and threads win.
constexpr std::int64_t kTilesPayFromCells = std::int64_t{1} << 20;

bool TilesPay(const StartShape& shape) {
    return shape.twoStates || shape.width * shape.height >= kTilesPayFromCells;
}

}  // namespace

const char* AlgoName(Algo algo) {
    switch (algo) {
        case Algo::Auto: return "auto";
        case Algo::Dense: return "dense";
        case Algo::Tile: return "tile";
        case Algo::Hash: return "hash";
    }
    return "?";
}

Algo ParseAlgo(const std::string& text) {
    for (const Algo a : {Algo::Auto, Algo::Dense, Algo::Tile, Algo::Hash}) {
        if (text == AlgoName(a)) return a;
    }
    throw std::invalid_argument("unknown engine \"" + text + "\" (auto, dense, tile or hash)");
}

Edge ParseEdge(const std::string& text) {
    for (const Edge e : {Edge::Torus, Edge::Empty, Edge::Plane}) {
        if (text == EdgeName(e)) return e;
    }
    throw std::invalid_argument("unknown edge \"" + text + "\" (torus, empty or plane)");
}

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

StartShape ShapeOf(const Grid& start, const RuleRef& rule, std::int64_t width, std::int64_t height) {
    const bool twoStateStart =
        std::all_of(start.cells.begin(), start.cells.end(), [](std::uint8_t c) { return c <= 1; });
    return {width > 0 ? width : start.width, height > 0 ? height : start.height,
            twoStateStart && !rule.traits.readsGeneration && !rule.traits.readsPosition && KeepsTwoStates(rule)};
}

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
        if (edge == Edge::Plane) return Algo::Tile;
        if (traits.readsGeneration) return Algo::Dense;
        return !shape || TilesPay(*shape) ? Algo::Tile : Algo::Dense;
    }
    if (algo == Algo::Dense && edge == Edge::Plane) {
        throw std::invalid_argument("the dense engine runs bounded grids only; use --algo tile for the plane");
    }
    if (algo == Algo::Hash) {
        if (traits.readsGeneration) {
            throw std::invalid_argument(
                "the hash engine needs a rule that ignores the generation, and this rule reads it (reads_generation); "
                "state --traits generation=no if it does not");
        }
        if (traits.readsPosition) {
            throw std::invalid_argument(
                "the hash engine needs a rule that ignores the cell's position, and this rule reads it "
                "(reads_position); state --traits position=no if it does not");
        }
        if (!traits.quiescent) {
            throw std::invalid_argument(
                "the hash engine needs a quiescent rule (an empty block stays empty), and this rule is not known to "
                "be one (quiescent); state --traits quiescent=yes if it is");
        }
        if (edge != Edge::Plane) {
            throw std::invalid_argument(
                "the hash engine runs on the unbounded plane only (--edge plane): it cannot give exactly the "
                "dense engine's result on a torus or an empty-edged grid");
        }
        return algo;
    }
    return algo;
}

std::unique_ptr<Stepper> MakeStepper(Algo algo, const RuleRef& rule, const StepperStart& start, Edge edge,
                                     ThreadPool& pool) {
    const std::int64_t width = start.width > 0 || start.grid == nullptr ? start.width : start.grid->width;
    const std::int64_t height = start.height > 0 || start.grid == nullptr ? start.height : start.grid->height;
    // Only Auto weighs the start, and only on a bounded grid.
    const bool weighStart = algo == Algo::Auto && start.grid != nullptr && edge != Edge::Plane;
    switch (ResolveAlgo(algo, rule.traits, edge,
                        weighStart ? std::optional(ShapeOf(*start.grid, rule, width, height)) : std::nullopt)) {
        case Algo::Dense: {
            if (width == start.grid->width && height == start.grid->height) {
                return std::make_unique<DenseStepper>(rule, *start.grid, edge, pool, start.generation);
            }
            if (width > kMaxDenseSide || height > kMaxDenseSide) {
                throw std::invalid_argument("the dense engine holds grids up to " + std::to_string(kMaxDenseSide) +
                                            " cells a side; the tile engine holds only where cells are");
            }
            Grid grid(static_cast<int>(width), static_cast<int>(height));
            Place(*start.grid, grid, static_cast<int>(start.x), static_cast<int>(start.y));
            return std::make_unique<DenseStepper>(rule, grid, edge, pool, start.generation);
        }
        case Algo::Tile: {
            auto tile = std::make_unique<TileStepper>(rule, edge, width, height, pool, start.generation);
            tile->Place(*start.grid, start.x, start.y);
            return tile;
        }
        case Algo::Hash: {
            auto engine = std::make_unique<HashStepper>(rule, start.generation, start.maxMemory);
            engine->Load(start.tree != nullptr ? *start.tree : TreeFromGrid(*start.grid, start.x, start.y));
            return engine;
        }
        default:
            break;
    }
    throw std::logic_error("no engine built");
}

}  // namespace grove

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
    return shape.twoStates || (shape.height > 0 && shape.width >= kTilesPayFromCells / shape.height);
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

namespace {

bool StaysTwoState(bool twoStateStart, const RuleRef& rule) {
    return twoStateStart && !rule.traits.readsGeneration && !rule.traits.readsPosition && KeepsTwoStates(rule);
}

}  // namespace

StartShape ShapeOf(const Grid& start, const RuleRef& rule, std::int64_t width, std::int64_t height) {
    const bool twoStateStart =
        std::all_of(start.cells.begin(), start.cells.end(), [](std::uint8_t c) { return c <= 1; });
    return {width > 0 ? width : start.width, height > 0 ? height : start.height, StaysTwoState(twoStateStart, rule)};
}

StartShape ShapeOf(const SparsePattern& start, const RuleRef& rule, std::int64_t width, std::int64_t height) {
    StartShape shape{width, height, StaysTwoState(start.OnlyZeroAndOne(), rule)};
    // Measured: a macrocell pattern of a million cells or a box past 2^16 a
    // side (a metapixel galaxy: 173 s on tiles for 1024 generations, 0.25 s
    // hashed) is the kind whose author meant it for the hash engine.
    if (start.IsTree()) {
        const CellRect box = start.LiveBox();
        shape.hashPays = start.Population() >= (std::int64_t{1} << 20) ||
                         std::max(box.width, box.height) > (std::int64_t{1} << 16);
    }
    return shape;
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
        if (edge == Edge::Plane) {
            const bool hashable = !traits.readsGeneration && !traits.readsPosition;
            return shape && shape->hashPays && hashable ? Algo::Hash : Algo::Tile;
        }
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
    const Grid* grid = start.pattern == nullptr ? start.grid : nullptr;
    const std::int64_t width = start.width > 0 || grid == nullptr ? start.width : grid->width;
    const std::int64_t height = start.height > 0 || grid == nullptr ? start.height : grid->height;
    // Only Auto weighs the start, and only on a bounded grid.
    std::optional<StartShape> shape;
    if (algo == Algo::Auto && grid != nullptr && edge != Edge::Plane) shape = ShapeOf(*grid, rule, width, height);
    if (algo == Algo::Auto && grid == nullptr && start.pattern != nullptr) {
        shape = ShapeOf(*start.pattern, rule, width, height);
    }
    switch (ResolveAlgo(algo, rule.traits, edge, shape)) {
        case Algo::Dense: {
            if (grid != nullptr && width == grid->width && height == grid->height) {
                return std::make_unique<DenseStepper>(rule, *grid, edge, pool, start.generation);
            }
            if (width > kMaxDenseSide || height > kMaxDenseSide) {
                throw std::invalid_argument("the dense engine holds grids up to " + std::to_string(kMaxDenseSide) +
                                            " cells a side; the tile engine holds only where cells are");
            }
            Grid own(static_cast<int>(width), static_cast<int>(height));
            if (grid != nullptr) {
                Place(*grid, own, static_cast<int>(start.x), static_cast<int>(start.y));
            } else {
                start.pattern->ForEachRunIn({0, 0, width, height},
                                            [&](std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t s) {
                                                std::fill_n(&own.at(static_cast<int>(x), static_cast<int>(y)), length, s);
                                            });
            }
            return std::make_unique<DenseStepper>(rule, own, edge, pool, start.generation);
        }
        case Algo::Tile: {
            auto tile = std::make_unique<TileStepper>(rule, edge, width, height, pool, start.generation);
            if (grid != nullptr) {
                tile->Place(*grid, start.x, start.y);
            } else {
                tile->Place(*start.pattern);
            }
            return tile;
        }
        case Algo::Hash: {
            auto engine = std::make_unique<HashStepper>(rule, start.generation, start.maxMemory);
            engine->Load(grid != nullptr ? TreeFromGrid(*grid, start.x, start.y) : start.pattern->Tree());
            return engine;
        }
        default:
            break;
    }
    throw std::logic_error("no engine built");
}

}  // namespace grove

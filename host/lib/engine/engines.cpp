/*
 * Holds the table of engines and answers questions about names, edges, defaults and construction
 * by looking them up in it. A caller turns text into an Algo or Edge, finds the row with EngineOf,
 * and builds a stepper through that row's make function. Auto has no row, so functions taking an
 * Algo either handle it first or let EngineOf throw. The make functions share one signature,
 * though an engine may not use all of its arguments.
 */
#include "engine/engines.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "engine/dense_stepper.h"
#include "engine/hash_stepper.h"
#include "engine/tile_stepper.h"

namespace grove {

namespace {

// A side beyond which a dense grid would not fit in memory anyway.
constexpr std::int64_t kMaxDenseSide = 1 << 16;

// An explicit width wins, then the grid's own. With a pattern the given width is returned even
// when 0, because there may be no grid to ask.
std::int64_t StartWidth(const StepperStart& start) {
    return start.width > 0 || start.pattern != nullptr ? start.width : start.grid->width;
}
std::int64_t StartHeight(const StepperStart& start) {
    return start.height > 0 || start.pattern != nullptr ? start.height : start.grid->height;
}

std::unique_ptr<Stepper> MakeDense(const RuleRef& rule, const StepperStart& start, Edge edge, ThreadPool& pool) {
    const std::int64_t width = StartWidth(start), height = StartHeight(start);
    const Grid* grid = start.pattern == nullptr ? start.grid : nullptr;
    // A grid that already has the final size goes straight in, sparing a second full-size copy.
    if (grid != nullptr && width == grid->width && height == grid->height) {
        return std::make_unique<DenseStepper>(rule, *grid, edge, pool, start.generation);
    }
    // Checked before the casts to int and the allocation below; at the limit of 65536 a side the
    // grid already has 4294967296 cells.
    if (width > kMaxDenseSide || height > kMaxDenseSide) {
        throw std::invalid_argument("the dense engine holds grids up to " + std::to_string(kMaxDenseSide) +
                                    " cells a side; the tile engine holds only where cells are");
    }
    Grid own(static_cast<int>(width), static_cast<int>(height));
    if (grid != nullptr) {
        Place(*grid, own, static_cast<int>(start.x), static_cast<int>(start.y));
    } else {
        // Asks the pattern for the box from 0, 0 and writes each horizontal run in one fill; cells
        // without a run keep the new grid's initial state.
        start.pattern->ForEachRunIn({0, 0, width, height},
                                    [&](std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t s) {
                                        std::fill_n(&own.at(static_cast<int>(x), static_cast<int>(y)), length, s);
                                    });
    }
    return std::make_unique<DenseStepper>(rule, own, edge, pool, start.generation);
}

// The stepper is built first and then filled from the sparse pattern or the grid, so no full-size
// grid is made here.
std::unique_ptr<Stepper> MakeTile(const RuleRef& rule, const StepperStart& start, Edge edge, ThreadPool& pool) {
    auto tile = std::make_unique<TileStepper>(rule, edge, StartWidth(start), StartHeight(start), pool, start.generation);
    if (start.pattern != nullptr) {
        tile->Place(*start.pattern);
    } else {
        tile->Place(*start.grid, start.x, start.y);
    }
    return tile;
}

// Edge and pool go unused, and so do the start's width and height. A grid start is first turned
// into a tree at its plane position, so both kinds of start load the same way.
std::unique_ptr<Stepper> MakeHash(const RuleRef& rule, const StepperStart& start, Edge, ThreadPool&) {
    auto engine = std::make_unique<HashStepper>(rule, start.generation, start.maxMemory);
    engine->Load(start.pattern != nullptr ? start.pattern->Tree() : TreeFromGrid(*start.grid, start.x, start.y));
    return engine;
}

// Row order is the order in which help and error texts list the engines, with dense first as
// Engines() promises. The three edge flags stand for torus, empty and plane.
const EngineEntry kEngines[] = {
    {Algo::Dense, "dense", "every cell of every generation; the reference the others are held to",
     {true, true, false}, "the dense engine runs bounded grids only; use --algo tile for the plane",
     std::nullopt, RuleTraits::Unknown(), false, true, MakeDense},
    {Algo::Tile, "tile", "tiles that sleep while unchanged, held only where cells are; any edge",
     {true, true, true}, "", std::nullopt, RuleTraits::Unknown(), false, false, MakeTile},
    {Algo::Hash, "hash", "a memoising quadtree that jumps far ahead on repetitive patterns; the plane only",
     {false, false, true},
     "the hash engine runs on the unbounded plane only (--edge plane): it cannot give exactly the dense engine's "
     "result on a torus or an empty-edged grid",
     Edge::Plane, RuleTraits{false, false, true}, true, false, MakeHash},
};

}  // namespace

std::span<const EngineEntry> Engines() { return kEngines; }

const EngineEntry& EngineOf(Algo algo) {
    // Searches by value, so the rows need not follow the order of the enum.
    for (const EngineEntry& e : kEngines) {
        if (e.algo == algo) return e;
    }
    throw std::invalid_argument("auto names no engine until it is resolved");
}

// Auto is tested first because EngineOf throws for it.
const char* AlgoName(Algo algo) { return algo == Algo::Auto ? "auto" : EngineOf(algo).name; }

std::vector<std::string> AlgoNames() {
    std::vector<std::string> names{"auto"};
    for (const EngineEntry& e : kEngines) names.emplace_back(e.name);
    return names;
}

namespace {

// "a, b, c or d".
std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first name is tested before the last, so a list of one gets no "or".
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return text;
}

}  // namespace

// Matches the whole name, case included; the error lists the accepted names from the same table.
Algo ParseAlgo(const std::string& text) {
    if (text == "auto") return Algo::Auto;
    for (const EngineEntry& e : kEngines) {
        if (text == e.name) return e.algo;
    }
    throw std::invalid_argument("unknown engine \"" + text + "\" (" + Listed(AlgoNames()) + ")");
}

std::string AlgoHelp() {
    std::string help = "Engine: auto (the fastest that the rule and the start allow)";
    for (const EngineEntry& e : kEngines) help += std::string("; ") + e.name + " (" + e.description + ")";
    return help;
}

std::vector<std::string> EdgeNames() {
    std::vector<std::string> names;
    // The same three edges in the same order as ParseEdge tries, so the names offered are those it
    // accepts.
    for (const Edge e : {Edge::Torus, Edge::Empty, Edge::Plane}) names.emplace_back(EdgeName(e));
    return names;
}

Edge ParseEdge(const std::string& text) {
    for (const Edge e : {Edge::Torus, Edge::Empty, Edge::Plane}) {
        if (text == EdgeName(e)) return e;
    }
    throw std::invalid_argument("unknown edge \"" + text + "\" (" + Listed(EdgeNames()) + ")");
}

// Empty in two cases: Auto, which has no row yet, and an engine that leaves the edge to the start.
std::optional<Edge> DefaultEdgeOf(Algo algo) {
    return algo == Algo::Auto ? std::nullopt : EngineOf(algo).defaultEdge;
}

bool Jumps(Algo algo) { return algo != Algo::Auto && EngineOf(algo).jumps; }

// For a jumping engine, a sixteenth of the run rounded down to a power of two: 1000 generations
// give 62, whose bit width is 6, so the step is 32. Runs under 16 generations are raised to 1
// first, as a bit width of 0 would make the shift negative.
std::int64_t DefaultStep(Algo algo, std::int64_t generations) {
    if (!Jumps(algo)) return 1;
    const auto sixteenth = static_cast<std::uint64_t>(std::max<std::int64_t>(1, generations / 16));
    return std::int64_t{1} << (std::bit_width(sixteenth) - 1);
}

}  // namespace grove

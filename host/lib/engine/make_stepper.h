// Picks and builds an engine for a rule, refusing what its traits forbid.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/rule_ref.h"
#include "engine/stepper.h"
#include "engine/thread_pool.h"
#include "pattern/sparse_pattern.h"
#include "grid.h"

namespace grove {

enum class Algo { Auto, Dense, Tile, Hash };

const char* AlgoName(Algo algo);
// "auto", "dense", "tile", "hash"; throws std::invalid_argument.
Algo ParseAlgo(const std::string& text);
// "torus", "empty", "plane"; throws std::invalid_argument.
Edge ParseEdge(const std::string& text);

// The start: a grid (a soup) or a sparse pattern (a file), never both.
struct StepperStart {
    const Grid* grid = nullptr;
    // Where the grid's top-left cell lies on the plane (bounded grids: 0, 0).
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t generation = 0;
    // A bounded grid larger than the start, which lies at x, y inside it
    // (0: the start's own size). The tile engine never holds its empty part.
    // A pattern start on a bounded grid gives the size here.
    std::int64_t width = 0;
    std::int64_t height = 0;
    // A sparse start at its own coordinates (used instead of grid): engines
    // take it without a grid of its box, except the dense engine's own.
    const SparsePattern* pattern = nullptr;
    // The hash engine's bound on its node store in bytes (0: its default).
    std::uint64_t maxMemory = 0;
};

// What Auto weighs besides the traits on a bounded grid: its size and
// whether its cells stay in states 0 and 1 (the start holds no others, and
// the rule takes every block of 0s and 1s to 0 or 1).
struct StartShape {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool twoStates = false;
    // On the plane: a start the hash engine runs far faster (a large macrocell).
    bool hashPays = false;
};
StartShape ShapeOf(const Grid& start, const RuleRef& rule, std::int64_t width = 0, std::int64_t height = 0);
StartShape ShapeOf(const SparsePattern& start, const RuleRef& rule, std::int64_t width, std::int64_t height);

// The engine that algo names, or for Auto the fastest that the traits allow
// (for the start's shape, when given). Throws std::invalid_argument naming
// the trait that rules a choice out.
Algo ResolveAlgo(Algo algo, const RuleTraits& traits, Edge edge, const std::optional<StartShape>& shape = std::nullopt);

std::unique_ptr<Stepper> MakeStepper(Algo algo, const RuleRef& rule, const StepperStart& start, Edge edge,
                                     ThreadPool& pool);

}  // namespace grove

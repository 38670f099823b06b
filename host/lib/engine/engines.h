// The engines, registered once: what the command line offers, what a run
// defaults to and what each refuses all come from this table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/rule_ref.h"
#include "engine/stepper.h"
#include "engine/thread_pool.h"
#include "grid.h"
#include "pattern/sparse_pattern.h"

namespace grove {

// An engine by name, or Auto: the fastest the rule and the start allow.
// Each engine's value keys its row of the table in engines.cpp.
enum class Algo { Auto, Dense, Tile, Hash };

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
    // The generations a run will ask for, when it knows (0: it does not):
    // lets Auto on the plane try the hash engine (tile_or_hash.h).
    std::int64_t planned = 0;
};

struct EngineEntry {
    Algo algo;
    const char* name;
    // One line for --algo's help.
    const char* description;
    // Indexed by Edge.
    std::array<bool, 3> edges;
    // Why the other edges are refused.
    const char* edgeRefusal;
    // Where it runs when nothing names an edge; otherwise the start decides.
    std::optional<Edge> defaultEdge;
    // The weakest traits it runs exactly (as Stepper::Needs states them).
    RuleTraits needs;
    // Steps of many generations cost it far less than one each, so a run
    // asks for as few as it can.
    bool jumps;
    // It holds every cell of its grid: the start's box costs its area.
    bool wholeGrid;
    std::unique_ptr<Stepper> (*make)(const RuleRef& rule, const StepperStart& start, Edge edge, ThreadPool& pool);

    bool Runs(Edge edge) const { return edges[static_cast<std::size_t>(edge)]; }
};

// Every engine, dense (the reference) first; Auto is none of them.
std::span<const EngineEntry> Engines();
// Throws std::invalid_argument for Auto.
const EngineEntry& EngineOf(Algo algo);

const char* AlgoName(Algo algo);
// "auto" and every engine's name; throws std::invalid_argument naming them.
Algo ParseAlgo(const std::string& text);
// "auto" and every engine's name, for the command line's choices.
std::vector<std::string> AlgoNames();
// "Engine: auto (...), dense (...), ...", for --algo's help.
std::string AlgoHelp();
// "torus", "empty", "plane"; throws std::invalid_argument.
Edge ParseEdge(const std::string& text);
std::vector<std::string> EdgeNames();

// The edge a run takes when nothing names one and the engine decides it.
std::optional<Edge> DefaultEdgeOf(Algo algo);
// Generations per engine call when none are asked for: 1, or for an engine
// that jumps a sixteenth of the run (a power of two), so progress still shows.
std::int64_t DefaultStep(Algo algo, std::int64_t generations);
// Whether the engine takes as few, large steps as the run allows.
bool Jumps(Algo algo);

}  // namespace grove

#include "engine/make_stepper.h"

#include <stdexcept>

#include "engine/dense_stepper.h"
#include "engine/hash_stepper.h"

namespace grove {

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

Algo ResolveAlgo(Algo algo, const RuleTraits& traits, Edge edge) {
    if (edge == Edge::Plane && !traits.quiescent) {
        throw std::invalid_argument(
            "the unbounded plane needs a quiescent rule (an empty block stays empty), and this rule is not known to be "
            "one; state it with --traits quiescent=yes if it is");
    }
    if (algo == Algo::Auto) return Algo::Dense;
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
    if (algo == Algo::Tile) {
        throw std::invalid_argument(std::string("the ") + AlgoName(algo) + " engine is not available yet");
    }
    return algo;
}

std::unique_ptr<Stepper> MakeStepper(Algo algo, const RuleRef& rule, const StepperStart& start, Edge edge,
                                     ThreadPool& pool) {
    switch (ResolveAlgo(algo, rule.traits, edge)) {
        case Algo::Dense:
            return std::make_unique<DenseStepper>(rule, *start.grid, edge, pool, start.generation);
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

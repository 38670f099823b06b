// Picks and builds an engine for a rule, refusing what its traits forbid.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/engines.h"
#include "engine/rule_ref.h"
#include "engine/stepper.h"
#include "engine/thread_pool.h"
#include "pattern/sparse_pattern.h"
#include "grid.h"

namespace grove {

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
// Whether the start's cells stay in states 0 and 1 (as StartShape::twoStates):
// the tiles then never call the rule.
bool StaysTwoState(const StepperStart& start, const RuleRef& rule);

// The engine that algo names, or for Auto the fastest that the traits allow
// (for the start's shape, when given). Throws std::invalid_argument naming
// the trait that rules a choice out.
Algo ResolveAlgo(Algo algo, const RuleTraits& traits, Edge edge, const std::optional<StartShape>& shape = std::nullopt);

// Whether Auto, resolved to tiles on the plane, tries the hash engine on a
// run of known length (StepperStart::planned); such a run should step far,
// as the hash engine does.
bool AutoTriesHash(Algo requested, Algo resolved, const RuleTraits& traits, Edge edge);

std::unique_ptr<Stepper> MakeStepper(Algo algo, const RuleRef& rule, const StepperStart& start, Edge edge,
                                     ThreadPool& pool);

}  // namespace grove

// Splitting a periodic pattern into objects: the smallest parts that each,
// run alone, do exactly what they do in the whole. Islands (cells that touch
// in some phase; for a moving pattern, in its first phase) are the atoms;
// islands are joined where one alone would make or keep a cell the whole
// does not, or where only together they make one; what is left joined is then
// tried in every partition into fewer parts, so that a pseudo still life or a
// pseudo oscillator comes apart into objects that are each stable (or
// periodic) on their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "census/cells.h"

namespace grove::census {

// Cells run alone from generation for n generations: phases 0..n, fewer when
// the rule fails or the population passes maxPopulation.
using RunAloneFn = std::function<std::vector<Cells>(const Cells& cells, std::int64_t generation, std::int64_t n,
                                                     std::int64_t maxPopulation)>;

// How groups of islands came apart before, by their shape: the islands of
// each part, by their order in the group.
using SplitMemo = std::unordered_map<std::string, std::vector<std::vector<int>>>;

// phases: one period of the whole (phases[0..period-1]) and its first phase
// again, moved for a spaceship. Returns each part's phases over the same
// span. memo may be null (rules that read the generation: a shape does not
// always do the same).
std::vector<std::vector<Cells>> SplitIntoParts(const std::vector<Cells>& phases, std::int64_t generation,
                                               const RunAloneFn& runAlone, SplitMemo* memo);

}  // namespace grove::census

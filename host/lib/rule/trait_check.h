// A manifest's traits held against its plug-in: what it claims about the empty
// block, the generation and the position must hold, or an engine that relies
// on it gives a wrong answer. grove makes the quick check whenever it loads a
// rule; grove-check and the project's tests make the thorough one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rule/manifest.h"
#include "rule/plugin.h"
#include "rule/traits.h"

namespace grove {

struct TraitCheckDepth {
    std::int64_t emptyGenerations;  // the empty block at generations -N..N (and the extremes when thorough)
    std::int64_t blocks;            // sample blocks, each at two generations and two positions
    bool anyValues;                 // blocks of any 32-bit values too, not only states 0..255
};
// A few hundred calls: well under a millisecond.
inline constexpr TraitCheckDepth kQuickTraitCheck{4, 96, false};
// Millions of calls: seconds.
inline constexpr TraitCheckDepth kThoroughTraitCheck{70000, 1'000'000, true};

struct TraitViolation {
    // The manifest's key: "quiescent", "reads_generation", "reads_position",
    // "equivalent_rule", or "pure".
    std::string trait;
    std::string evidence;  // the calls that show it
};

// The first claim the rule breaks, or none. "pure" (every rule's duty, not a
// claim: the same arguments give the same result) is checked when thorough.
std::optional<TraitViolation> CheckTraits(RuleFn rule, const RuleTraits& claimed, const TraitCheckDepth& depth);

// Whether the rule is equivalentRule ("B3/S23") on every block of states 0 and
// 1 (512 calls; at eight generations for a rule that reads the generation): a
// violation of "equivalent_rule", or none.
std::optional<TraitViolation> CheckEquivalentRule(RuleFn rule, const RuleTraits& claimed,
                                                  const std::string& equivalentRule);

}  // namespace grove

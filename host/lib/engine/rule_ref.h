// A loaded rule as engines see it: the function, its states and its traits.
#pragma once

#include <cstdint>

#include "rule/loaded_rule.h"
#include "rule/plugin.h"
#include "rule/traits.h"

namespace grove {

struct RuleRef {
    RuleFn fn = nullptr;
    int stateCount = 256;
    RuleTraits traits;
};

inline RuleRef RefOf(const LoadedRule& rule) { return {rule.fn(), rule.setup.stateCount, rule.traits()}; }

// The rule's view of a 64-bit generation number.
inline std::int32_t RuleGeneration(std::int64_t generation) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(generation));
}

// The rule at generation 0 and position 0 on a 3x3 block of 0s and 1s:
// bit k of block (0..511) is the k-th cell in reading order, nw to se. What
// engines ask of a rule that ignores both to learn its two-state behaviour.
inline std::int32_t OnTwoStateBlock(const RuleRef& rule, std::uint32_t block) {
    auto at = [&](int k) { return static_cast<std::int32_t>((block >> k) & 1u); };
    return rule.fn(0, 0, 0, at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8));
}

}  // namespace grove

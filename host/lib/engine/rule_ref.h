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

inline RuleRef RefOf(const LoadedRule& rule) { return {rule.plugin.rule(), rule.setup.stateCount, rule.traits()}; }

// The rule's view of a 64-bit generation number.
inline std::int32_t RuleGeneration(std::int64_t generation) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(generation));
}

}  // namespace grove

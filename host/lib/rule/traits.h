// What a rule's manifest promises about it, and what an engine may rely on.
#pragma once

#include <string>

namespace grove {

struct RuleTraits {
    // The result depends on the generation number.
    bool readsGeneration = true;
    // The result depends on the cell's column or row.
    bool readsPosition = true;
    // An all-zero block gives 0 in every generation.
    bool quiescent = false;

    // What a plug-in without a manifest is taken to be.
    static RuleTraits Unknown() { return {}; }
};

}  // namespace grove

// Runs small patterns on the plane, alone: how the census learns what a
// group of cells does without the rest of the soup. Engines are reused
// between runs where the rule ignores the generation, so that a rule's
// tables are built once per worker, not once per object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "census/cells.h"
#include "engine/rule_ref.h"
#include "engine/stepper.h"
#include "engine/thread_pool.h"

namespace grove::census {

class Lab {
public:
    explicit Lab(const RuleRef& rule);

    // An engine on the plane holding cells at generation; a reused one when
    // the rule allows.
    std::unique_ptr<Stepper> Start(const Cells& cells, std::int64_t generation);
    // Gives an engine back for reuse (its cells are cleared when cheap).
    void Recycle(std::unique_ptr<Stepper> engine);

    // The phases of cells run alone: out[0] = cells, out[k] after k
    // generations, up to n; stops early (shorter result) when the rule
    // fails or the population passes maxPopulation.
    std::vector<Cells> Run(const Cells& cells, std::int64_t generation, std::int64_t n, std::int64_t maxPopulation);

    const RuleRef& rule() const { return rule_; }

private:
    RuleRef rule_;
    ThreadPool pool_{1};
    std::vector<std::unique_ptr<Stepper>> spare_;
};

}  // namespace grove::census

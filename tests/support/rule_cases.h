// A table of examples for one rule, checked both against the rule's code
// compiled into the test and through the export of the built plug-in.
#pragma once

#include <span>
#include <string_view>

#include "test_support.h"

namespace grove::test {

struct RuleCase {
    std::string_view what;
    Neighbourhood block;
    CellState expected;
    std::int32_t generation = 0;
};

inline void ExpectRuleCases(std::string_view pluginName, std::span<const RuleCase> cases) {
    const Plugin plugin(FindPlugin(pluginName).path);
    for (const auto& example : cases) {
        SCOPED_TRACE(example.what);
        EXPECT_EQ(NextState(example.generation, example.block), example.expected);
        // Column and row never matter.
        EXPECT_EQ(CallRule(plugin.rule(), example.generation, example.block, 17, -4), example.expected);
    }
}

// Holds a rule, through the built plug-in's export and compiled in, against
// the result of a plain reference, reporting the first disagreements in full.
class ReferenceCheck {
public:
    explicit ReferenceCheck(std::string_view pluginName) : plugin_(FindPlugin(pluginName).path) {}

    void operator()(std::int32_t generation, const Neighbourhood& b, CellState expected) {
        ++blocks_;
        const CellState viaExport = CallRule(plugin_.rule(), generation, b, 3, -9);
        const CellState compiledIn = NextState(generation, b);
        if ((viaExport != expected || compiledIn != expected) && mismatches_++ < 10) {
            ADD_FAILURE() << "block " << b << " generation " << generation << ": reference " << expected
                          << ", export " << viaExport << ", compiled in " << compiledIn;
        }
    }

    long blocks() const { return blocks_; }
    long mismatches() const { return mismatches_; }

private:
    const Plugin plugin_;
    long blocks_ = 0;
    long mismatches_ = 0;
};

}  // namespace grove::test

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

}  // namespace grove::test

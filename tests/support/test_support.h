// What the tests share: the plug-ins of this build, calling a rule through
// its export, and reproducible argument streams.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "grove/rule.h"
#include "rule/plugin.h"

namespace grove {

// Blocks print as their nine states in row-major order.
inline std::ostream& operator<<(std::ostream& os, const Neighbourhood& b) {
    return os << b.nw << ' ' << b.n << ' ' << b.ne << ' ' << b.w << ' ' << b.c << ' ' << b.e << ' ' << b.sw << ' '
              << b.s << ' ' << b.se;
}

}  // namespace grove

namespace grove::test {

struct PluginEntry {
    const char* name;
    const char* path;
    bool hasConfig;
};

inline void PrintTo(const PluginEntry& entry, std::ostream* os) { *os << entry.name; }

// The plug-ins under test: in this tree every plug-in of the build
// (tree_plugins.cpp); in the kit's grove-check, the one it is given.
std::span<const PluginEntry> AllPlugins();
const PluginEntry& FindPlugin(std::string_view name);
std::string PluginTestName(const testing::TestParamInfo<PluginEntry>& info);

// The arguments of the last rule call made on this thread, for naming the call
// that crashed (grove-check reports them from its signal handler).
struct RecordedCall {
    std::array<std::int32_t, 12> args{};
    bool made = false;
};
inline thread_local RecordedCall tLastRuleCall;

inline CellState CallRule(RuleFn rule, std::int32_t generation, const Neighbourhood& b, std::int32_t col = 0,
                          std::int32_t row = 0) {
    tLastRuleCall = {{generation, col, row, b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se}, true};
    return rule(generation, col, row, b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se);
}

// rule, called through a function that records each call's arguments (for
// code that takes a RuleFn); one rule at a time.
RuleFn Recorded(RuleFn rule);

// A block whose nine states come from pick(), in row-major order.
template <class Pick>
Neighbourhood BlockOf(Pick&& pick) {
    return {pick(), pick(), pick(), pick(), pick(), pick(), pick(), pick(), pick()};
}

// Calls fn on every block whose eight neighbours are drawn from alphabet and
// whose cell from cells.
template <class Fn>
void ForEveryBlock(std::span<const CellState> alphabet, std::span<const CellState> cells, Fn&& fn) {
    std::array<std::size_t, 8> digit{};
    while (true) {
        const auto at = [&](std::size_t i) { return alphabet[digit[i]]; };
        for (const CellState c : cells) fn(Neighbourhood{at(0), at(1), at(2), at(3), c, at(4), at(5), at(6), at(7)});
        std::size_t i = 0;
        while (i < digit.size() && ++digit[i] == alphabet.size()) digit[i++] = 0;
        if (i == digit.size()) return;
    }
}

struct RuleArgs {
    std::int32_t generation, col, row;
    Neighbourhood block;
};

// Reproducible arguments: full-range values with the awkward ones (0, -1,
// the extremes, the edges of the state range) drawn often, or valid states.
class ArgSource {
public:
    explicit ArgSource(std::uint64_t seed) : engine_(seed) {}
    std::int32_t AnyValue();
    std::int32_t State();  // 0..255, mostly small and often 0
    RuleArgs AnyArgs();
    RuleArgs StateArgs();  // valid states, any generation

private:
    std::mt19937_64 engine_;
};

}  // namespace grove::test

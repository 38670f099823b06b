// larch: examples and a literal reading of the clocked counting.
#include <array>
#include <cstdint>
#include <limits>

#include "clocked_blocks.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr std::int32_t kMinGeneration = std::numeric_limits<std::int32_t>::min();

constexpr RuleCase kLarchCases[] = {
    {"three due, unions differ", {.n = 2, .w = 3, .e = 1}, 3, 6},
    {"three occupied, none due", {.n = 2, .w = 3, .e = 4}, 0, 7},
    {"three occupied, two due", {.n = 2, .w = 3, .e = 4}, 7, 8},
    {"generation 0: all due", {.n = 2, .w = 3, .e = 4}, 7, 0},
    {"equal unions, XOR of the eight 0", {.nw = 1, .n = 3, .ne = 2}, 3, 6},
    {"equal unions, XOR of the eight", {.nw = 1, .n = 1, .se = 1}, 1, 6},
    {"four occupied, three due: due mixture", {.n = 1, .w = 2, .e = 6, .s = 5}, 5, 6},
    {"four occupied, due mixture 0", {.n = 1, .w = 2, .e = 3, .s = 5}, 0, 6},
    {"lonely cell, nothing due", {.n = 5, .c = 4}, 4, 7},
    {"lonely cell, cell due", {.n = 5, .c = 4}, 0, 8},
    {"lonely cell, neighbour due", {.n = 5, .c = 4}, 0, 10},
    {"two neighbours survive", {.n = 5, .c = 4, .s = 5}, 4, 8},
    {"two neighbours survive, later", {.n = 5, .c = 4, .s = 5}, 4, 10},
    {"lone cell at generation 0", {.c = 9}, 0, 0},
    {"lone cell at generation 1", {.c = 9}, 9, 1},
    {"crowded, state 1 always due", {.n = 1, .w = 1, .c = 9, .e = 1, .s = 1}, 0, 5},
    {"crowded, nothing due", {.n = 2, .w = 2, .c = 9, .e = 2, .s = 2}, 9, 5},
    {"kept state out of range", {.n = 1, .c = 300, .s = 1}, 0, 3},
    {"mixture out of range", {.n = 256, .w = 1, .e = 2}, 0, 0},
    // A state of -1 divides every generation, the most negative one too.
    {"cell -1 at the most negative generation", {.c = -1}, 0, kMinGeneration},
    {"neighbour -1 due at the most negative generation", {.n = -1, .c = 5}, 0, kMinGeneration},
    {"nothing due at the most negative generation", {.n = 3, .c = 5}, 5, kMinGeneration},
    {"two -1 due with 8, 5 not", {.nw = -1, .n = 5, .ne = -1, .w = 8}, 8, kMinGeneration},
    {"negative generation", {.n = 5, .c = 4}, 0, -10},
};

TEST(Larch, Examples) { ExpectRuleCases("larch", kLarchCases); }

// A literal reading of the rule, step by step, for comparison with the code.
CellState ReferenceLarch(std::int32_t generation, const Neighbourhood& b) {
    const ReferenceCensus census = ReferenceCensusOf(generation, b);
    std::int64_t r = 0;
    if (b.c == 0) {
        r = 0;
        if (census.dueCount == 3) r = census.dueMixture;
        if (census.dueCount != 0 && census.birth) r = census.unionMixture;
    } else {
        r = ReferenceOccupiedNext(generation, b, census);
    }
    if (r < 0 || r > 255) r = 0;
    return static_cast<CellState>(r);
}

// Random blocks biased toward clocks that tick, plus every block over a small
// alphabet at a few generations.
TEST(Larch, MatchesReference) { ExpectClockedRuleMatchesReference("larch", 0x1a4c, ReferenceLarch); }

}  // namespace
}  // namespace grove::test

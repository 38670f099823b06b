// oak: examples and a literal reading of the clocked counting with its
// due-count newborns.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>

#include "clocked_blocks.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

// Checks the oak step, first on a table of small blocks with worked results, then against
// ReferenceOak, which the shared clocked-rule comparison runs over many blocks. ReferenceOak takes
// its counts and mixtures from ReferenceCensusOf, picks a newborn by how many neighbours are due,
// and may lower it by 1. Occupied cells go through ReferenceOccupiedNext, the same helper that
// larch uses.
constexpr std::int32_t kMinGeneration = std::numeric_limits<std::int32_t>::min();

constexpr RuleCase kOakCases[] = {
    {"three due, XOR 0", {.n = 2, .w = 3, .e = 1}, 0, 6},
    {"none due", {.n = 2, .w = 3, .e = 4}, 0, 7},
    {"two due: union mixture, not due", {.n = 2, .w = 3, .e = 4}, 7, 8},
    {"one due: largest, not lowered", {.n = 2, .w = 3, .e = 4}, 4, 9},
    {"generation 0: three due, lowered", {.n = 2, .w = 3, .e = 4}, 4, 0},
    {"two due: union mixture, lowered", {.n = 1, .ne = 5, .w = 2}, 5, 6},
    {"three due: due mixture, lowered", {.n = 1, .w = 3, .e = 4}, 5, 12},
    {"three due: due mixture, not due", {.n = 1, .w = 2, .e = 6}, 5, 6},
    {"newborn below the smallest is not lowered", {.n = 5, .w = 6, .e = 7}, 4, 0},
    {"four occupied, three due", {.n = 1, .w = 2, .e = 6, .s = 5}, 5, 6},
    {"four occupied, four due", {.n = 1, .w = 2, .e = 6, .s = 5}, 0, 60},
    {"four occupied, two due", {.n = 1, .w = 2, .e = 7, .s = 5}, 0, 6},
    {"lonely cell, nothing due", {.n = 5, .c = 4}, 4, 7},
    {"lonely cell, cell due", {.n = 5, .c = 4}, 0, 8},
    {"lonely cell, neighbour due", {.n = 5, .c = 4}, 0, 10},
    {"two neighbours survive", {.n = 5, .c = 4, .s = 5}, 4, 8},
    {"two neighbours survive, later", {.n = 5, .c = 4, .s = 5}, 4, 10},
    {"kept state out of range", {.n = 1, .c = 300, .s = 1}, 0, 3},
    {"newborn out of range", {.n = 256, .w = 1, .e = 2}, 0, 2},
    // A state of -1 divides every generation, the most negative one too.
    {"cell -1 at the most negative generation", {.c = -1}, 0, kMinGeneration},
    {"neighbour -1 due at the most negative generation", {.n = -1, .c = 5}, 0, kMinGeneration},
    {"nothing due at the most negative generation", {.n = 3, .c = 5}, 5, kMinGeneration},
    {"smallest -1 lowers a due newborn", {.nw = -1, .n = 5, .ne = -1, .w = 8}, 7, kMinGeneration},
};

TEST(Oak, Examples) { ExpectRuleCases("oak", kOakCases); }

// A literal reading of the rule, step by step, for comparison with the code.
CellState ReferenceOak(std::int32_t generation, const Neighbourhood& b) {
    std::array<std::int32_t, 8> neighbours = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
    const ReferenceCensus census = ReferenceCensusOf(generation, b);
    std::sort(neighbours.begin(), neighbours.end(), std::greater<>());
    const std::int64_t largest = neighbours.front();
    std::int64_t smallestOccupied = 1;
    // The values are in descending order, so the last nonzero one seen is the smallest, negatives
    // included. If all eight are 0 it stays 1, so it is nonzero in every case.
    for (const std::int32_t v : neighbours) {
        if (v != 0) smallestOccupied = v;
    }

    std::int64_t r = 0;
    if (b.c == 0) {
        r = 0;
        if (census.dueCount == 3) r = census.dueMixture;
        if (census.dueCount == 2 && census.birth) {
            r = census.unionMixture;
        } else if (census.dueCount == 1 && census.birth) {
            r = largest;
        }
        // Lowers once, and only if both states tick. With neighbours 1, 3 and 4 at generation 12
        // the mixture is 6; 6 and 1 both divide 12, so the newborn is 5. With 5, 6 and 7 at
        // generation 0 the mixture 4 lies below the smallest and stays.
        if (smallestOccupied < r && ReferenceDue(generation, r) && ReferenceDue(generation, smallestOccupied)) r = r - 1;
    } else {
        r = ReferenceOccupiedNext(generation, b, census);
    }
    // The range check must follow the lowering: a newborn of 256 that is lowered becomes the valid
    // state 255, while one that is not lowered becomes 0.
    if (r < 0 || r > 255) r = 0;
    return static_cast<CellState>(r);
}

// Random blocks biased toward clocks that tick, plus every block over a small
// alphabet at a few generations.
TEST(Oak, MatchesReference) { ExpectClockedRuleMatchesReference("oak", 0x0a4, ReferenceOak); }

}  // namespace
}  // namespace grove::test
